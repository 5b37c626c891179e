// Inputs of one block and more: block borders, carry-over, the sixteen-way
// split, its failures, and the same results whatever the thread count.
// Every test here is named Large* so that a quick run can filter them out.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {
namespace {

constexpr uint64_t kStride = 0x70000;  // nominal distance between portion ends
constexpr uint64_t kWindow = 535192;   // how far past a nominal end its LF may lie
const std::string kTooLong =
    "Brisalma: Failure! Too long line encountered. Increase Master-Buffer size.\n";

// Appends a line whose LF lands at file offset LF.
void AppendLineEndingAt(std::string& s, uint64_t lf) { AppendLongLine(s, lf - s.size()); }

// A first block that ends with an LF on its last byte, so the second block
// starts at file offset kBlock and its offsets are easy to aim at.
std::string FirstBlockExact(Rng& rng) {
  std::string s;
  s.reserve(3 * kBlock);
  AppendLinesUntil(s, rng, kBlock);
  return s;
}

TEST(LargeFile, SizesAroundOneBlock) {
  struct Case {
    uint64_t size;
    uint64_t blocks;
  };
  const Case cases[] = {{kBlock - 1, 0}, {kBlock, 1}, {kBlock + 1, 1}};
  for (const Case& c : cases) {
    // The last line is a hit in every regime; without its LF it is never reported.
    for (const std::string tail : {"marker\n", "marker"}) {
      SCOPED_TRACE(std::to_string(c.size) + (tail.back() == '\n' ? " bytes, final LF" : " bytes"));
      ScratchDir dir;
      const std::string data = Corpus(c.size, c.size, tail);
      ASSERT_EQ(BlockLayout(data).starts.size(), c.blocks);
      for (const Query& q : kCorpusQueries) {
        const Expected exp = Reference(q, data);
        ASSERT_EQ(exp.records.back().lf == c.size - 1, tail.back() == '\n') << q.Name();
      }
      // The sizes where a read that ends early must end the block loop.
      ExpectAllRegimesMatchModel(dir, data, {Source::kFile, Source::kPipe, Source::kFifo});
    }
  }
}

TEST(LargeFile, LineLayoutsAcrossBordersLoseAndDoubleNothing) {
  struct Layout {
    const char* name;
    std::string (*build)();
    uint64_t second_block;  // where block 2 starts, when the layout is about it
  };
  const Layout layouts[] = {
      // 99 characters and an LF: the first block carries 32 bytes over.
      {"100-byte lines",
       [] {
         std::string s;
         for (uint32_t k = 0; s.size() < 3 * kBlock + 500000; ++k) {
           std::string line = std::to_string(10000000 + k) + (k % 37 == 0 ? " marker " : " ");
           while (line.size() < 99) line += static_cast<char>('a' + (k + line.size()) % 26);
           s += line + '\n';
         }
         return s;
       },
       kBlock - 32},
      // About 500,000 bytes over the first two nominal ends: portion 2 is empty.
      {"emptied portion",
       [] {
         Rng rng(11);
         std::string s;
         AppendLinesUntil(s, rng, 458000);
         AppendLineEndingAt(s, 958000);
         AppendLinesUntil(s, rng, 2 * kBlock + 123457);
         return s;
       },
       0},
      // In block 2, a line whose LF is the last byte of portion 1's window.
      {"LF on the window's last byte",
       [] {
         Rng rng(12);
         std::string s = FirstBlockExact(rng);
         AppendLinesUntil(s, rng, kBlock + kStride - 1 - 1000);
         AppendLineEndingAt(s, kBlock + kStride - 1 + kWindow - 1);
         AppendLinesUntil(s, rng, 3 * kBlock + 4567);
         return s;
       },
       kBlock},
      // A CR LF pair cut by the first block's end, on a line every regime hits;
      // the second block is then filled to its last byte by the rest.
      {"CR LF split by the block end",
       [] {
         Rng rng(13);
         std::string s;
         AppendLinesUntil(s, rng, kBlock - 7);
         s += "marker\r\n";
         AppendLinesUntil(s, rng, 2 * kBlock - 7);
         return s;
       },
       kBlock - 7},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string data = l.build();
    if (l.second_block != 0) {
      const Blocks b = BlockLayout(data);
      ASSERT_GE(b.starts.size(), 2u);
      ASSERT_EQ(b.starts[1], l.second_block);
    }
    ScratchDir dir;
    ExpectAllRegimesMatchModel(dir, data, {Source::kFile, Source::kPipe});
  }
}

TEST(LargeFile, TooLongLinesStopTheRunAfterTheirBlock) {
  struct Layout {
    const char* name;
    void (*block2)(std::string&, Rng&);  // from file offset kBlock on
  };
  const Layout layouts[] = {
      {"A: no LF in block 2", [](std::string& s, Rng&) { AppendLongLine(s, kBlock + 100); }},
      {"B: portion 1 ends one past its window",
       [](std::string& s, Rng& rng) {
         AppendLinesUntil(s, rng, kBlock + kStride - 1 - 1000);
         AppendLineEndingAt(s, kBlock + kStride - 1 + kWindow);
       }},
      {"B: portion 8 ends one past its window",
       [](std::string& s, Rng& rng) {
         AppendLinesUntil(s, rng, kBlock + 8 * kStride - 1 - 1000);
         AppendLineEndingAt(s, kBlock + 8 * kStride - 1 + kWindow);
       }},
      {"B: no LF after portion 15's nominal end",
       [](std::string& s, Rng& rng) {
         AppendLinesUntil(s, rng, kBlock + 15 * kStride - 1 - 1000);
         AppendLineEndingAt(s, 2 * kBlock + 1000);
       }},
      {"C: the block's last LF ends portion 15",
       [](std::string& s, Rng& rng) {
         AppendLinesUntil(s, rng, kBlock + 15 * kStride - 1 - 80);
         AppendLineEndingAt(s, kBlock + 15 * kStride - 1 + 20);
         AppendLineEndingAt(s, 2 * kBlock + 1000);
       }},
      {"C: one empty line after portion 15",
       [](std::string& s, Rng& rng) {
         AppendLinesUntil(s, rng, kBlock + 15 * kStride - 1 - 80);
         AppendLineEndingAt(s, kBlock + 15 * kStride - 1 + 20);
         s += '\n';
         AppendLineEndingAt(s, 2 * kBlock + 1000);
       }},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Rng rng(21);
    std::string data = FirstBlockExact(rng);
    l.block2(data, rng);
    AppendLinesUntil(data, rng, 3 * kBlock);
    ScratchDir dir;
    for (const Source source : {Source::kFile, Source::kPipe}) {
      for (Query q : kCorpusQueries) {
        RunOptions opt;
        ReadFrom(source, dir, data, q, opt);
        // The records of block 1 stay; nothing of block 2 is written.
        const Expected exp = Reference(q, std::string_view(data).substr(0, kBlock));
        for (const Program& prog : kPrograms) {
          SCOPED_TRACE(std::string(prog.name) + " " + q.Name() + " from a " + SourceName(source));
          const RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
          EXPECT_EQ(res.exit_code, 1);
          EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + Progress(2) + kTooLong));
          if (prog.parallel) {
            EXPECT_TRUE(SameRecords(Sorted(SplitRecords(res.dump.value_or(""))),
                                    Sorted(SplitRecords(exp.Dump()))));
          } else {
            EXPECT_TRUE(SameText(res.dump.value_or(""), exp.Dump()));
          }
        }
      }
    }
  }
}

