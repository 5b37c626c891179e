#include "driver/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/fail.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal; claimed by one handler, even when deliveries to the
// process and to its group reach two threads at the same moment.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// When the first signal came.  GNU timeout signals its child and then the
// child's process group, and a job controller may do the same: one request,
// delivered twice within microseconds.  The same signal again within this
// window is that request; only a later one, or another signal, insists.
constexpr int64_t kRepeatWindowNs = 500 * 1000 * 1000;
std::atomic<int64_t> g_first_ns{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set from a signal handler");

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Written once by the handler, watched by WaitForInput beside the input.
int g_wake[2] = {-1, -1};
// The dump's descriptor, which the run opened itself, or -1.
std::atomic<int> g_dump_fd{-1};
// Sent to the threads after the first signal: its handler does nothing, and
// a write it cuts short returns, so that the thread sees the stop.  Ignored
// by default, so that one from elsewhere ends nothing.
constexpr int kReachSignal = SIGURG;

extern "C" void OnReach(int) {}

// After the first signal no write may wait for a reader that does not read
// (a paused pager, a stopped terminal, a stalled FIFO): the run must end.
// Standard output and error, when a pipe, a FIFO or a terminal, are given
// descriptions of their own, opened anew through /proc, so that their
// O_NONBLOCK concerns this process alone and never the shell or the
// pipeline that shares the old ones; the dump's description is already the
// run's own.  Then every thread that may be waiting in a write is reached.
// What a console that is full cannot take is dropped; a dump that is a FIFO
// or a device may end inside the record that was being written, a regular
// file is never waited for.  Async-signal-safe.
void LetNoWriteWait() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) continue;
    char path[] = "/proc/self/fd/N";
    path[sizeof path - 2] = static_cast<char>('0' + fd);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) continue;  // a socket, or no /proc: it stays as it is
    if (dup3(own, fd, 0) < 0) {
      // Then the old one stays.
    }
    close(own);
  }
  const int dump = g_dump_fd.load();
  struct stat st;
  if (dump >= 0 && fstat(dump, &st) == 0 && !S_ISREG(st.st_mode)) {
    const int flags = fcntl(dump, F_GETFL);
    if (flags >= 0) fcntl(dump, F_SETFL, flags | O_NONBLOCK);
  }
  ReachNotedThreads(kReachSignal);
}

extern "C" void OnInterrupt(int sig) {
  int before = 0;
  if (!g_signal.compare_exchange_strong(before, sig, std::memory_order_acq_rel)) {
    // Not the first.  The same signal within the window (or while the
    // first handler has not yet noted its time) is the same request.
    const int64_t first = g_first_ns.load(std::memory_order_acquire);
    if (sig == before && (first == 0 || NowNs() - first < kRepeatWindowNs)) return;
    // The user insists: no waiting for the workers, but no record torn.
    EndWithWholeRecords(sig);
    return;
  }
  g_first_ns.store(NowNs(), std::memory_order_release);
  RequestScanStop(ScanStop::kInterrupted);
  const int saved = errno;
  const char byte = 1;
  if (g_wake[1] >= 0 && write(g_wake[1], &byte, 1) < 0) {
    // Full or gone: the flag above still stops the run.
  }
  LetNoWriteWait();
  errno = saved;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

}  // namespace

void CatchInterrupts() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction on {};
  on.sa_handler = OnInterrupt;
  sigemptyset(&on.sa_mask);
  // No SA_RESTART: a read that waits on a pipe, a FIFO or a terminal returns
  // with EINTR, so the stop is seen at once instead of at the next byte.
  on.sa_flags = 0;
  for (const int sig : kSignals) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &on, nullptr);
  }
  // No SA_RESTART either: a write it reaches returns.
  struct sigaction reach {};
  reach.sa_handler = OnReach;
  sigemptyset(&reach.sa_mask);
  sigaction(kReachSignal, &reach, nullptr);
  static const int main_thread = NoteStopReachable();
  (void)main_thread;
}

void WatchDumpDescriptor(int fd) { g_dump_fd.store(fd); }

bool Interrupted() { return g_signal.load(std::memory_order_acquire) != 0; }

bool WaitForInput(int fd) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  const nfds_t count = g_wake[0] >= 0 ? 2 : 1;
  for (;;) {
    if (Interrupted()) return false;
    const int ready = poll(watch, count, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A signal that came while the input became ready is handled before poll
    // returns, but after the wake-up pipe was looked at: the flag is the
    // truth, or an interrupt sent before the writer closed would empty the
    // dump of a run that never started.
    if (Interrupted()) return false;
    if (ready < 0) return true;  // the read that follows reports it
    if (count == 2 && watch[1].revents != 0) return false;
    return true;
  }
}

void EndInterrupted() {
  const int sig = g_signal.load(std::memory_order_acquire);
  Warn("\nInterrupted by %s.\n", SignalName(sig));
  std::fflush(stderr);
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);  // only if the signal is blocked
}

}  // namespace brisalma
