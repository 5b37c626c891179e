#include "driver/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/fail.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;

extern "C" void OnInterrupt(int sig) {
  if (g_signal != 0) {
    // The user insists: no waiting for the workers.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_signal = sig;
  RequestScanStop(ScanStop::kInterrupted);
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
}

bool Interrupted() { return g_signal != 0; }

void EndInterrupted() {
  const int sig = g_signal;
  Tell("\nBrisalma: Interrupted by %s.\n", SignalName(sig));
  std::fflush(stderr);
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);  // only if the signal is blocked
}

}  // namespace brisalma