// A multi-block corpus with the line-length limits of each regime inside.
std::string EquivalenceCorpus() {
  Rng rng(42);
  std::string s;
  s.reserve(40000000);
  const std::string limits[] = {
      // exact: a hit xgram of 21167 bytes (CR counted) is written, 21168 is not
      "mark" + std::string(21163, 'z') + "\n",
      "mark" + std::string(21162, 'z') + "\r\n",
      "mark" + std::string(21164, 'z') + "\n",
      // wildcards: 21169 bytes are examined, 21170 are not
      "Mark" + std::string(21165, 'z') + "\n",
      "Mark" + std::string(21166, 'z') + "\n",
      "Mark" + std::string(21165, 'z') + "\r\n",
  };
  for (int k = 1; k <= 12; ++k) {
    AppendLinesUntil(s, rng, k * 3300000 - 150000);
    s += limits[k % 6];
  }
  AppendLinesUntil(s, rng, 40000000 - 6);
  s += "marker";
  return s;
}

TEST(LargeFile, SameResultsWhateverTheThreadCount) {
  const std::string data = EquivalenceCorpus();
  const Blocks blocks = BlockLayout(data);
  ASSERT_GE(blocks.starts.size(), 5u);  // the spinner comes round again
  ScratchDir dir;
  WriteFile(dir / "in.txt", data);
  for (const Query& q : kCorpusQueries) {
    const Expected exp = Reference(q, data);
    const RunResult monad = ExpectCompleteRun(dir, kMonad, q, exp, blocks);
    RunOptions one;
    one.omp_threads = 1;
    const RunResult single = ExpectCompleteRun(dir, kParallel, q, exp, blocks, one);
    EXPECT_TRUE(SameText(single.dump.value_or(""), monad.dump.value_or("(none)")));
    for (const int threads : {2, 7, 15, 32}) {
      RunOptions opt;
      opt.omp_threads = threads;
      ExpectCompleteRun(dir, kParallel, q, exp, blocks, opt);
    }
    ExpectCompleteRun(dir, kParallel, q, exp, blocks);

    // The clock ticks no faster than milliseconds: the run's own tick count
    // cannot exceed the milliseconds that passed around it.
    const auto kb = KilobytesPerClock(monad.out);
    ASSERT_TRUE(kb.has_value());
    EXPECT_GE(*kb, (data.size() >> 10) / static_cast<uint64_t>(monad.wall_ms + 3)) << q.Name();
  }
}

