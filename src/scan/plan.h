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

}  // namespace brisalma
