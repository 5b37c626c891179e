#include "scan/pass.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "scan/printer.h"
#include "scan/scanner.h"

namespace brisalma {
namespace {

struct PassJob {
  PassJob(const ScanPlan& p, const unsigned char* b, const Portion* ps, int n, WorkerState* w,
          WorkerCounters* c, OrderedOutput* o)
      : plan(&p), block(b), portions(ps), count(n), workers(w), counters(c), ordered(o) {}
  const ScanPlan* plan;
  const unsigned char* block;
  const Portion* portions;
  int count;
  WorkerState* workers;
  WorkerCounters* counters;
  OrderedOutput* ordered;  // null: each queue straight to the dump stream
  // The portions are cuts of one stretch that ends here, searched as one
  // buffer (the last part); 0: each portion is a stretch of its own.
  uint32_t stretch_last = 0;
};

// Portion K, with worker state K: the portions are claimed in increasing
// order, so the ordered hand-over's rule holds.
void ScanPortion(void* context, int k, int) {
  PassJob& job = *static_cast<PassJob*>(context);
  WorkerState& w = job.workers[k];
  if (job.ordered != nullptr) {
    w.records.ordered = job.ordered;
    w.records.portion = static_cast<uint32_t>(k);
  }
  // Counted on this thread's stack, for the reason ScanHalf gives.
  WorkerCounters counted;
  const Portion& p = job.portions[k];
  Scan(*job.plan, job.block, p.first, p.last, ScanReach(*job.plan, p.last, job.stretch_last), w,
       counted);
  job.counters[k] += counted;
  if (job.ordered != nullptr) {
    job.ordered->Finish(static_cast<uint32_t>(k));
    w.records.ordered = nullptr;
  }
}

void RunOnTeam(Team* team, PassJob& job) {
  RunClaimed(team, job.count, team == nullptr ? 1 : team->size(), ScanPortion, &job);
}

// ---- The pass over a full block on a team ----
//
// Sixteen portions on fifteen members would leave one member two portions
// while the others wait for it.  So each portion is cut in two at an LF and
// the members claim the halves; the second half's records go through a
// hand-over of its portion, which passes them on after the first half's, so
// each portion's records keep their order.  Member m scans with worker
// state m, so at most kWorkers members scan; the rest have only the reads.

struct Half {
  Portion range;
  uint32_t reach;  // how far a hit that starts in the range may run
  int portion;
  uint32_t slot;  // 0: the first half (or the whole portion), 1: the second
  bool halved;
};

constexpr int kMaxHalves = 2 * kWorkers;

}  // namespace

struct HalvesPass::Job {
  Job() {
    for (int k = 0; k < kWorkers; ++k)
      outputs[k].reset(new OrderedOutput(2, kRecordQueueSize, WriteToDump, &dump));
  }
  static void WriteToDump(void* dump, const char* data, size_t size) {
    WriteRecords(*static_cast<FILE**>(dump), data, size);
  }
  FILE* dump = nullptr;
  const ScanPlan* plan = nullptr;
  const unsigned char* block = nullptr;
  WorkerState* workers = nullptr;
  Half pieces[kMaxHalves];
  WorkerCounters piece_counters[kMaxHalves];
  int count = 0;
  std::unique_ptr<OrderedOutput> outputs[kWorkers];
};

namespace {

// Piece I on MEMBER, with worker state MEMBER.  Pieces are claimed in
// increasing order, so a portion's first half is always taken before its
// second, as the hand-over requires.
void ScanHalf(void* context, int i, int member) {
  HalvesPass::Job& job = *static_cast<HalvesPass::Job*>(context);
  WorkerState& w = job.workers[member];
  const Half& piece = job.pieces[i];
  OrderedOutput* const out = piece.halved ? job.outputs[piece.portion].get() : nullptr;
  w.records.ordered = out;
  w.records.portion = piece.slot;
  // Counted on this thread's stack: counters of neighbouring pieces share
  // cache lines, and a count raised per line there would bounce them
  // between the threads.
  WorkerCounters counted;
  Scan(*job.plan, job.block, piece.range.first, piece.range.last, piece.reach, w, counted);
  job.piece_counters[i] = counted;
  w.records.ordered = nullptr;
  if (out != nullptr) out->Finish(piece.slot);
}

}  // namespace

void ParallelPass(Team* team, const ScanPlan& plan, const unsigned char* block,
                  const Portion portions[kWorkers], WorkerState* workers,
                  WorkerCounters* counters) {
  if (team == nullptr || team->size() == 1) {
    PassJob job(plan, block, portions, kWorkers, workers, counters, nullptr);
    RunOnTeam(nullptr, job);
    return;
  }
  HalvesPass pass;
  pass.Run(*team, plan, block, portions, workers, counters);
}

HalvesPass::HalvesPass() : job_(new Job()) {}
HalvesPass::~HalvesPass() = default;

void HalvesPass::Run(Team& team, const ScanPlan& plan, const unsigned char* block,
                     const Portion portions[kWorkers], WorkerState* workers,
                     WorkerCounters* counters) {
  Job& job = *job_;
  job.dump = plan.settings.dump;
  job.plan = &plan;
  job.block = block;
  job.workers = workers;
  job.count = 0;
  for (int k = 0; k < kWorkers; ++k) {
    const Portion p = portions[k];
    // The first half ends at the first LF from the middle on; a portion
    // whose only LF from there is its own last byte stays whole.
    uint32_t cut = p.last;
    if (p.first < p.last) {
      const uint32_t mid = p.first + (p.last - p.first) / 2;
      const void* lf = std::memchr(block + mid, '\n', p.last - mid);
      if (lf != nullptr) cut = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
    }
    const bool halved = cut < p.last;
    job.pieces[job.count] = Half{Portion{p.first, cut}, ScanReach(plan, cut, p.last), k, 0, halved};
    job.piece_counters[job.count++] = WorkerCounters{};
    if (halved) {
      job.pieces[job.count] = Half{Portion{cut + 1, p.last}, p.last, k, 1, true};
      job.piece_counters[job.count++] = WorkerCounters{};
      job.outputs[k]->Begin(2);
    }
  }
  // Member m scans with worker state m.
  RunClaimed(&team, job.count, team.size() < kWorkers ? team.size() : kWorkers, ScanHalf, &job);
  for (int i = 0; i < job.count; ++i) counters[job.pieces[i].portion] += job.piece_counters[i];
}

void OrderedPass(Team* team, const ScanPlan& plan, const unsigned char* buf,
                 const Portion* portions, int count, WorkerState* workers, WorkerCounters* counters,
                 OrderedOutput* ordered) {
  // One portion needs no hand-over: its queue goes straight to the stream.
  PassJob job(plan, buf, portions, count, workers, counters, count > 1 ? ordered : nullptr);
  job.stretch_last = portions[count - 1].last;
  if (job.ordered != nullptr) job.ordered->Begin(static_cast<uint32_t>(count));
  RunOnTeam(team, job);
}

}  // namespace brisalma