// The team's threads get the run's stack limit too; 64 KB is enough for
// them as for the main thread, in every regime, over many blocks.
TEST(LargeFile, SmallStackIsEnoughOnTheTeam) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's own frames need more than 64 KB of stack";
#endif
  const std::string data = EquivalenceCorpus();
  const Blocks blocks = BlockLayout(data);
  ScratchDir dir;
  WriteFile(dir / "in.txt", data);
  RunOptions opt;
  opt.omp_threads = 7;
  opt.stack_bytes = 64 * 1024;
  // The corpus's queries, and an exact needle long enough for the widest
  // search tables.
  std::vector<Query> queries(std::begin(kCorpusQueries), std::end(kCorpusQueries));
  queries.push_back(Query{Regime::kExact, "marker of sixteen"});
  for (const Query& q : queries)
    ExpectCompleteRun(dir, kParallel, q, Reference(q, data), blocks, opt);
}

// Threads that cannot be created leave their work to the others: here each
// thread's stack would take 1 GiB of an address space of 3 GiB, so only one
// or two of the fifteen asked for start.
TEST(LargeFile, ThreadsThatCannotStartLeaveTheSameRun) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space limit";
#endif
  const std::string data = EquivalenceCorpus();
  const Blocks blocks = BlockLayout(data);
  ScratchDir dir;
  WriteFile(dir / "in.txt", data);
  RunOptions opt;
  opt.omp_threads = 15;
  opt.stack_bytes = rlim_t{1} << 30;
  opt.address_space_bytes = rlim_t{3} << 30;
  for (const Query& q : kCorpusQueries)
    ExpectCompleteRun(dir, kParallel, q, Reference(q, data), blocks, opt);
}

