// The passes over a block or a last part on the run's team: portions
// claimed one by one, their records handed to the dump in whole queues or
// through an ordered hand-over.
#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/portion.h"
#include "common/sizes.h"
#include "scan/ordered_output.h"
#include "scan/plan.h"
#include "scan/team.h"
#include "scan/worker.h"

namespace brisalma {

// Scans the sixteen portions of one block, portion k with worker state k and
// counters k, on TEAM (the calling thread alone when TEAM is null), and
// returns when all are done.  The members claim the portions one by one;
// each portion's records reach the dump stream as whole queues, in order
// within the portion.
void ParallelPass(Team* team, const ScanPlan& plan, const unsigned char* block,
                  const Portion portions[kWorkers], WorkerState* workers, WorkerCounters* counters);

// Cuts BUF[0 .. LEN - 1] (LEN at least 1) into at most kWorkers portions of
// about LEN / count bytes, count chosen so that a portion holds MIN_PORTION
// bytes or more: each portion but the last ends at an LF, the last ends at
// LEN - 1.  Returns the count.  A range cut this way and scanned portion by
// portion, each search free to look past its portion's end (OrderedPass),
// gives the records and counters of one scan of the whole range.
int CutAtLineFeeds(const unsigned char* buf, uint32_t len, uint32_t min_portion,
                   Portion portions[kWorkers]);

// Scans COUNT portions of BUF (as cut by CutAtLineFeeds) on TEAM, portion k
// with worker state k and counters k, and hands their records over through
// ORDERED in portion order: the dump is byte for byte that of one scan of
// the whole range.  With COUNT 1, ORDERED is not used.
void OrderedPass(Team* team, const ScanPlan& plan, const unsigned char* buf,
                 const Portion* portions, int count, WorkerState* workers, WorkerCounters* counters,
                 OrderedOutput* ordered);

}  // namespace brisalma
