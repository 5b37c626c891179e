// What the scanner prepares from the pattern once per run, before the first
// block, and only reads afterwards: every worker shares one plan.
#pragma once

#include "common/settings.h"
#include "scan/matchers.h"

namespace brisalma {

// The matchers of the run's one pattern (exact regime: has_needle always, a
// pattern having two bytes or more) and the settings they were made from.
struct ScanPlan : Matchers {
  RunSettings settings;
  // Exact regime with an LF in the pattern: a hit may run across lines, so
  // a stretch cut at an LF finds the hits across the cut only if the search
  // of the range before it looks past the cut (ScanReach).
  bool spans_lines;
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