// The dump of a run stopped in block STOPPED (counted from 0): every record
// of the blocks before, then whole records of that block only, among them
// every one of MUST_HAVE.  In file order, a prefix of the records.
void ExpectWholeRecordsUpToTheStop(const std::string& dump, bool in_file_order,
                                   const std::vector<std::vector<std::string>>& groups,
                                   size_t stopped, const std::vector<std::string>& must_have) {
  const auto got = SplitRecords(dump);
  size_t before = 0;
  for (size_t g = 0; g < stopped; ++g) before += groups[g].size();
  ASSERT_GE(got.size(), before);
  if (in_file_order) {
    std::vector<std::string> all;
    for (size_t g = 0; g <= stopped; ++g) all.insert(all.end(), groups[g].begin(), groups[g].end());
    ASSERT_LE(got.size(), all.size());
    EXPECT_TRUE(SameRecords(got, {all.begin(), all.begin() + got.size()}));
  } else {
    std::vector<std::string> first(got.begin(), got.begin() + before), all_before;
    for (size_t g = 0; g < stopped; ++g)
      all_before.insert(all_before.end(), groups[g].begin(), groups[g].end());
    EXPECT_TRUE(SameRecords(Sorted(first), Sorted(all_before)));
    const auto rest = Sorted({got.begin() + before, got.end()});
    const auto allowed = Sorted(groups[stopped]);
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), rest.begin(), rest.end()))
        << "a record of the stopped block that no line of it gives, or a torn one";
  }
  const auto have = Sorted({got.begin() + before, got.end()});
  const auto must = Sorted(must_have);
  EXPECT_TRUE(std::includes(have.begin(), have.end(), must.begin(), must.end()))
      << "a record found before the stop is missing";
}

// Runs fuzzy query Q over DATA in both programs, read from a file and from
// a pipe, with the default team and with two threads; each run must end at
// the fuzzy stop after BLOCKS progress lines.  CHECK judges the dump of each.
void ForEachStoppedRun(const std::string& data, Query q, uint64_t blocks,
                       const std::function<void(const Program&, const std::string&)>& check) {
  ScratchDir dir;
  for (const Source source : {Source::kFile, Source::kPipe}) {
    for (const std::optional<int> threads : {std::optional<int>(), std::optional<int>(2)}) {
      for (const Program& prog : kPrograms) {
        RunOptions opt;
        ReadFrom(source, dir, data, q, opt);
        opt.omp_threads = threads;
        SCOPED_TRACE(std::string(prog.name) + (threads ? " OMP_NUM_THREADS=2" : "") + " from a " +
                     SourceName(source));
        const RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_TRUE(SameText(MaskFigures(res.out),
                             Prelude(prog, opt) + Progress(blocks) +
                                 "\nBrisalma: Incoming xgram exceeding the limit.\n"));
        check(prog, res.dump.value_or(""));
      }
    }
  }
}

// After the last full block the rest is scanned in file order, by one
// thread or by the team with an ordered hand-over: the dump holds exactly
// the records of the lines before the stop, those of the rest in file order,
// with every program and thread count.
void ExpectFuzzyStopInTheLastPart() {
  Rng rng(78);
  std::string data;
  AppendLinesUntil(data, rng, kBlock);
  AppendLinesUntil(data, rng, kBlock + 2500000);
  data += std::string(127, 'm') + "\n";
  AppendLinesUntil(data, rng, kBlock + 5000000);
  Query q = kCorpusQueries[2];
  const Expected exp = Reference(q, data);
  ASSERT_TRUE(exp.stopped);
  const Blocks blocks = BlockLayout(data);
  ASSERT_EQ(blocks.starts.size(), 1u);
  const auto groups = blocks.Group(exp.records);
  ASSERT_GT(groups[1].size(), 1000u);
  ForEachStoppedRun(data, q, 1, [&](const Program& prog, const std::string& dump) {
    if (!prog.parallel) {
      EXPECT_TRUE(SameText(dump, exp.Dump()));
      return;
    }
    // The block's records in any order, then the rest's in file order.
    EXPECT_TRUE(SameRecordsPerBlock(dump, blocks, exp.records));
    const auto got = SplitRecords(dump);
    const size_t in_block = groups[0].size();
    ASSERT_GE(got.size(), in_block);
    EXPECT_TRUE(SameRecords({got.begin() + in_block, got.end()}, groups[1]));
  });
}

