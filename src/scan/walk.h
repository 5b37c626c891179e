#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/settings.h"
#include "scan/plan.h"
#include "scan/worker.h"

namespace brisalma {

// The per-line walk of the wildcards and fuzzy regimes over BUF[FIRST..LAST]
// (inclusive; empty when FIRST > LAST): cuts the range at each LF, copies
// each xgram below settings.line_copy_limit into the worker's line copies,
// one CR before the LF removed, and hands it to the regime's line step, which
// may queue a record.  Every LF counts in the total; empty and over-long
// xgrams count in the total only; bytes after the last LF are never examined.
// Reads no byte outside the range.  The lines are decided by the plan's
// bit-parallel matcher where they lie in BUF; nothing is copied.
void WalkWildcards(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
                   WorkerState& worker, WorkerCounters& counters);

// The same walk with the fuzzy line step.  A 127-byte xgram asks every
// worker to stop (scan/stop.h), after handing over the records queued so far.
void WalkFuzzy(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               WorkerState& worker, WorkerCounters& counters);

// The plain walks the two above are held to: each examined xgram copied into
// the worker's line copies (and lowered for the wildcards), then decided by
// the recursive wildcard matcher or by FuzzyCheck with its reused rows.
// Same records, same counters, same stop.
void WalkWildcardsPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                        uint32_t last, WorkerState& worker, WorkerCounters& counters);
void WalkFuzzyPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                    uint32_t last, WorkerState& worker, WorkerCounters& counters);

}  // namespace brisalma
