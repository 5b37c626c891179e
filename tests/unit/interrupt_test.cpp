// The interrupt handlers, in a child process each: the first signal asks
// every worker to stop and wakes a read that waits on an empty pipe, the run
// then ends by that same signal, a second one that insists ends it at once
// with the dump ending at a whole record, and a signal the caller ignores
// stays ignored.

#include "driver/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "common/sizes.h"
#include "scan/printer.h"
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

// A dump that workers keep writing to, through a buffer as the run's is,
// when a second signal insists: the run ends by it at once, and the file
// ends with a whole record.  Records: "R", their payload's length in eight
// digits, ":", the payload, CR LF.
[[noreturn]] void WriteUntilTheSecondSignal(const char* path) {
  CatchInterrupts();
  FILE* dump = std::fopen(path, "wb");
  if (dump == nullptr) _exit(2);
  static char buffer[kDumpBufferSize];
  setvbuf(dump, buffer, _IOFBF, sizeof buffer);
  WatchDump(dump);
  for (int t = 0; t < 4; ++t) {
    std::thread([dump, t] {
      std::mt19937 gen(static_cast<unsigned>(t));
      std::string batch;
      for (;;) {
        batch.clear();
        while (batch.size() < 40000) {
          const size_t len = gen() % 9000;
          char head[16];
          std::snprintf(head, sizeof head, "R%08zu:", len);
          batch.append(head).append(len, static_cast<char>('a' + t)).append("\r\n");
        }
        WriteRecords(dump, batch.data(), batch.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }).detach();
  }
  raise(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  raise(SIGTERM);
  // The end may wait for a write under way, on another thread.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  _exit(kNotInterrupted);
}

TEST(InterruptDeathTest, InsistingSignalLeavesTheDumpEndingWithAWholeRecord) {
  for (int round = 0; round < 5; ++round) {
    char path[] = "/tmp/brisalma-dump-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EXIT(WriteUntilTheSecondSignal(path), ::testing::KilledBySignal(SIGTERM), "");
    std::ifstream in(path, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    ASSERT_GT(dump.size(), 0u);
    size_t at = 0;
    size_t records = 0;
    while (at < dump.size()) {
      ASSERT_LE(at + 10, dump.size()) << "a torn record at byte " << at;
      ASSERT_EQ(dump[at], 'R') << at;
      const size_t len = std::stoul(dump.substr(at + 1, 8));
      ASSERT_EQ(dump[at + 9], ':') << at;
      ASSERT_LE(at + 10 + len + 2, dump.size()) << "a torn record at byte " << at;
      ASSERT_EQ(dump.compare(at + 10 + len, 2, "\r\n"), 0) << at;
      at += 10 + len + 2;
      ++records;
    }
    EXPECT_GT(records, 0u);
  }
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
