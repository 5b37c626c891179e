// The plain walks that WalkWildcards and WalkFuzzy (scan/walk.h) are held to:
// each examined xgram copied out of the block (and lowered for the
// wildcards), then decided by the recursive WildcardMatcher or by FuzzyCheck
// with its reused rows.  Same records, same counters, same stop.  Only the
// tests and fuzz targets run them; the line copies, the memo and the rows
// they need are in a PlainWalkState of the caller's, beside the worker state
// whose record queue takes their records.
#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/settings.h"
#include "common/sizes.h"
#include "reference/fuzzy_check.h"
#include "reference/wildcard_matcher.h"
#include "scan/worker.h"

namespace brisalma {

// Each line copy holds the longest stored line and the NUL put over its LF
// (21170 bytes), rounded up to a multiple of four.
constexpr uint32_t kLineCopySize = 21172;
static_assert(kLineCopySize >= static_cast<uint32_t>(kTwoArgLineCopyLimit),
              "a stored line and its NUL fit in a line copy");
// The walk stores sixteen bytes per step, so up to 15 bytes past the last
// stored index land in the copy.
constexpr uint32_t kLineCopySlack = 16;

struct PlainWalkState {
  // The xgram as read, NUL-terminated; and with A-Z lowered, for the wildcard
  // matcher.  The slack lets the walk copy sixteen bytes at a time.
  unsigned char raw_line[kLineCopySize + kLineCopySlack];
  unsigned char lower_line[kLineCopySize + kLineCopySlack];
  WildcardMatcher wildcard;  // the wildcards line step's failure memo
  FuzzyState fuzzy;          // the fuzzy line step's rows and previous line
};

// Over BUF[FIRST..LAST] (inclusive; empty when FIRST > LAST), as the walks of
// scan/walk.h: every LF counts in the total, empty and over-long xgrams in
// the total only, bytes after the last LF are never examined; a 127-byte
// xgram in the fuzzy walk hands over WORKER's queue and asks every worker to
// stop.  Records go to WORKER's queue.
void WalkWildcardsPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                        uint32_t last, PlainWalkState& plain, WorkerState& worker,
                        WorkerCounters& counters);
void WalkFuzzyPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                    uint32_t last, PlainWalkState& plain, WorkerState& worker,
                    WorkerCounters& counters);

}  // namespace brisalma
