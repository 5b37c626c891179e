#include <atomic>
#include <cstring>

#include "scan/scanner.h"

namespace brisalma {
namespace {

struct PassJob {
  const ScanPlan* plan;
  const unsigned char* block;
  const Portion* portions;
  int count;
  WorkerState* workers;
  WorkerCounters* counters;
  OrderedOutput* ordered;  // null: each queue straight to the dump stream
  std::atomic<int> next{0};
};

// Portions are claimed one at a time in increasing order, so a member that
// finishes early takes the next one instead of idling, and the ordered
// hand-over's rule (portion k claimed only after 0 .. k - 1) holds.
void RunPass(void* context, int) {
  PassJob& job = *static_cast<PassJob*>(context);
  for (;;) {
    const int k = job.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.count) return;
    WorkerState& w = job.workers[k];
    if (job.ordered != nullptr) {
      w.records.ordered = job.ordered;
      w.records.portion = static_cast<uint32_t>(k);
    }
    Scan(*job.plan, job.block, job.portions[k].first, job.portions[k].last, w, job.counters[k]);
    if (job.ordered != nullptr) {
      job.ordered->Finish(static_cast<uint32_t>(k));
      w.records.ordered = nullptr;
    }
  }
}

void RunOnTeam(Team* team, PassJob& job) {
  if (team == nullptr || job.count == 1)
    RunPass(&job, 0);
  else
    team->Run(RunPass, &job);
}

}  // namespace

void ParallelPass(Team* team, const ScanPlan& plan, const unsigned char* block,
                  const Portion portions[kWorkers], WorkerState* workers,
                  WorkerCounters* counters) {
  PassJob job;
  job.plan = &plan;
  job.block = block;
  job.portions = portions;
  job.count = kWorkers;
  job.workers = workers;
  job.counters = counters;
  job.ordered = nullptr;
  RunOnTeam(team, job);
}

int CutAtLineFeeds(const unsigned char* buf, uint32_t len, uint32_t min_portion,
                   Portion portions[kWorkers]) {
  uint32_t count = len / (min_portion == 0 ? 1 : min_portion);
  if (count > static_cast<uint32_t>(kWorkers)) count = kWorkers;
  if (count < 1) count = 1;
  const uint32_t stride = len / count;
  uint32_t start = 0;
  int made = 0;
  for (uint32_t p = 1; p < count && start < len; ++p) {
    const uint32_t from = p * stride > start ? p * stride : start;
    const void* lf = std::memchr(buf + from, '\n', len - from);
    if (lf == nullptr) break;
    const uint32_t q = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - buf);
    portions[made++] = Portion{start, q};
    start = q + 1;
  }
  if (start < len || made == 0) portions[made++] = Portion{start, len - 1};
  return made;
}

void OrderedPass(Team* team, const ScanPlan& plan, const unsigned char* buf,
                 const Portion* portions, int count, WorkerState* workers, WorkerCounters* counters,
                 OrderedOutput* ordered) {
  PassJob job;
  job.plan = &plan;
  job.block = buf;
  job.portions = portions;
  job.count = count;
  job.workers = workers;
  job.counters = counters;
  // One portion needs no hand-over: its queue goes straight to the stream.
  job.ordered = count > 1 ? ordered : nullptr;
  if (job.ordered != nullptr) job.ordered->Begin(static_cast<uint32_t>(count));
  RunOnTeam(team, job);
}

}  // namespace brisalma
