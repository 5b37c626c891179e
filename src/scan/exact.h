#pragma once

#include <cstdint>

#include "common/counters.h"
#include "scan/plan.h"
#include "scan/worker.h"

namespace brisalma {

// The exact regime over BUF[FIRST..LAST] (inclusive; empty when FIRST >
// LAST): jumps from hit to hit and queues the record of each xgram where a
// hit starts, never visiting an xgram without one.  A hit may run on past
// LAST up to BUF[REACH] (REACH >= LAST; more than LAST only where the range
// is one cut of a longer stretch and the pattern holds an LF).  Raises only
// the dumped counter.  Reads no byte outside FIRST..REACH.
void ScanExact(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               uint32_t reach, WorkerState& worker, WorkerCounters& counters);

}  // namespace brisalma
