// The block loop and the portion split, in-process, with blocks of a few
// kilobytes: thousands of carry-over and portion layouts against the model of
// tests/reference, for a file of known size and for an input read to its
// end, and with the fuzzy stop.  The full-size block is covered by
// split_test.cpp and the black-box runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/block.h"
#include "driver/pattern.h"
#include "driver/report.h"
#include "random_util.h"
#include "reference/run_model.h"
#include "scan/plan.h"
#include "scan/stop.h"
#include "scan/team.h"
#include "scan_util.h"

namespace brisalma {
namespace {

using brisalma_test::Rng;

struct GeometryCase {
  const char* name;
  BlockGeometry geometry;
};

// Small blocks of the shipped shape and a few others: window equal to the
// stride, a block longer than sixteen strides, a window far wider.  On a
// team, the smallest piece is small too, so that each block is read in
// many pieces (as many as kMaxPieces for a piece of one byte) and the
// lines across their borders are many.
const GeometryCase kGeometries[] = {
    {"4096/256/299", {4096, 256, 299, 97}},
    {"2048/128/128", {2048, 128, 128, 1}},
    {"4173/256/400", {4173, 256, 400, 300}},
    {"1600/100/700", {1600, 100, 700, 64}},
};

reference::Geometry ModelGeometry(const BlockGeometry& g) {
  return reference::Geometry{g.block_size, g.portion_stride, g.boundary_window};
}

// Lines whose lengths reach every kind of layout: mostly short, some about a
// stride long (a portion swallowed whole, a window just met or missed), a
// few longer than a block.  LONG_PER_MILLE sets how often the long ones come.
std::string GenerateInput(Rng& rng, const BlockGeometry& g, uint32_t long_per_mille) {
  static const char kAlphabet[] = "abcAB c\r";
  const uint32_t size = rng.Uniform(g.block_size / 2, 6 * g.block_size);
  std::string s;
  while (s.size() < size) {
    uint32_t len;
    const uint32_t pick = rng.Uniform(0, 999);
    if (pick < long_per_mille / 10) {
      len = rng.Uniform(g.block_size / 2, 2 * g.block_size);
    } else if (pick < long_per_mille) {
      len = rng.Uniform(g.portion_stride / 2, g.portion_stride + g.boundary_window + 50);
    } else if (pick < 700) {
      len = rng.Uniform(0, 12);
    } else {
      len = rng.Uniform(0, 140);
    }
    for (uint32_t k = 0; k < len; ++k) {
      char c = kAlphabet[rng.Uniform(0, sizeof kAlphabet - 2)];
      if (rng.OneIn(400)) c = static_cast<char>(rng.OneIn(2) ? 0 : 0xE9);
      s += c;
    }
    if (rng.OneIn(6)) s += '\r';
    s += '\n';
  }
  s.resize(size);  // the last line may lose its LF, or its end
  return s;
}

// Sixteen workers for the whole test binary, as the program keeps them for a
// whole run: what one layout leaves in them must not change the next.
WorkerState* Workers() {
  static WorkerState* workers = new WorkerState[kWorkers];
  return workers;
}

// An in-memory file; fmemopen needs at least one byte.
FILE* OpenBytes(std::string& data) {
  return data.empty() ? std::tmpfile() : fmemopen(data.data(), data.size(), "rb");
}

// A temporary file on disk holding DATA, read from its start: what a team
// reads with preads, piece by piece.
FILE* FileOf(const std::string& data) {
  FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fflush(f) != 0) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

// The teams each layout is also run on, over a file on disk: the flow and
// the piece rounds with the fewest members that share a block, an odd
// count, and as many as there are worker states.  Made once, as a run
// makes its team once.
struct TeamColumn {
  int size;
  Team* team;
};
const std::vector<TeamColumn>& Teams() {
  static const std::vector<TeamColumn>* teams = new std::vector<TeamColumn>{
      {2, new Team(2)}, {3, new Team(3)}, {kWorkers, new Team(kWorkers)}};
  return *teams;
}

std::string ReadAll(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

struct LoopRun {
  InputEnd end;
  std::string dump;
  std::string progress;
  WorkerCounters sum;
  uint64_t bytes_read = 0;  // read to its end only
};

// Reads and scans DATA (claimed to be FILE_SIZE bytes) as the program does,
// with geometry G, and collects what the run leaves.  TO_ITS_END: as an
// input without a size (a pipe), read until it ends.  TEAM: read and
// scanned by its members, from a file on disk; without one, by the calling
// thread from memory.
LoopRun RunInput(const BlockGeometry& g, const reference::Query& q, std::string data,
                 uint64_t file_size, bool to_its_end = false, Team* team = nullptr) {
  RunSettings st = testing_util::QuerySettings(q);
  st.dump = std::tmpfile();
  FILE* progress = std::tmpfile();
  FILE* in = team != nullptr ? FileOf(data) : OpenBytes(data);
  LoopRun run;
  if (st.dump == nullptr || progress == nullptr || in == nullptr) {
    ADD_FAILURE() << "no scratch file";
    run.end = InputEnd::kReadError;
    return run;
  }
  // Exactly one block, so a read or write past it is an overrun for the
  // sanitizers.
  std::unique_ptr<unsigned char[]> master(new unsigned char[g.block_size]);
  WorkerCounters counters[kWorkers];
  WorkerCounters serial;
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  PrepareScanPlan(st, plan.get());
  ClearScanStop();
  run.end = to_its_end ? ScanStream(g, in, master.get(), team, *plan, Workers(), counters, &serial,
                                    ClockNow(), progress, &run.bytes_read)
                       : ScanInput(g, in, file_size, master.get(), team, *plan, Workers(), counters,
                                   &serial, ClockNow(), progress);
  ClearScanStop();
  run.dump = ReadAll(st.dump);
  run.progress = ReadAll(progress);
  run.sum = serial;
  for (const WorkerCounters& c : counters) {
    run.sum.total += c.total;
    run.sum.checked += c.checked;
    run.sum.dumped += c.dumped;
  }
  std::fclose(in);
  std::fclose(progress);
  std::fclose(st.dump);
  return run;
}

// The records of an exact search's DUMP (each ends with the input's name
// and CR LF, which the generated lines never hold), sorted.
std::vector<std::string> Records(const std::string& dump) {
  static const std::string kEnd = " /in.txt/\r\n";
  std::vector<std::string> records;
  size_t at = 0;
  for (size_t end; (end = dump.find(kEnd, at)) != std::string::npos; at = end + kEnd.size())
    records.push_back(dump.substr(at, end + kEnd.size() - at));
  EXPECT_EQ(at, dump.size()) << "a dump that does not end with a whole record";
  std::sort(records.begin(), records.end());
  return records;
}

// BLOCKS progress lines, spinner in turn, each with a figure of 14 characters.
::testing::AssertionResult IsProgress(const std::string& text, size_t blocks) {
  static const std::regex kLine("[|/\\\\-]; [0-9]{2},[0-9]{3},[0-9]{3},[0-9]{3} bytes/clock\r");
  static const char kSpin[] = "|/-\\";
  std::string masked;
  for (size_t b = 0; b < blocks; ++b) masked += std::string(1, kSpin[b % 4]) + "\n";
  const std::string got = std::regex_replace(text, kLine, "$&\n");
  std::string spins;
  size_t at = 0;
  while (at < got.size()) {
    const size_t lf = got.find('\n', at);
    if (lf == std::string::npos)
      return ::testing::AssertionFailure() << "not a progress line: " << got.substr(at);
    spins += got.substr(at, 1) + "\n";
    at = lf + 1;
  }
  if (spins != masked)
    return ::testing::AssertionFailure() << "spinners '" << spins << "', want '" << masked << "'";
  return ::testing::AssertionSuccess();
}

const reference::Query kQueries[] = {
    {reference::Regime::kExact, "ab"},
    {reference::Regime::kWildcards, "*a#b*"},
    {reference::Regime::kFuzzy, "abc", 1},
};

TEST(BlockLoopTest, ThousandsOfLayoutsMatchTheModel) {
  constexpr int kLayoutsPerGeometry = 900;
  constexpr uint64_t kLayouts = kLayoutsPerGeometry * (sizeof kGeometries / sizeof kGeometries[0]);
  Rng rng(20261221);
  uint64_t failed = 0, multi_block = 0, empty_portions = 0, carried = 0, exact_end = 0, stopped = 0;
  for (const GeometryCase& gc : kGeometries) {
    const BlockGeometry& g = gc.geometry;
    const reference::Geometry mg = ModelGeometry(g);
    for (int iter = 0; iter < kLayoutsPerGeometry; ++iter) {
      const uint32_t long_per_mille = rng.Uniform(0, 3) * rng.Uniform(1, 12);
      std::string data = GenerateInput(rng, g, long_per_mille);
      if (rng.OneIn(3)) {
        // End the input with a block's last byte: the block loop, not the
        // serial scan, must read that block.
        const reference::Blocks whole = reference::BlockLayout(data, mg);
        if (!whole.starts.empty()) {
          const uint64_t k = rng.Uniform(0, static_cast<uint32_t>(whole.starts.size() - 1));
          data.resize(whole.starts[k] + g.block_size);
          exact_end += k > 0;
        }
      }
      reference::Query q = kQueries[iter % 3];
      // Every other exact query holds an LF: its hits run across lines, up
      // to a portion's end, and into the last line without LF.
      if (q.regime == reference::Regime::kExact && iter % 2 == 0)
        q.pattern = brisalma_test::PatternAcrossLines(rng, data);
      reference::Expected exp = reference::Reference(q, data, mg);
      const reference::Blocks blocks = reference::BlockLayout(data, mg);
      if (exp.stopped) {
        // The 127-byte line stops the run unless a block before it cannot
        // be split; one portion after another, the dump holds exactly the
        // records before it.
        ++stopped;
        const bool split_first = blocks.failed && exp.stop_lf >= blocks.starts.back();
        for (const bool to_its_end : {false, true}) {
          const LoopRun run = RunInput(g, q, data, data.size(), to_its_end);
          ASSERT_EQ(run.end, split_first ? InputEnd::kLineTooLong : InputEnd::kStopped);
          if (!split_first) {
            ASSERT_EQ(run.dump, exp.Dump());
          }
        }
        q = kQueries[1];
        exp = reference::Reference(q, data, mg);
      }
      SCOPED_TRACE(::testing::Message()
                   << gc.name << " iteration " << iter << " " << q.Name() << " "
                   << ::testing::PrintToString(q.pattern) << ", " << data.size() << " bytes");
      const LoopRun run = RunInput(g, q, data, data.size());
      // Read to its end, the same bytes give the same run.
      const LoopRun stream = RunInput(g, q, data, data.size(), true);
      ASSERT_EQ(stream.end, run.end);
      ASSERT_EQ(stream.dump, run.dump);
      ASSERT_TRUE(IsProgress(stream.progress, blocks.starts.size()));
      if (run.end == InputEnd::kDone) {
        ASSERT_EQ(stream.bytes_read, data.size());
        ASSERT_EQ(stream.sum.dumped, run.sum.dumped);
        ASSERT_EQ(stream.sum.total, run.sum.total);
        ASSERT_EQ(stream.sum.checked, run.sum.checked);
      }
      // On a team, from a file: the same run, whichever member reads and
      // scans which piece, block after block on the flow.
      for (const TeamColumn& t : Teams()) {
        SCOPED_TRACE(::testing::Message() << "team of " << t.size);
        const LoopRun on_team = RunInput(g, q, data, data.size(), false, t.team);
        ASSERT_EQ(on_team.end, run.end);
        // A pattern that holds an LF is searched portion by portion after
        // each block's read, the portions handing over unordered: the same
        // records, in an order of their own.
        if (q.pattern.find('\n') != std::string::npos) {
          ASSERT_EQ(Records(on_team.dump), Records(run.dump));
        } else {
          ASSERT_EQ(on_team.dump, run.dump);
        }
        ASSERT_TRUE(IsProgress(on_team.progress, blocks.starts.size()));
        if (run.end == InputEnd::kDone) {
          ASSERT_EQ(on_team.sum.dumped, run.sum.dumped);
          ASSERT_EQ(on_team.sum.total, run.sum.total);
          ASSERT_EQ(on_team.sum.checked, run.sum.checked);
        }
      }
      failed += blocks.failed;
      multi_block += blocks.starts.size() > 1;
      for (uint64_t start : blocks.starts) {
        const reference::Split s =
            reference::SplitModel(std::string_view(data).substr(start, g.block_size), mg);
        carried += s.carry > 0;
        for (int p = 0; p < reference::kPortions && s.failure == reference::Split::kNone; ++p)
          empty_portions += s.first[p] == s.last[p] + 1;
      }

      ASSERT_TRUE(IsProgress(run.progress, blocks.starts.size()));
      if (blocks.failed) {
        ASSERT_EQ(run.end, InputEnd::kLineTooLong);
        // The records of the blocks before the failing one, and none of it.
        ASSERT_EQ(run.dump, exp.DumpBefore(blocks.starts.back()));
      } else {
        ASSERT_EQ(run.end, InputEnd::kDone);
        ASSERT_EQ(run.dump, exp.Dump());
        ASSERT_EQ(run.sum.dumped, exp.dumped);
        ASSERT_EQ(run.sum.total, exp.total);
        ASSERT_EQ(run.sum.checked, exp.checked);
      }
    }
  }
  // The inputs must reach every kind of layout, many times over.
  EXPECT_GT(failed, 300u);
  EXPECT_GT(kLayouts - failed, 1200u);
  EXPECT_GT(multi_block, 1200u);
  EXPECT_GT(empty_portions, 1000u);
  EXPECT_GT(carried, 3000u);
  EXPECT_GT(exact_end, 200u);
  EXPECT_GT(stopped, 20u);
}

TEST(BlockLoopTest, SplitAgreesWithTheModelOnRandomBlocks) {
  // Blocks of short lines with a few long ones dropped in at random offsets:
  // each boundary window is met, just met, or missed.
  Rng rng(77);
  uint64_t ok = 0, fail[4] = {};
  for (const GeometryCase& gc : kGeometries) {
    const BlockGeometry& g = gc.geometry;
    for (int iter = 0; iter < 3000; ++iter) {
      std::string block(g.block_size, 'x');
      const uint32_t lfs = rng.Uniform(0, 3) == 0 ? rng.Uniform(0, 40) : rng.Uniform(40, 600);
      for (uint32_t k = 0; k < lfs; ++k) block[rng.Uniform(0, g.block_size - 1)] = '\n';
      // Clear a stretch so that a line of about a window's length appears.
      if (rng.OneIn(2)) {
        const uint32_t from = rng.Uniform(0, g.block_size - 1);
        const uint32_t len =
            rng.Uniform(g.boundary_window / 2, g.boundary_window + g.portion_stride);
        for (uint32_t k = from; k < from + len && k < g.block_size; ++k) block[k] = 'y';
      }
      SCOPED_TRACE(::testing::Message() << gc.name << " iteration " << iter);
      const reference::Split want = reference::SplitModel(block, ModelGeometry(g));
      // Exactly the block on the heap: a read past it is an overrun.
      std::unique_ptr<unsigned char[]> heap(new unsigned char[g.block_size]);
      std::memcpy(heap.get(), block.data(), g.block_size);
      Portion portions[kWorkers];
      uint32_t carry = 0;
      const bool got = SplitBlock(g, heap.get(), &carry, portions);
      ASSERT_EQ(got, want.failure == reference::Split::kNone) << "model failure " << want.failure;
      ++fail[want.failure];
      if (!got) continue;
      ++ok;
      ASSERT_EQ(carry, want.carry);
      for (int p = 0; p < kWorkers; ++p) {
        ASSERT_EQ(portions[p].first, want.first[p]) << "portion " << p;
        ASSERT_EQ(portions[p].last, want.last[p]) << "portion " << p;
      }
    }
  }
  // Every outcome is reached.
  EXPECT_GT(ok, 1000u);
  EXPECT_GT(fail[reference::Split::kNoLineFeed], 10u);
  EXPECT_GT(fail[reference::Split::kNoLineFeedInWindow], 500u);
  EXPECT_GT(fail[reference::Split::kLastPortionEmpty], 10u);
}

TEST(BlockLoopTest, LoopLeavesCarryOverAndRestForTheSerialScan) {
  const BlockGeometry g{4096, 256, 299};
  Rng rng(5);
  for (int iter = 0; iter < 300; ++iter) {
    std::string data = GenerateInput(rng, g, 0);
    if (data.size() < g.block_size) continue;
    SCOPED_TRACE(::testing::Message() << "iteration " << iter << ", " << data.size() << " bytes");
    const reference::Blocks blocks = reference::BlockLayout(data, ModelGeometry(g));
    ASSERT_FALSE(blocks.failed);
    RunSettings st;
    ASSERT_EQ(PreparePattern("ab", nullptr, st), PatternCheck::kOk);
    st.input_name = "in.txt";
    st.dump = std::tmpfile();
    FILE* progress = std::tmpfile();
    FILE* in = OpenBytes(data);
    std::unique_ptr<unsigned char[]> master(new unsigned char[g.block_size]);
    WorkerCounters counters[kWorkers];
    const std::unique_ptr<ScanPlan> plan(new ScanPlan());
    PrepareScanPlan(st, plan.get());
    const BlockLoopEnd end = RunBlockLoop(g, in, data.size(), master.get(), nullptr, *plan,
                                          Workers(), counters, ClockNow(), progress);
    EXPECT_EQ(end.status, InputEnd::kDone);
    EXPECT_EQ(end.blocks, blocks.starts.size());
    // The carry-over is the block's unfinished last line, now at the start
    // of the Master-Buffer; the rest is what the block loop did not read.
    const uint64_t last_read = blocks.starts.back() + g.block_size;
    EXPECT_EQ(end.unread, data.size() - last_read);
    EXPECT_EQ(end.carry, last_read - blocks.serial_start);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(master.get()), end.carry),
              data.substr(blocks.serial_start, end.carry));
    // Not enough left to fill the block behind the carry-over.
    EXPECT_LT(end.unread, g.block_size - end.carry);
    std::fclose(in);
    std::fclose(progress);
    std::fclose(st.dump);
  }
}

TEST(BlockLoopTest, ShortReadIsReportedWithTheRecordsOfWholeBlocks) {
  // A file that is shorter than its measured size: the loop or the final
  // read comes up short, and the records of the blocks scanned stay.
  const BlockGeometry g{4096, 256, 299};
  Rng rng(9);
  for (int iter = 0; iter < 60; ++iter) {
    const std::string data = GenerateInput(rng, g, 0);
    const reference::Blocks blocks = reference::BlockLayout(data, ModelGeometry(g));
    if (blocks.failed) continue;
    const uint64_t claimed = data.size() + rng.Uniform(1, 3 * g.block_size);
    SCOPED_TRACE(::testing::Message()
                 << "iteration " << iter << ", " << data.size() << " bytes claimed as " << claimed);
    const reference::Query q{reference::Regime::kExact, "ab"};
    const LoopRun run = RunInput(g, q, data, claimed);
    EXPECT_EQ(run.end, InputEnd::kShortRead);
    // The blocks the real bytes fill are scanned; the read after them comes
    // up short, before any progress line of its own, and nothing more is
    // scanned.
    EXPECT_EQ(run.dump,
              reference::Reference(q, data, ModelGeometry(g)).DumpBefore(blocks.serial_start));
    EXPECT_TRUE(IsProgress(run.progress, blocks.starts.size()));
  }
}

}  // namespace
}  // namespace brisalma
