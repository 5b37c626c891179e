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
// In the fuzzy regime a 127-byte xgram ends the process with exit code 2.
void Scan(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters);

// The same with a plan prepared for this call alone, for callers that scan
// once or twice (tests, fuzz targets).
void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters);

// Scans the sixteen portions of one block, portion k with worker state k and
// counters k, and returns when all are done.  Built with OpenMP, the portions
// run in parallel; without it, one after another in order.
void ParallelPass(const ScanPlan& plan, const unsigned char* block,
                  const Portion portions[kWorkers], WorkerState* workers, WorkerCounters* counters);

}  // namespace brisalma
