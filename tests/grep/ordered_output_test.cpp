// The ordered hand-over: whatever the thread count, buffer size and write
// sizes, the sink receives exactly the concatenation of the portions' output
// in portion order, from one thread at a time, and no run deadlocks.
#include "scan/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scan/line_scan.h"
#include "scan/team.h"

namespace brisalma {
namespace {

struct Recorder {
  std::string received;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  size_t calls = 0;
};

void Record(void* context, const char* data, size_t size) {
  Recorder& r = *static_cast<Recorder*>(context);
  if (r.inside.fetch_add(1) != 0) r.overlapped = true;
  r.received.append(data, size);
  ++r.calls;
  // Linger so that a second thread entering the sink would be seen.
  std::this_thread::yield();
  r.inside.fetch_sub(1);
}

// Writes of each portion: sizes drawn from 0 to 3 x the buffer, so that
// some fit, some fill the buffer and some pass it in one go.
std::vector<std::vector<std::string>> MakeWrites(uint32_t portions, size_t buffer, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::vector<std::string>> writes(portions);
  for (uint32_t p = 0; p < portions; ++p) {
    const int n = std::uniform_int_distribution<int>(0, 40)(gen);
    for (int k = 0; k < n; ++k) {
      const size_t len = std::uniform_int_distribution<size_t>(0, 3 * buffer)(gen);
      std::string w(len, static_cast<char>('a' + p % 26));
      // Position inside the portion, so a reordering within one is caught too.
      if (len > 0) w[0] = static_cast<char>('0' + k % 10);
      writes[p].push_back(w);
    }
  }
  return writes;
}

// Threads claim portions in increasing order, as the pass does.
void RunRound(OrderedOutput& out, const std::vector<std::vector<std::string>>& writes,
              unsigned threads) {
  const uint32_t portions = static_cast<uint32_t>(writes.size());
  out.Begin(portions);
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (;;) {
      const uint32_t p = next.fetch_add(1);
      if (p >= portions) return;
      for (const std::string& w : writes[p]) out.Write(p, w.data(), w.size());
      out.Finish(p);
    }
  };
  std::vector<std::thread> team;
  for (unsigned t = 1; t < threads; ++t) team.emplace_back(work);
  work();
  for (std::thread& t : team) t.join();
}

struct Case {
  unsigned threads;
  uint32_t portions;
  size_t buffer;
  size_t even_buffer = 0;  // the even portions' own, when not 0
};

class OrderedOutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedOutputTest, SinkGetsPortionsInOrderFromOneThreadAtATime) {
  const Case c = GetParam();
  Recorder rec;
  OrderedOutput out(16, c.buffer, Record, &rec, c.even_buffer);
  std::string expected;
  for (uint32_t round = 0; round < 3; ++round) {
    const auto writes = MakeWrites(c.portions, c.buffer, 1000 * round + c.threads);
    for (const auto& portion : writes)
      for (const std::string& w : portion) expected += w;
    RunRound(out, writes, c.threads);
    // Everything of a round is out once its last portion has finished.
    ASSERT_EQ(rec.received.size(), expected.size()) << "round " << round;
  }
  EXPECT_TRUE(rec.received == expected);
  EXPECT_FALSE(rec.overlapped.load());
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndBuffers, OrderedOutputTest,
                         ::testing::Values(Case{1, 16, 1}, Case{1, 16, 64}, Case{2, 16, 1},
                                           Case{2, 5, 33}, Case{3, 16, 7}, Case{4, 1, 16},
                                           Case{8, 16, 1}, Case{16, 16, 64}, Case{16, 16, 4096},
                                           Case{32, 16, 5}, Case{2, 16, 33, 1}, Case{4, 16, 64, 3},
                                           Case{16, 16, 4096, 16}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::to_string(p.param.threads) + "threads_" +
                                  std::to_string(p.param.portions) + "portions_" +
                                  std::to_string(p.param.buffer) + "bytes" +
                                  (p.param.even_buffer != 0
                                       ? "_even" + std::to_string(p.param.even_buffer)
                                       : std::string());
                         });

// Portions that may grow past their buffers (within a bound that some
// rounds exceed) still hand over in order, one sink call at a time, and
// the round tells once, when its last byte is out.
TEST(OrderedOutput, GrownPortionsKeepTheOrderAndTheRoundTellsItsEnd) {
  struct Ends {
    Recorder* rec;
    size_t expected = 0;
    int calls = 0;
    bool complete = true;
    static void Drained(void* e) {
      Ends& ends = *static_cast<Ends*>(e);
      ++ends.calls;
      ends.complete = ends.complete && ends.rec->received.size() == ends.expected;
    }
  };
  for (const unsigned threads : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    Recorder rec;
    Ends ends{&rec};
    OrderedOutput out(16, 8, Record, &rec);
    out.AllowGrowth(40);
    out.OnDrained(Ends::Drained, &ends);
    std::string expected;
    for (uint32_t round = 0; round < 6; ++round) {
      const auto writes = MakeWrites(16, 8, 77 + round * 13 + threads);
      for (const auto& portion : writes)
        for (const std::string& w : portion) expected += w;
      ends.expected = expected.size();
      RunRound(out, writes, threads);
      ASSERT_EQ(ends.calls, static_cast<int>(round + 1));
    }
    EXPECT_TRUE(ends.complete);
    EXPECT_TRUE(rec.received == expected);
    EXPECT_FALSE(rec.overlapped.load());
  }
}

// A portion that is not the head grows instead of waiting: on one thread it
// writes many times its buffer before the head has finished.
TEST(OrderedOutput, PortionGrowsInsteadOfWaiting) {
  Recorder rec;
  OrderedOutput out(4, 4, Record, &rec);
  out.AllowGrowth(64);
  out.Begin(2);
  out.Write(1, "bbbbbbbbbbbb", 12);
  out.Write(1, "BBBBBBBBBBBBBBBBBBBB", 20);
  out.Finish(1);
  EXPECT_EQ(rec.received, "");
  out.Write(0, "a", 1);
  out.Finish(0);
  EXPECT_EQ(rec.received, "abbbbbbbbbbbbBBBBBBBBBBBBBBBBBBBB");
}

// A portion that never fills its buffer costs one hand-over, whoever ends
// first: the later portions' bytes wait until the head has finished.
TEST(OrderedOutput, FinishedSuccessorsWaitForTheHead) {
  Recorder rec;
  OrderedOutput out(4, 100, Record, &rec);
  out.Begin(3);
  out.Write(2, "c", 1);
  out.Finish(2);
  out.Write(1, "b", 1);
  out.Finish(1);
  EXPECT_EQ(rec.received, "");
  out.Write(0, "a", 1);
  EXPECT_EQ(rec.received, "");
  out.Finish(0);
  EXPECT_EQ(rec.received, "abc");
}

// The head writes through once its buffer is full, before it finishes.
TEST(OrderedOutput, HeadPassesThroughWhenFull) {
  Recorder rec;
  OrderedOutput out(2, 4, Record, &rec);
  out.Begin(2);
  out.Write(0, "abc", 3);
  EXPECT_EQ(rec.received, "");
  out.Write(0, "defgh", 5);
  EXPECT_EQ(rec.received, "abcdefgh");
  out.Write(1, "xy", 2);
  out.Finish(1);
  EXPECT_EQ(rec.received, "abcdefgh");
  out.Finish(0);
  EXPECT_EQ(rec.received, "abcdefghxy");
}

// A portion that stops the run hands over everything up to its own bytes
// and ends the round's output: what later portions wrote before or after, in
// their buffers or through a full one, never reaches the sink; the next
// round starts afresh.
TEST(OrderedOutput, HandOverNowEndsTheRoundThere) {
  Recorder rec;
  OrderedOutput out(4, 4, Record, &rec);
  out.Begin(4);
  out.Write(0, "a", 1);
  out.Finish(0);
  out.Write(2, "cc", 2);  // buffered before the stop
  out.Write(1, "b", 1);
  out.HandOverNow(1);
  EXPECT_EQ(rec.received, "ab");
  out.Finish(1);
  out.Write(2, "ccccc", 5);  // now the head, past its buffer
  out.Finish(2);
  out.Write(3, "d", 1);
  out.Finish(3);
  EXPECT_EQ(rec.received, "ab");
  out.Begin(1);
  out.Write(0, "e", 1);
  out.Finish(0);
  EXPECT_EQ(rec.received, "abe");
}

// The pass over pieces with the hand-over on top, as the front end runs
// them: every piece runs once, and with buffers so small that nearly every
// write waits for its turn, no team size deadlocks and the bytes come out in
// piece order.
TEST(RunClaimed, ClaimsPiecesInIncreasingOrderOnAnyTeam) {
  for (int members : {1, 2, 5, 16}) {
    Team team(members);
    for (int round = 0; round < 20; ++round) {
      struct Context {
        std::atomic<int> started[16];
        OrderedOutput* out;
      };
      Recorder rec;
      OrderedOutput out(16, 3, Record, &rec);
      Context ctx;
      for (auto& s : ctx.started) s = 0;
      ctx.out = &out;
      out.Begin(16);
      RunClaimed(
          &team, 16, members,
          [](void* c, int k, int) {
            Context& x = *static_cast<Context*>(c);
            x.started[k].fetch_add(1);
            const std::string text = std::string(10, static_cast<char>('a' + k));
            x.out->Write(k, text.data(), text.size());
            x.out->Finish(k);
          },
          &ctx);
      std::string want;
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(ctx.started[k].load(), 1) << members << " members, piece " << k;
        want += std::string(10, static_cast<char>('a' + k));
      }
      EXPECT_EQ(rec.received, want) << members << " members";
    }
  }
}

// A held round keeps every byte, a finished head's too, until the release;
// kept, they go out in order and the round goes on unheld; dropped, nothing
// of the round ever reaches the sink, and the next round starts afresh.
TEST(OrderedOutput, HeldRoundWaitsForTheRelease) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    Recorder rec;
    OrderedOutput out(4, 4, Record, &rec);
    out.BeginHeld(3, nullptr, nullptr);
    out.Write(0, "a", 1);
    out.Finish(0);
    out.Write(2, "c", 1);
    out.Finish(2);
    out.Write(1, "bb", 2);
    EXPECT_EQ(rec.received, "");
    out.Release(keep);
    EXPECT_EQ(rec.received, keep ? "a" : "");
    out.Write(1, "bbbbb", 5);  // the head now, past its buffer
    EXPECT_EQ(rec.received, keep ? "abbbbbbb" : "");
    out.Finish(1);
    EXPECT_EQ(rec.received, keep ? "abbbbbbbc" : "");
    out.Begin(1);
    out.Write(0, "e", 1);
    out.Finish(0);
    EXPECT_EQ(rec.received, keep ? "abbbbbbbce" : "e");
  }
}

// The release comes from work that the threads of the round also do when
// they must wait for it (as the team's reads of a block): with buffers so
// small that nearly every write waits, and more threads than the work
// needs, no round deadlocks, and the sink gets the round in order or, when
// it is dropped, nothing.
TEST(OrderedOutput, HeldRoundEndsWhenEveryThreadWaits) {
  struct Work {
    OrderedOutput* out;
    int tasks;
    bool keep;
    std::atomic<int> next_task{0};
    std::atomic<int> done{0};
    std::atomic<int> helped{0};
    void DoTasks(int upto) {
      for (;;) {
        int t = next_task.load();
        if (t > upto || t >= tasks) return;
        if (next_task.compare_exchange_weak(t, t + 1) && done.fetch_add(1) + 1 == tasks)
          out->Release(keep);
      }
    }
    static void Help(void* w) {
      Work& work = *static_cast<Work*>(w);
      ++work.helped;
      work.DoTasks(work.tasks - 1);
    }
  };
  for (const unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
    for (const bool keep : {true, false}) {
      for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message()
                     << threads << " threads, round " << round << (keep ? ", kept" : ", dropped"));
        Recorder rec;
        const uint32_t portions = 16;
        OrderedOutput out(portions, 3, Record, &rec);
        const auto writes = MakeWrites(portions, 3, 77 * threads + round);
        std::string expected;
        for (const auto& portion : writes)
          for (const std::string& w : portion) expected += w;
        Work work;
        work.out = &out;
        work.tasks = static_cast<int>(portions);
        work.keep = keep;
        out.BeginHeld(portions, Work::Help, &work);
        std::atomic<uint32_t> next{0};
        auto run = [&] {
          for (;;) {
            const uint32_t p = next.fetch_add(1);
            if (p >= portions) return;
            // The task of a portion is done before its writes, as a piece is
            // read before its scan; later tasks wait for whoever comes.
            work.DoTasks(static_cast<int>(p));
            for (const std::string& w : writes[p]) out.Write(p, w.data(), w.size());
            out.Finish(p);
          }
        };
        std::vector<std::thread> team;
        for (unsigned t = 1; t < threads; ++t) team.emplace_back(run);
        run();
        for (std::thread& t : team) t.join();
        EXPECT_EQ(work.done.load(), work.tasks);
        EXPECT_TRUE(rec.received == (keep ? expected : std::string()));
        EXPECT_FALSE(rec.overlapped.load());
        if (threads == 1 && !expected.empty()) {
          EXPECT_GT(work.helped.load(), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace brisalma
