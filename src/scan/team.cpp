#include "scan/team.h"

#include <system_error>

#include "scan/stop.h"

namespace brisalma {
namespace {

// Polls before a wait goes to sleep: about 15 microseconds at 28 ns a pause.
// That covers the split between the read and the scan of a block; longer
// polls cost more than they save: on a busy 15-core machine, 4000 polls
// took a third of the run's processor time and doubled the time of a 1 GB
// exact search (257 ms against 100-115 ms at 250 to 1000 polls).
constexpr int kSpins = 500;

}  // namespace

void Team::StartThreads() {
  started_threads_ = true;
  for (int m = 1; m < wanted_; ++m) {
    try {
      threads_.emplace_back(&Team::Loop, this, m);
    } catch (const std::system_error&) {
      break;  // no more threads: the members so far share the work
    }
  }
}

Team::~Team() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
  }
  started_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Team::Run(Job job, void* context) {
  if (!started_threads_) StartThreads();
  if (threads_.empty()) {
    job(context, 0);
    return;
  }
  job_ = job;
  context_ = context;
  pending_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  started_.notify_all();
  job(context, 0);
  for (int k = 0; k < kSpins; ++k) {
    if (pending_.load(std::memory_order_acquire) == 0) return;
    SpinPause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

void Team::Loop(int member) {
  // A member may wait in a write of records or of the progress line: an
  // interrupt must be able to reach it there.
  struct Reachable {
    const int slot = NoteStopReachable();
    ~Reachable() { ForgetStopReachable(slot); }
  } reachable;
  uint64_t seen = 0;
  for (;;) {
    bool started = false;
    for (int k = 0; k < kSpins && !started; ++k) {
      started = generation_.load(std::memory_order_acquire) != seen;
      if (!started) SpinPause();
    }
    if (!started) {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
    }
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_) return;
    job_(context_, member);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock, so the caller cannot miss it between its test and
      // its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_one();
    }
  }
}

namespace {

struct Claims {
  int count;
  int members;
  ClaimedTask task;
  void* context;
  std::atomic<int> next{0};
};

void Claim(void* context, int member) {
  Claims& c = *static_cast<Claims*>(context);
  if (member >= c.members) return;
  for (;;) {
    const int k = c.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= c.count) return;
    c.task(c.context, k, member);
  }
}

}  // namespace

void RunClaimed(Team* team, int count, int members, ClaimedTask task, void* context) {
  Claims claims;
  claims.count = count;
  claims.members = members;
  claims.task = task;
  claims.context = context;
  if (team == nullptr || team->size() < 2 || count < 2 || members < 2)
    Claim(&claims, 0);
  else
    team->Run(Claim, &claims);
}

}  // namespace brisalma
