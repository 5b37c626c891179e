#pragma once

#include <cstdint>

#include "common/counters.h"
#include "scan/plan.h"
#include "scan/worker.h"

namespace brisalma {

// The exact regime over BUF[FIRST..LAST] (inclusive; empty when FIRST >
// LAST): jumps from hit to hit and queues the record of each xgram holding
// the pattern, never visiting an xgram without one.  Raises only the dumped
// counter.  Reads no byte outside the range.
void ScanExact(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               WorkerState& worker, WorkerCounters& counters);

}  // namespace brisalma
