#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/settings.h"
#include "scan/plan.h"
#include "scan/worker.h"

namespace brisalma {

// The per-line walk of the wildcards and fuzzy regimes over BUF[FIRST..LAST]
// (inclusive; empty when FIRST > LAST): cuts the range at each LF and hands
// each xgram below settings.line_copy_limit, one CR before the LF removed, to
// the regime's line step, which may queue a record in the worker's queue.
// Every LF counts in the total; empty and over-long xgrams count in the total
// only; bytes after the last LF are never examined.  Reads no byte outside
// the range.  The lines are decided by the plan's bit-parallel matcher where
// they lie in BUF; nothing is copied.  The tests hold both walks to the plain
// walks of tests/reference/plain_walk.h.
void WalkWildcards(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
                   WorkerState& worker, WorkerCounters& counters);

// The same walk with the fuzzy line step.  A 127-byte xgram asks every
// worker to stop (scan/stop.h), after handing over the records queued so far.
void WalkFuzzy(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               WorkerState& worker, WorkerCounters& counters);

}  // namespace brisalma