TEST(LargeFile, FuzzyStopInALaterBlockKeepsWholeRecords) {
  struct Stop {
    const char* name;
    uint64_t block;  // counted from 0; every block before ends on its last byte
    int portion;     // counted from 1; 0: in the part after the last block
  };
  const Stop stops[] = {
      {"block 2, portion 6", 1, 6}, {"block 3, portion 8", 2, 8}, {"the last part", 1, 0}};
  for (const Stop& at : stops) {
    if (at.portion == 0) {
      ExpectFuzzyStopInTheLastPart();
      continue;
    }
    SCOPED_TRACE(at.name);
    Rng rng(77);
    std::string data;
    data.reserve(4 * kBlock);
    for (uint64_t b = 1; b <= at.block; ++b) AppendLinesUntil(data, rng, b * kBlock);
    const uint64_t nominal_start = at.block * kBlock + (at.portion - 1) * kStride - 1;
    AppendLinesUntil(data, rng, nominal_start + kStride / 2);
    const size_t stop_at = data.size();
    data += std::string(127, 'm') + "\n";
    AppendLinesUntil(data, rng, (at.block + 2) * kBlock);
    // The same file with a harmless line of the same size in its place: what any
    // worker of the block might have written before the stop.
    std::string harmless = data;
    harmless.replace(stop_at, 128, std::string(126, 'm') + "\r\n");
    // The stopping worker's own records before the stop are always there.
    const uint64_t portion_start = data.find('\n', nominal_start) + 1;

    Query q = kCorpusQueries[2];
    const Expected exp = Reference(q, data);
    ASSERT_TRUE(exp.stopped);
    const auto may = BlockLayout(harmless).Group(Reference(q, harmless).records);
    ASSERT_EQ(BlockLayout(harmless).starts[at.block], at.block * kBlock);
    std::vector<std::string> found;
    for (const Record& r : exp.records)
      if (r.lf >= portion_start) found.push_back(r.text);
    ASSERT_FALSE(found.empty());
    ForEachStoppedRun(data, q, at.block + 1, [&](const Program& prog, const std::string& dump) {
      if (!prog.parallel) {
        // One portion after another: exactly the records of the lines before.
        EXPECT_TRUE(SameText(dump, exp.Dump()));
        return;
      }
      // Fuzzy records do not name the input: the same for every source.
      ExpectWholeRecordsUpToTheStop(dump, false, may, at.block, found);
    });
  }
}

// True once the progress line of block N has been printed.
std::function<bool(const std::string&)> AfterProgressLine(size_t n) {
  return [n](const std::string& out) {
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\r')) >= n;
  };
}

TEST(LargeFile, ConsoleReaderThatQuitsCostsNoRecord) {
  // As with "| head": the reader goes away after the first progress line,
  // with more blocks to come.  Read from a file, a run on a busy machine
  // could print all its lines before the reader has read the first, so the
  // runs read a pipe that holds back the second block until the reader has
  // gone.
  const std::string data = Corpus(31, 3 * kBlock + 100000, "marker\n");
  const Blocks blocks = BlockLayout(data);
  ScratchDir dir;
  for (Query q : kCorpusQueries) {
    RunOptions opt;
    ReadFrom(Source::kPipe, dir, data, q, opt);
    opt.feed_hold = blocks.starts[1] + kBlock / 2;
    const Expected exp = Reference(q, data);
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + " " + q.Name());
      opt.trigger_when = AfterProgressLine(1);
      opt.close_stdout_on_trigger = true;
      opt.err = "Brisalma: Can't write standard output.\n";
      const RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
      EXPECT_EQ(res.signal, 0);
      EXPECT_EQ(res.exit_code, 1);
      EXPECT_EQ(res.err, "Brisalma: Can't write standard output.\n");
      EXPECT_EQ(MaskFigures(res.out).rfind(Prelude(prog) + Progress(1), 0), 0u);
      if (prog.parallel)
        EXPECT_TRUE(SameRecordsPerBlock(res.dump.value_or(""), blocks, exp.records));
      else
        EXPECT_TRUE(SameText(res.dump.value_or(""), exp.Dump()));
    }
  }
}

