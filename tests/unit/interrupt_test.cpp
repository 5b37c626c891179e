// The interrupt handlers, in a child process each: the first signal asks
// every worker to stop and wakes a read that waits on an empty pipe, the run
// then ends by that same signal, and a signal the caller ignores stays
// ignored.

#include "driver/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "scan/stop.h"

namespace brisalma {
namespace {

// Exit codes of the child when a step goes wrong, so the parent's message
// names the step.
enum Step {
  kWaitedOnThroughTheSignal = 3,
  kNoStopRequest = 4,
  kNotInterrupted = 5,
  kIgnoredSignalCaught = 6
};

// Waits on a pipe that never gets a byte while another thread sends SIG to
// the process, as a user's key or a job controller does to a run reading a
// quiet pipe; then ends the run as the driver does.  Its message goes to
// standard output, here joined to the standard error the parent reads.
[[noreturn]] void WaitForTheSignalThenEnd(int sig) {
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) _exit(2);
  CatchInterrupts();
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  std::thread sender([sig] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(getpid(), sig);
  });
  const bool input = WaitForInput(fds[0]);
  sender.join();
  if (input) _exit(kWaitedOnThroughTheSignal);
  if (ScanStopReason() != ScanStop::kInterrupted) _exit(kNoStopRequest);
  if (!Interrupted()) _exit(kNotInterrupted);
  EndInterrupted();
}

TEST(InterruptDeathTest, FirstSignalStopsTheWorkersWakesTheWaitAndEndsTheRunByItself) {
  const struct {
    int sig;
    const char* message;
  } cases[] = {{SIGINT, "Interrupted by SIGINT"},
               {SIGTERM, "Interrupted by SIGTERM"},
               {SIGHUP, "Interrupted by SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(WaitForTheSignalThenEnd(c.sig), ::testing::KilledBySignal(c.sig), c.message);
  }
}

// What a child does after CatchInterrupts: raise FIRST, then SECOND after
// DELAY_MS; it exits with 0 if it is still alive and interrupted by FIRST.
[[noreturn]] void RaiseTwice(int first, int second, int delay_ms) {
  CatchInterrupts();
  raise(first);
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  raise(second);
  _exit(Interrupted() && ScanStopReason() == ScanStop::kInterrupted ? 0 : kNotInterrupted);
}

TEST(InterruptDeathTest, OneRequestDeliveredTwiceAtOnceIsOneStopALaterOneInsists) {
  // As timeout(1) signals the child and then its group: the run goes on to
  // its orderly end.
  EXPECT_EXIT(RaiseTwice(SIGTERM, SIGTERM, 0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RaiseTwice(SIGINT, SIGINT, 0), ::testing::ExitedWithCode(0), "");
  // A person who presses the key again later, or sends another signal, ends
  // the run at once.
  EXPECT_EXIT(RaiseTwice(SIGINT, SIGINT, 700), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(RaiseTwice(SIGTERM, SIGINT, 0), ::testing::KilledBySignal(SIGINT), "");
}

TEST(InterruptDeathTest, SignalTheCallerIgnoresStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        CatchInterrupts();
        raise(SIGHUP);
        _exit(Interrupted() || ScanStopRequested() ? kIgnoredSignalCaught : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisalma
