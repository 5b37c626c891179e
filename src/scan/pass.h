// The passes over a block or a last part on the run's team: portions
// claimed one by one, their records handed to the dump in whole queues or
// through an ordered hand-over.
#pragma once

#include <cstdint>
#include <memory>

#include "common/counters.h"
#include "common/portion.h"
#include "common/sizes.h"
#include "scan/cut.h"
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

// The same pass on a team of two or more, for one block after another: it
// keeps the portions' hand-overs (2 x 16 queues' worth of room, which a pass
// needs at once) from one block to the next.  Made once per input by the
// block loop; passes run one at a time.
class HalvesPass {
 public:
  HalvesPass();
  ~HalvesPass();
  HalvesPass(const HalvesPass&) = delete;
  HalvesPass& operator=(const HalvesPass&) = delete;
  void Run(Team& team, const ScanPlan& plan, const unsigned char* block,
           const Portion portions[kWorkers], WorkerState* workers, WorkerCounters* counters);

  struct Job;  // what the members share, defined where they run

 private:
  std::unique_ptr<Job> job_;
};

// Scans COUNT portions of BUF (as cut by CutAtLineFeeds) on TEAM, portion k
// with worker state k and counters k, and hands their records over through
// ORDERED in portion order: the dump is byte for byte that of one scan of
// the whole range.  With COUNT 1, ORDERED is not used.
void OrderedPass(Team* team, const ScanPlan& plan, const unsigned char* buf,
                 const Portion* portions, int count, WorkerState* workers, WorkerCounters* counters,
                 OrderedOutput* ordered);

}  // namespace brisalma