TEST(LargeFile, SecondRunInTheSameFolderTouchesNothing) {
  // The first run reads a pipe that holds back its last blocks until the
  // second run has been refused, so both surely overlap.
  const std::string data = Corpus(32, 3 * kBlock + 5000, "marker\n");
  const Blocks blocks = BlockLayout(data);
  ScratchDir dir;
  WriteFile(dir / "other.txt", "mark\n");
  for (const Program& prog : kPrograms) {
    SCOPED_TRACE(prog.name);
    Query q = kCorpusQueries[0];
    RunOptions opt;
    ReadFrom(Source::kPipe, dir, data, q, opt);
    opt.feed_hold = kBlock + 1000;
    RunResult second;
    opt.trigger_when = AfterProgressLine(1);
    opt.trigger = [&](pid_t) { second = RunIn(dir.path(), prog, {"mark", "other.txt"}); };
    const RunResult first = RunIn(dir.path(), prog, q.Args(), opt);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(SameText(second.out, Prelude(prog) + "Brisalma: Can't open Brisalma.txt file: "
                                                     "another run is using it.\n"));
    const Expected exp = Reference(q, data);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_TRUE(SameText(MaskFigures(first.out), Prelude(prog) + Progress(blocks.starts.size()) +
                                                     ReportText(exp, q.regime)));
    if (prog.parallel)
      EXPECT_TRUE(SameRecordsPerBlock(first.dump.value_or(""), blocks, exp.records));
    else
      EXPECT_TRUE(SameText(first.dump.value_or(""), exp.Dump()));
  }
}

TEST(LargeFile, InterruptEndsTheRunWithWholeRecords) {
  // The pipe holds back everything after block 2 until the signal is sent,
  // right after block 2's progress line: block 2 is being scanned or the
  // next read waits, and records are queued or written.
  const std::string data = Corpus(33, 4 * kBlock, "marker\n");
  const Blocks blocks = BlockLayout(data);
  ASSERT_GE(blocks.starts.size(), 3u);
  struct Case {
    int signal;
    const char* name;
    bool ignored;  // by the caller, before the run starts: the run goes on
    int deliveries = 1;
    // Sent to the run and then to its process group, as timeout(1) and job
    // controllers send it.
    bool to_group = false;
  };
  // timeout(1) sends its signal to the child and then to the child's group,
  // and so may a job controller: delivered again at once, it is one request.
  const Case cases[] = {
      {SIGINT, "SIGINT", false},         {SIGTERM, "SIGTERM", false},
      {SIGHUP, "SIGHUP", false},         {SIGHUP, "SIGHUP (ignored, as under nohup)", true},
      {SIGTERM, "SIGTERM", false, 3},    {SIGTERM, "SIGTERM", false, 1, true},
      {SIGINT, "SIGINT", false, 1, true}};
  ScratchDir dir;
  for (const Case& c : cases) {
    for (Query q : kCorpusQueries) {
      RunOptions opt;
      ReadFrom(Source::kPipe, dir, data, q, opt);
      opt.feed_hold = blocks.starts[2] + kBlock / 2;
      opt.trigger_when = AfterProgressLine(2);
      opt.trigger = [&c](pid_t pid) {
        for (int k = 0; k < c.deliveries; ++k) kill(pid, c.signal);
        if (c.to_group) kill(-pid, c.signal);
      };
      opt.own_group = c.to_group;
      if (c.ignored) opt.ignored_signals = {c.signal};
      const Expected exp = Reference(q, data);
      const auto groups = blocks.Group(exp.records);
      for (const Program& prog : kPrograms) {
        SCOPED_TRACE(std::string(prog.name) + " " + q.Name() + " " + c.name + " x" +
                     std::to_string(c.deliveries) + (c.to_group ? " and to the group" : ""));
        if (c.ignored) {
          ExpectCompleteRun(dir, prog, q, exp, blocks, opt);
          continue;
        }
        const RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
        // Ended by the signal itself, as the shell must see it.
        EXPECT_EQ(res.signal, c.signal);
        EXPECT_TRUE(
            SameText(MaskFigures(res.out),
                     Prelude(prog) + Progress(2) + "\nBrisalma: Interrupted by " + c.name + ".\n"));
        EXPECT_EQ(res.err, "");
        ExpectWholeRecordsUpToTheStop(res.dump.value_or(""), !prog.parallel, groups, 1, {});
      }
    }
  }
}

}  // namespace
}  // namespace blackbox
