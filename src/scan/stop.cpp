#include "scan/stop.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace brisalma {

std::atomic<int> g_scan_stop{0};

namespace {

// More threads than any team the programs make; one past it is simply not
// reached by a signal, and sees the stop at its next xgram as before.
constexpr int kNotedMost = 1024;
std::atomic<pid_t> g_noted[kNotedMost];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

int NoteStopReachable() {
  const pid_t me = ThreadId();
  for (int k = 0; k < kNotedMost; ++k) {
    pid_t free = 0;
    if (g_noted[k].compare_exchange_strong(free, me)) return k;
  }
  return -1;
}

void ForgetStopReachable(int slot) {
  if (slot >= 0 && slot < kNotedMost) g_noted[slot].store(0);
}

void ReachNotedThreads(int sig) {
  const pid_t process = getpid();
  const pid_t me = ThreadId();
  for (int k = 0; k < kNotedMost; ++k) {
    const pid_t t = g_noted[k].load();
    if (t != 0 && t != me) syscall(SYS_tgkill, process, t, sig);
  }
}

}  // namespace brisalma
