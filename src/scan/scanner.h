#pragma once

#include <cstdint>

#include "common/settings.h"
#include "scan/plan.h"
#include "scan/worker.h"

namespace brisalma {

// Turns BUF[FIRST..LAST] (inclusive; empty when FIRST > LAST) into dump
// records on settings.dump, counting into COUNTERS.  Exact regime: jumps from
// hit to hit and never visits an xgram without one.  Wildcards and fuzzy:
// walks the range once, xgram by xgram.  Reads no byte outside the range.
// In the fuzzy regime a 127-byte xgram asks every worker to stop
// (scan/stop.h) after handing over the records found before it.
void Scan(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters);

// The same for a range that is one cut of a longer stretch searched as one
// buffer: a hit that starts in the range may run on to BUF[REACH] (see
// ScanReach; REACH == LAST is the call above).
void Scan(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
          uint32_t reach, WorkerState& worker, WorkerCounters& counters);

// The same with a plan prepared for this call alone, for callers that scan
// once or twice (tests, fuzz targets).
void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters);

}  // namespace brisalma
