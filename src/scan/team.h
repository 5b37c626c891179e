// The run's team of threads: started once, kept until the end, and handed
// one job after another.  Each job runs on every member at once, the calling
// thread included as member 0, and Run returns when the last member has
// finished it; the members share the job's work out among themselves (an
// atomic counter of pieces), so a phase ends when its last piece ends.
//
// Between jobs the members spin for a short while, then sleep on a
// condition variable: the gap between two phases of one block is short, the
// gap between two runs of a test long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace brisalma {

// One turn of a wait that polls: tells the core that this thread spins, so
// that it spends less power and leaves more to a sibling thread.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Team {
 public:
  using Job = void (*)(void* context, int member);

  // A team of SIZE members: the caller and SIZE - 1 threads, started by the
  // first Run, so that a run that never needs them never pays for them.  A
  // thread that cannot be created is not an error: the team goes on with
  // those it has, down to the caller alone.
  explicit Team(int size) : wanted_(size < 1 ? 1 : size) {}
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // Members: the started threads and the caller (before the first Run, the
  // size asked for).
  int size() const { return started_threads_ ? static_cast<int>(threads_.size()) + 1 : wanted_; }

  // Runs JOB(CONTEXT, m) on every member m (0 = the calling thread) and
  // returns when each has returned.  Everything the caller wrote before is
  // seen by every member; everything the members wrote is seen by the
  // caller afterwards.  Called by one thread, the one that built the team.
  void Run(Job job, void* context);

 private:
  void Loop(int member);
  void StartThreads();

  const int wanted_;
  bool started_threads_ = false;
  std::vector<std::thread> threads_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  bool stopping_ = false;  // written before a generation, read after it
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> pending_{0};  // members still running the current job
  std::mutex mutex_;
  std::condition_variable started_;   // a new generation
  std::condition_variable finished_;  // pending_ reached 0
};

// Runs TASK(CONTEXT, k, member) for k = 0 .. COUNT - 1 on members 0 ..
// MEMBERS - 1 of TEAM (the calling thread alone when TEAM is null or one of
// COUNT and MEMBERS is below 2), and returns when all are done.  Each k is
// claimed once, in increasing order: a member that finishes early takes the
// next instead of idling, and k is taken only after 0 .. k - 1 have been
// taken by running members, which an ordered hand-over needs to be free of
// deadlock.
using ClaimedTask = void (*)(void* context, int k, int member);
void RunClaimed(Team* team, int count, int members, ClaimedTask task, void* context);

}  // namespace brisalma
