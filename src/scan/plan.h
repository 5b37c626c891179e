// What the scanner prepares from the pattern once per run, before the first
// block, and only reads afterwards: every worker shares one plan.
#pragma once

#include "common/settings.h"
#include "match/caseless_search.h"
#include "match/levenshtein_bits.h"
#include "match/line_count.h"
#include "match/tetrahop_needle.h"
#include "match/wildcard_bits.h"

namespace brisalma {

struct ScanPlan {
  RunSettings settings;
  // Exact regime: the needle with its tables and vector filter.
  TetrahopNeedle needle;
  // Exact regime with an LF in the pattern: a hit may run across lines, so
  // a stretch cut at an LF finds the hits across the cut only if the search
  // of the range before it looks past the cut (ScanReach).
  bool spans_lines;
  // Wildcards regime: the bit-parallel matcher, and the pattern's longest
  // literal, which every matching line holds, with the line counter for the
  // lines passed over between its hits.
  WildcardBits wildcard;
  bool has_literal;
  CaselessNeedle literal;
  LineCounter lines;
  // Fuzzy regime: the bit-parallel distance test.
  LevenshteinBits distance;
};

// Fills *PLAN for SETTINGS (copied into it).  About 80 KB: keep it in static
// or heap storage, never on a worker's stack.
void PrepareScanPlan(const RunSettings& settings, ScanPlan* plan);

// How far the search of a range ending at LAST may read, where the range is
// a cut of a stretch searched as one buffer that ends at STRETCH_LAST: far
// enough for a hit that starts in the range, and no further, so that a cut
// costs a pattern's length of bytes at most.
inline uint32_t ScanReach(const ScanPlan& plan, uint32_t last, uint32_t stretch_last) {
  if (!plan.spans_lines || last >= stretch_last) return last;
  const uint32_t room = stretch_last - last;
  const uint32_t more = static_cast<uint32_t>(plan.settings.pattern_len) - 1;
  return last + (more < room ? more : room);
}

}  // namespace brisalma
