// The run's team of threads, and the block loop on teams of every size: the
// records, their order within each portion and in the last part, and the
// counters are those of the serial scan.

#include "scan/team.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/block.h"
#include "driver/engine/block_flow.h"
#include "driver/pattern.h"
#include "driver/report.h"
#include "random_util.h"
#include "reference/run_model.h"
#include "scan/pass.h"
#include "scan/plan.h"
#include "scan/scanner.h"
#include "scan_util.h"

namespace brisalma {
namespace {

using brisalma_test::Rng;

const int kTeamSizes[] = {1, 2, 7, 15, 32};

// ---------------------------------------------------------------- team

struct CountJob {
  uint64_t input = 0;  // written by the caller before each Run
  struct alignas(64) Slot {
    uint64_t runs = 0;
    uint64_t sum = 0;
  } slots[64];
  std::atomic<uint32_t> next{0};
  uint32_t pieces = 0;
  std::vector<int> owner;  // the member that took each piece
};

void Count(void* context, int member) {
  CountJob& job = *static_cast<CountJob*>(context);
  ++job.slots[member].runs;
  job.slots[member].sum += job.input;
  for (;;) {
    const uint32_t k = job.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.pieces) return;
    job.owner[k] = member;  // plain writes: the caller reads them after Run
  }
}

TEST(TeamTest, EveryMemberRunsEveryJobOnceAndThePiecesOnce) {
  for (const int size : kTeamSizes) {
    SCOPED_TRACE(testing::Message() << "team of " << size);
    Team team(size);
    EXPECT_EQ(team.size(), size);
    CountJob job;
    uint64_t want_sum = 0;
    constexpr int kRuns = 300;
    for (int run = 0; run < kRuns; ++run) {
      // Now and then a pause long enough for the members to fall asleep.
      if (run % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      job.input = static_cast<uint64_t>(run) * 7 + 1;
      want_sum += job.input;
      job.pieces = static_cast<uint32_t>(run % 40);
      job.owner.assign(job.pieces, -1);
      job.next.store(0, std::memory_order_relaxed);
      team.Run(Count, &job);
      for (uint32_t k = 0; k < job.pieces; ++k) {
        ASSERT_GE(job.owner[k], 0) << "piece " << k << " of run " << run;
        ASSERT_LT(job.owner[k], team.size());
      }
    }
    EXPECT_EQ(team.size(), size);  // every thread could be created here
    for (int m = 0; m < team.size(); ++m) {
      EXPECT_EQ(job.slots[m].runs, static_cast<uint64_t>(kRuns)) << "member " << m;
      EXPECT_EQ(job.slots[m].sum, want_sum) << "member " << m;
    }
  }
}

// ------------------------------------------------------------ ordered pass

// The dump STREAM's bytes so far.
std::string ReadAll(FILE* stream);

TEST(OrderedPassTest, CutAndScannedOnATeamGivesTheSerialDump) {
  // Many records per portion, more than a queue holds, and records larger
  // than a whole queue (an input name of 70,000 bytes): the hand-over keeps
  // file order whatever the team size.
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  for (const size_t name_len : {size_t{6}, size_t{70000}}) {
    const std::string name(name_len, 'n');
    // Lines of about 10 KB with the long name: each portion still holds
    // several records.
    const std::string pad(name_len > 1000 ? 10000 : 0, 'p');
    std::string data;
    for (int k = 0; k < (name_len > 1000 ? 600 : 30000); ++k)
      data +=
          (k % 3 ? "heavy metal " : "light ") + pad + std::to_string(k) + (k % 7 ? "\n" : "\r\n");
    for (const char* pattern : {"metal", "*metal*"}) {
      RunSettings st;
      ASSERT_EQ(PreparePattern(pattern, nullptr, st), PatternCheck::kOk);
      st.input_name = name.c_str();
      st.dump = std::tmpfile();
      ASSERT_NE(st.dump, nullptr);
      PrepareScanPlan(st, plan.get());
      WorkerCounters serial;
      Scan(*plan, reinterpret_cast<const unsigned char*>(data.data()), 0,
           static_cast<uint32_t>(data.size() - 1), workers[0], serial);
      const std::string want = ReadAll(st.dump);
      ASSERT_EQ(serial.dumped, name_len > 1000 ? 400u : 20000u);
      std::fclose(st.dump);
      for (const int size : kTeamSizes) {
        SCOPED_TRACE(testing::Message()
                     << pattern << ", name of " << name_len << ", team of " << size);
        Team team(size);
        st.dump = std::tmpfile();
        ASSERT_NE(st.dump, nullptr);
        PrepareScanPlan(st, plan.get());
        Portion portions[kWorkers];
        const int count = CutAtLineFeeds(reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<uint32_t>(data.size()), 4096, portions);
        ASSERT_EQ(count, kWorkers);
        OrderedOutput ordered(
            kWorkers, kRecordQueueSize,
            [](void* dump, const char* bytes, size_t n) {
              std::fwrite(bytes, 1, n, static_cast<FILE*>(dump));
            },
            st.dump);
        WorkerCounters counters[kWorkers];
        OrderedPass(&team, *plan, reinterpret_cast<const unsigned char*>(data.data()), portions,
                    count, workers.get(), counters, &ordered);
        uint64_t dumped = 0, total = 0;
        for (const WorkerCounters& c : counters) {
          dumped += c.dumped;
          total += c.total;
        }
        EXPECT_EQ(dumped, serial.dumped);
        EXPECT_EQ(total, serial.total);
        EXPECT_TRUE(ReadAll(st.dump) == want) << "the dump differs from the serial scan's";
        std::fclose(st.dump);
      }
    }
  }
}

// ------------------------------------------------------- block loop on teams

// Small blocks, so that a few kilobytes reach many blocks, and a small
// portion minimum, so that the last part goes to the team as well.
const BlockGeometry kGeometries[] = {
    {4096, 256, 299, 97},
    {2048, 128, 128, 1},
    {4173, 256, 400, 300},
    // After a block of many records the next is read, then split and scanned
    // by portions: with a low bar the runs go back and forth between the two.
    {4096, 256, 299, 97, 40},
};

reference::Geometry ModelGeometry(const BlockGeometry& g) {
  return reference::Geometry{g.block_size, g.portion_stride, g.boundary_window};
}

// SIZE bytes of short lines with hits in every regime, now and then one
// about a portion long (unless not LONG_LINES); NUL, CR and high bytes among
// them.  With TAGGED, every line starts with its own number, so that every
// record is told apart by its text.
std::string GenerateInput(Rng& rng, const BlockGeometry& g, bool tagged, uint32_t size,
                          bool long_lines = true) {
  static const char kAlphabet[] = "abcAB c\r";
  std::string s;
  for (uint32_t line = 0; s.size() < size; ++line) {
    if (tagged) s += std::to_string(line) + ":";
    const uint32_t len = rng.OneIn(250) && long_lines
                             ? rng.Uniform(g.portion_stride / 2, g.portion_stride * 2)
                             : rng.Uniform(0, 30);
    for (uint32_t k = 0; k < len; ++k) {
      char c = kAlphabet[rng.Uniform(0, sizeof kAlphabet - 2)];
      if (rng.OneIn(300)) c = static_cast<char>(rng.OneIn(2) ? 0 : 0xE9);
      s += c;
    }
    s += '\n';
  }
  s.resize(size);
  return s;
}

// Up to five blocks of them.
std::string GenerateInput(Rng& rng, const BlockGeometry& g, bool tagged) {
  return GenerateInput(rng, g, tagged, rng.Uniform(1, 5 * g.block_size));
}

// A real file, so that the team reads it with preads.  With AT, the file
// holds DATA from offset AT on behind a hole, and the stream is there.
FILE* FileWith(const std::string& data, uint64_t at = 0) {
  FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (at == 0) {
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fflush(f);
    std::rewind(f);
    return f;
  }
  struct stat info;
  if (pwrite(fileno(f), data.data(), data.size(), static_cast<off_t>(at)) !=
          static_cast<ssize_t>(data.size()) ||
      fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || fstat(fileno(f), &info) != 0) {
    std::fclose(f);
    return nullptr;
  }
  // Nothing but DATA takes room on the disk: the rest is a hole.
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), at + data.size());
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, data.size() + (uint64_t{1} << 20));
  return f;
}

std::string ReadAll(FILE* f) {
  std::fflush(f);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = pread(fileno(f), buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The records of DUMP from *AT on, one per "\r\n", as many as WANT holds;
// moves *AT past them.
std::vector<std::string> TakeRecords(const std::string& dump, size_t* at, size_t want) {
  std::vector<std::string> out;
  while (out.size() < want && *at < dump.size()) {
    const size_t end = dump.find("\r\n", *at);
    if (end == std::string::npos) break;
    out.push_back(dump.substr(*at, end + 2 - *at));
    *at = end + 2;
  }
  return out;
}

// Whether GOT (one block's records as written) holds the records of the
// LFs in [FROM, TO) and, where every record is told apart by its text,
// each portion's records in their order.  PORTION_OF gives a record's
// portion from its LF.
template <typename PortionOf>
testing::AssertionResult BlockRecordsInOrder(const std::vector<std::string>& got,
                                             const reference::Expected& exp, uint64_t from,
                                             uint64_t to, bool unique, PortionOf portion_of) {
  std::vector<std::string> want;
  std::map<std::string, uint64_t> lf_of;
  for (const auto& r : exp.records)
    if (r.lf >= from && r.lf < to) {
      want.push_back(r.text);
      lf_of[r.text] = r.lf;
    }
  std::vector<std::string> sorted_got = got, sorted_want = want;
  std::sort(sorted_got.begin(), sorted_got.end());
  std::sort(sorted_want.begin(), sorted_want.end());
  if (sorted_got != sorted_want)
    return testing::AssertionFailure() << got.size() << " records, " << want.size() << " expected";
  if (!unique) return testing::AssertionSuccess();
  std::map<int, uint64_t> last_lf;
  for (const std::string& r : got) {
    const uint64_t lf = lf_of[r];
    const int p = portion_of(lf);
    if (last_lf.count(p) != 0 && last_lf[p] > lf)
      return testing::AssertionFailure() << "portion " << p << ": " << r << " out of order";
    last_lf[p] = lf;
  }
  return testing::AssertionSuccess();
}

// What one run of the block loop on a team left.
struct TeamRun {
  InputEnd end = InputEnd::kReadError;
  std::string dump;
  WorkerCounters sum;  // every portion's and the serial counters
};

// Runs ScanInput over DATA, promised to be CLAIMED bytes, with geometry G
// and query Q on TEAM, read from a real file as the program reads one
// (from offset AT of it on).  STREAM: ScanStream instead, which reads it as
// an input of unknown size.
TeamRun RunOnTeam(Team& team, const BlockGeometry& g, const reference::Query& q,
                  const std::string& data, uint64_t claimed, WorkerState* workers, ScanPlan* plan,
                  bool stream = false, uint64_t at = 0) {
  TeamRun run;
  RunSettings st = testing_util::QuerySettings(q);
  st.dump = std::tmpfile();
  FILE* progress = std::tmpfile();
  FILE* in = FileWith(data, at);
  if (st.dump == nullptr || progress == nullptr || in == nullptr) {
    ADD_FAILURE() << "no scratch file";
    return run;
  }
  PrepareScanPlan(st, plan);
  std::unique_ptr<unsigned char[]> master(new unsigned char[g.block_size]);
  WorkerCounters counters[kWorkers];
  WorkerCounters serial;
  uint64_t bytes_read = 0;
  run.end = stream ? ScanStream(g, in, master.get(), &team, *plan, workers, counters, &serial,
                                ClockNow(), progress, &bytes_read)
                   : ScanInput(g, in, claimed, master.get(), &team, *plan, workers, counters,
                               &serial, ClockNow(), progress);
  run.dump = ReadAll(st.dump);
  std::fclose(in);
  std::fclose(progress);
  std::fclose(st.dump);
  run.sum = serial;
  for (const WorkerCounters& c : counters) run.sum += c;
  return run;
}

// Whether RUN, a complete run over DATA read in blocks of MG (laid out as
// BLOCKS), counted and dumped what the model EXP holds: block by block,
// every block before the next, its records, each portion's in their order
// where TAGGED tells them apart; then the last part's in file order.
testing::AssertionResult LikeTheSerialScan(const TeamRun& run, const reference::Expected& exp,
                                           const std::string& data, const reference::Geometry& mg,
                                           const reference::Blocks& blocks, bool tagged) {
  if (run.sum.total != exp.total || run.sum.checked != exp.checked || run.sum.dumped != exp.dumped)
    return testing::AssertionFailure() << "counted " << run.sum.total << "/" << run.sum.checked
                                       << "/" << run.sum.dumped << " (total/checked/dumped), want "
                                       << exp.total << "/" << exp.checked << "/" << exp.dumped;
  auto count = [&exp](uint64_t from, uint64_t to) {
    size_t n = 0;
    for (const auto& r : exp.records) n += r.lf >= from && r.lf < to;
    return n;
  };
  size_t at = 0;
  for (uint64_t start : blocks.starts) {
    const reference::Split s =
        reference::SplitModel(std::string_view(data).substr(start, mg.block), mg);
    const uint64_t block_end = start + s.last[reference::kPortions - 1] + 1;
    auto portion_of = [&](uint64_t lf) {
      int p = 0;
      while (p + 1 < reference::kPortions && lf > start + s.last[p]) ++p;
      return p;
    };
    const std::vector<std::string> got = TakeRecords(run.dump, &at, count(start, block_end));
    testing::AssertionResult ok =
        BlockRecordsInOrder(got, exp, start, block_end, tagged, portion_of);
    if (!ok) return ok << " in the block at " << start;
  }
  std::string last_part;
  for (const auto& r : exp.records)
    if (r.lf >= blocks.serial_start) last_part += r.text;
  if (run.dump.substr(at) != last_part)
    return testing::AssertionFailure()
           << "the last part from " << blocks.serial_start
           << " differs: " << testing::PrintToString(run.dump.substr(at)) << ", want "
           << testing::PrintToString(last_part);
  return testing::AssertionSuccess();
}

TEST(TeamBlockLoopTest, ShortReadOfAnyPieceIsReported) {
  // A file shorter than its promised size: whichever member's pread comes
  // up short, in a full block or in the last part, the run learns of it.
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  // Several blocks and a last part, or a file smaller than one block.
  std::string datas[2];
  while (datas[0].size() < 3 * kGeometries[0].block_size + 1000) datas[0] += "ab cd ef\n";
  datas[1] = datas[0].substr(0, kGeometries[0].block_size / 2 + 5);
  for (const int size : kTeamSizes) {
    Team team(size);
    for (const std::string& data : datas)
      for (const uint64_t missing : {uint64_t{1}, uint64_t{900}, uint64_t{2000}, uint64_t{5000}})
        for (const BlockGeometry& g : {kGeometries[0], kGeometries[3]}) {
          SCOPED_TRACE(testing::Message()
                       << "team of " << size << ", " << data.size() << " bytes, " << missing
                       << " missing" << (g.dense_output < kDenseBlockOutput ? ", dense" : ""));
          const reference::Query q{reference::Regime::kExact, "ab"};
          const TeamRun run =
              RunOnTeam(team, g, q, data, data.size() + missing, workers.get(), plan.get());
          EXPECT_EQ(run.end, InputEnd::kShortRead);
          // What the team found in the stretch that came up short stays out of
          // the dump, though it was scanned before the short read was known.
          EXPECT_EQ(run.dump,
                    reference::Reference(q, data, ModelGeometry(g))
                        .DumpBefore(reference::BlockLayout(data, ModelGeometry(g)).serial_start));
        }
  }
}

TEST(TeamBlockLoopTest, AnyTeamSizeGivesTheSerialRecordsAndCounters) {
  const reference::Query queries[] = {
      {reference::Regime::kExact, "ab"},
      {reference::Regime::kWildcards, "*a#b*"},
      {reference::Regime::kFuzzy, "abc", 1},
  };
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  Rng rng(1512);
  uint64_t multi_block = 0, team_last_parts = 0;
  for (const int size : kTeamSizes) {
    Team team(size);
    for (const BlockGeometry& g : kGeometries) {
      const reference::Geometry mg = ModelGeometry(g);
      for (int iter = 0; iter < 40; ++iter) {
        reference::Query q = queries[iter % 3];
        const bool tagged = q.regime != reference::Regime::kFuzzy;
        const std::string data = GenerateInput(rng, g, tagged);
        reference::Expected exp = reference::Reference(q, data, mg);
        if (exp.stopped) {  // a 127-byte line would end the test process
          q = queries[1];
          exp = reference::Reference(q, data, mg);
        }
        const reference::Blocks blocks = reference::BlockLayout(data, mg);
        if (blocks.failed) continue;
        SCOPED_TRACE(testing::Message()
                     << "team of " << size << ", block " << g.block_size << ", iteration " << iter
                     << " " << q.Name() << ", " << data.size() << " bytes");
        const TeamRun run = RunOnTeam(team, g, q, data, data.size(), workers.get(), plan.get());
        ASSERT_EQ(run.end, InputEnd::kDone);
        ASSERT_TRUE(LikeTheSerialScan(run, exp, data, mg, blocks, tagged));
        multi_block += blocks.starts.size() > 1;
        // A last part of two minimum portions or more goes to the team.
        team_last_parts += size > 1 && data.size() - blocks.serial_start >= 2u * g.piece_min;
      }
    }
  }
  EXPECT_GT(multi_block, 200u);
  EXPECT_GT(team_last_parts, 100u);
}

TEST(TeamBlockLoopTest, ReadsPast4GiBGiveTheSerialRecordsAndCounters) {
  // A file read from just below 4 GiB on: its block bases, piece offsets,
  // the carry-over's place and what is left to read pass 32 bits within a
  // few blocks, and the team reuses each block's regions of the
  // Master-Buffer there.  The file is a hole up to the lines, so an offset
  // cut to 32 bits reads NULs near its start instead.  The 4 GiB mark falls
  // at the start of the reads, a byte in, on a piece border of the first
  // block, on the start of the second block, of the last part and anywhere.
  // With a long input name the records fill the pieces' slots while a block
  // is held, and the members that wait read the rest of it into the
  // Master-Buffer (its lines short, so that its larger blocks split).
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const reference::Query queries[] = {
      {reference::Regime::kExact, "ab"},
      {reference::Regime::kWildcards, "*a#b*"},
      {reference::Regime::kFuzzy, "abc", 1},
  };
  struct Setup {
    BlockGeometry g;
    size_t name_len;
  };
  const Setup setups[] = {{kGeometries[0], 6},
                          {kGeometries[1], 6},
                          {kGeometries[2], 6},
                          {kGeometries[3], 6},
                          {{65536, 4096, 4500, 2048}, 3000}};
  {
    FILE* probe = std::tmpfile();
    ASSERT_NE(probe, nullptr);
    const bool big = pwrite(fileno(probe), "\n", 1, static_cast<off_t>(k4GiB)) == 1;
    const int error = errno;
    std::fclose(probe);
    if (!big && error == EFBIG) GTEST_SKIP() << "the temporary directory holds no file past 4 GiB";
    ASSERT_TRUE(big) << std::strerror(error);
  }
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  Rng rng(4294);
  uint64_t runs = 0, blocks_past = 0, blocks_across = 0;
  for (const int size : kTeamSizes) {
    Team team(size);
    for (const Setup& setup : setups) {
      const BlockGeometry& g = setup.g;
      const reference::Geometry mg = ModelGeometry(g);
      const uint32_t piece = BlockFlow::PieceFor(g, size);
      for (int place = 0; place < 6; ++place) {
        reference::Query q = queries[place % 3];
        if (setup.name_len > 1000) q = {reference::Regime::kWildcards, "*abc*"};
        q.input = std::string(setup.name_len, 'n');
        const bool tagged = q.regime != reference::Regime::kFuzzy;
        // Enough blocks for each block's state and regions to be reused,
        // every one of them split.
        std::string data;
        reference::Blocks blocks;
        for (int tries = 0; tries == 0 || blocks.failed; ++tries) {
          ASSERT_LT(tries, 100) << "no input of whole blocks";
          data = GenerateInput(rng, g, tagged, rng.Uniform(5 * g.block_size, 8 * g.block_size),
                               setup.name_len < 1000);
          blocks = reference::BlockLayout(data, mg);
        }
        ASSERT_GE(blocks.starts.size(), 4u);
        reference::Expected exp = reference::Reference(q, data, mg);
        if (exp.stopped) {  // a 127-byte line would end the test process
          q = queries[1];
          exp = reference::Reference(q, data, mg);
        }
        const uint64_t marks[] = {0,
                                  1,
                                  g.block_size / piece / 2 * piece,
                                  blocks.starts[1],
                                  blocks.serial_start,
                                  rng.Uniform(0, static_cast<uint32_t>(data.size() - 1))};
        const uint64_t mark = marks[place];
        SCOPED_TRACE(testing::Message()
                     << "team of " << size << ", block " << g.block_size << " dense "
                     << g.dense_output << ", name of " << setup.name_len << ", " << q.Name() << ", "
                     << data.size() << " bytes, 4 GiB at byte " << mark);
        const TeamRun run = RunOnTeam(team, g, q, data, data.size(), workers.get(), plan.get(),
                                      false, k4GiB - mark);
        ASSERT_EQ(run.end, InputEnd::kDone);
        ASSERT_TRUE(LikeTheSerialScan(run, exp, data, mg, blocks, tagged));
        ++runs;
        for (const uint64_t start : blocks.starts) {
          blocks_past += start >= mark;
          blocks_across += start < mark && mark < start + g.block_size;
        }
      }
    }
  }
  // Most blocks lie wholly past 4 GiB, and many runs have one across it.
  EXPECT_EQ(runs, 150u);
  EXPECT_GT(blocks_past, 450u);
  EXPECT_GT(blocks_across, 100u);
}

// Sorted, so that dumps are compared as multisets of whole records, each
// ending in END.
std::vector<std::string> SortedRecords(const std::string& dump, const std::string& end = "\r\n") {
  std::vector<std::string> got;
  size_t at = 0;
  for (size_t e; (e = dump.find(end, at)) != std::string::npos; at = e + end.size())
    got.push_back(dump.substr(at, e + end.size() - at));
  EXPECT_EQ(at, dump.size()) << "a torn record at the end";
  std::sort(got.begin(), got.end());
  return got;
}

std::vector<std::string> SortedRecords(const std::vector<reference::Record>& records,
                                       uint64_t before) {
  std::vector<std::string> want;
  for (const auto& r : records)
    if (r.lf < before) want.push_back(r.text);
  std::sort(want.begin(), want.end());
  return want;
}

TEST(TeamBlockLoopTest, BlockThatCannotBeSplitKeepsItsRecordsOut) {
  // The team reads and scans each block at once, so it finds the records of
  // a block before it knows whether the block splits.  Those of a block that
  // does not must never reach the dump, also when they are so many that the
  // hand-over's slots fill long before the block is read (a long input name
  // and pieces of a few kilobytes).
  struct Setup {
    BlockGeometry g;
    size_t name_len;
  };
  const Setup setups[] = {{kGeometries[0], 6},
                          {kGeometries[1], 6},
                          {kGeometries[3], 6},
                          {{65536, 4096, 4500, 2048}, 3000},
                          {{65536, 4096, 4500, 2048}, 6}};
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  Rng rng(2112);
  uint64_t failed = 0, dense = 0;
  for (const int size : kTeamSizes) {
    Team team(size);
    for (const Setup& setup : setups) {
      const BlockGeometry& g = setup.g;
      for (int iter = 0; iter < 12; ++iter) {
        reference::Query q{reference::Regime::kWildcards, iter % 2 ? "*a*" : "*b#c*"};
        q.input = std::string(setup.name_len, 'n');
        const std::string data = GenerateInput(rng, g, true);
        const reference::Expected exp = reference::Reference(q, data, ModelGeometry(g));
        const reference::Blocks blocks = reference::BlockLayout(data, ModelGeometry(g));
        SCOPED_TRACE(testing::Message()
                     << "team of " << size << ", block " << g.block_size << ", iteration " << iter
                     << ", " << data.size() << " bytes");
        const TeamRun run = RunOnTeam(team, g, q, data, data.size(), workers.get(), plan.get());
        const uint64_t before = blocks.failed ? blocks.starts.back() : data.size();
        ASSERT_EQ(run.end, blocks.failed ? InputEnd::kLineTooLong : InputEnd::kDone);
        ASSERT_TRUE(SortedRecords(run.dump) == SortedRecords(exp.records, before));
        failed += blocks.failed;
        // Enough records in the failing block to fill a slot many times.
        if (blocks.failed && setup.name_len > 1000)
          dense += exp.records.size() - SortedRecords(exp.records, before).size() > 100;
      }
    }
  }
  EXPECT_GT(failed, 40u);
  EXPECT_GT(dense, 5u);
}

TEST(TeamBlockLoopTest, PiecesNotedByAWaitingMemberGiveTheSameRecords) {
  // Under dense output the members of a block read ahead fill their slots
  // and the block's reserve and wait, and one of them notes the pieces
  // nobody has read, a page at a time, for the split and the border lines;
  // whoever scans such a piece reads it again.  Pieces of many pages and
  // lines longer than a page, some longer than a piece, put the LFs the
  // notes look for anywhere in and across those pages.  Dense stretches and
  // sparse ones come by turns, so that the flow meets dense output again
  // and again, with a reserve of a few kilobytes or of a quarter block.
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  Rng rng(4096);
  // A long input name makes each record several times its line.
  reference::Query q{reference::Regime::kExact, "ab"};
  q.input = std::string(200, 'n');
  uint64_t dense_blocks = 0;
  for (const int64_t reserve : {int64_t{4096}, int64_t{1} << 18}) {
    const BlockGeometry g{1 << 20, 1 << 16, 70000, 1 << 14, reserve};
    const reference::Geometry mg = ModelGeometry(g);
    for (const int size : {2, 7, 15}) {
      Team team(size);
      for (int iter = 0; iter < 3; ++iter) {
        std::string data;
        for (uint32_t line = 0; data.size() < 6 * g.block_size; ++line) {
          // A stretch of about a third of a block: a record every line, or
          // one every few hundred.
          const bool dense = (data.size() / (g.block_size / 3)) % 2 == 0;
          data += std::to_string(line) + (dense || rng.OneIn(300) ? "ab" : "a b");
          const uint32_t len = rng.OneIn(3000) ? rng.Uniform(20000, 60000)
                               : rng.OneIn(60) ? rng.Uniform(3000, 9000)
                                               : rng.Uniform(0, 40);
          for (uint32_t k = 0; k < len; ++k) data += "cd e"[rng.Uniform(0, 3)];
          data += '\n';
        }
        const reference::Expected exp = reference::Reference(q, data, mg);
        const reference::Blocks blocks = reference::BlockLayout(data, mg);
        ASSERT_FALSE(blocks.failed);
        SCOPED_TRACE(testing::Message()
                     << "team of " << size << ", reserve " << reserve << ", iteration " << iter);
        const TeamRun run = RunOnTeam(team, g, q, data, data.size(), workers.get(), plan.get());
        ASSERT_EQ(run.end, InputEnd::kDone);
        ASSERT_TRUE(SortedRecords(run.dump) == SortedRecords(exp.records, data.size()));
        EXPECT_EQ(run.sum.total, exp.total);
        EXPECT_EQ(run.sum.dumped, exp.dumped);
        // Blocks of more records than bytes, far more than the reserve.
        for (size_t b = 0; b + 1 < blocks.starts.size(); ++b) {
          uint64_t bytes = 0;
          for (const auto& r : exp.records)
            if (r.lf >= blocks.starts[b] && r.lf < blocks.starts[b + 1]) bytes += r.text.size();
          dense_blocks += bytes > g.block_size;
        }
      }
    }
  }
  EXPECT_GT(dense_blocks, 20u);
}

// Lines drawn mostly from a few short ones, so that a pattern of several
// lines cut out of the text comes back many times, at every kind of cut;
// LF and CR LF ends, and the last line with or without its LF.
std::string RepetitiveInput(Rng& rng, const BlockGeometry& g) {
  static const char* const kLines[] = {"ab", "b", "", "ba", "abc", "\r", "a b"};
  const uint32_t size = rng.Uniform(1, 5 * g.block_size);
  std::string s;
  while (s.size() < size) {
    if (rng.OneIn(2)) {
      s += kLines[rng.Uniform(0, sizeof kLines / sizeof kLines[0] - 1)];
    } else {
      const uint32_t len = rng.OneIn(40) ? rng.Uniform(30, 90) : rng.Uniform(0, 12);
      for (uint32_t k = 0; k < len; ++k) s += "abc \r"[rng.Uniform(0, 4)];
    }
    s += rng.OneIn(4) ? "\r\n" : "\n";
  }
  s.resize(size);
  return s;
}

TEST(TeamBlockLoopTest, PatternsCutFromTheTextFindWhatTheModelFinds) {
  // A hit of a pattern that holds an LF runs across lines, and so across
  // every cut the team makes that is not a portion's end: pieces, halves and
  // the portions of the last part must each find exactly the hits that
  // start in them, on every road a block takes, whatever the team size.
  std::unique_ptr<WorkerState[]> workers(new WorkerState[kWorkers]);
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  Rng rng(19);
  uint64_t across = 0, queries = 0;
  // Every team size up to one member per worker state, and one with more
  // members than states.
  for (int size = 1; size <= kWorkers + 1; ++size) {
    Team team(size <= kWorkers ? size : 2 * kWorkers);
    for (const BlockGeometry& g : kGeometries) {
      const reference::Geometry mg = ModelGeometry(g);
      for (int iter = 0; iter < 12; ++iter) {
        const std::string data = RepetitiveInput(rng, g);
        reference::Query q{reference::Regime::kExact, PatternAcrossLines(rng, data)};
        // Now and then the other regimes, on the same kind of pattern: they
        // match line by line, and an LF in their pattern must change no cut.
        if (iter % 4 == 3) {
          if (rng.OneIn(2)) {
            q.regime = reference::Regime::kWildcards;
            q.pattern[rng.Uniform(0, static_cast<uint32_t>(q.pattern.size() - 1))] = '*';
          } else {
            q.regime = reference::Regime::kFuzzy;
            q.limit = static_cast<int32_t>(rng.Uniform(0, 2));
          }
        }
        const reference::Expected exp = reference::Reference(q, data, mg);
        const reference::Blocks blocks = reference::BlockLayout(data, mg);
        const uint64_t before = blocks.failed ? blocks.starts.back() : data.size();
        // The pattern in a record may hold CR LF itself.
        const std::string end = q.regime == reference::Regime::kFuzzy ? "\r\n" : " /in.txt/\r\n";
        ++queries;
        across += q.pattern.find('\n') != std::string::npos && !exp.records.empty();
        for (const bool stream : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "team of " << team.size() << ", block " << g.block_size << " dense "
                       << g.dense_output << ", iteration " << iter << " " << q.Name() << " '"
                       << testing::PrintToString(q.pattern) << "', " << data.size() << " bytes"
                       << (stream ? ", read to its end" : ", file"));
          const TeamRun run =
              RunOnTeam(team, g, q, data, data.size(), workers.get(), plan.get(), stream);
          ASSERT_EQ(run.end, blocks.failed ? InputEnd::kLineTooLong : InputEnd::kDone);
          // One thread scans the portions in file order; a team may hand
          // over a block's portions in any order.
          if (size == 1)
            ASSERT_EQ(run.dump, exp.DumpBefore(before));
          else
            ASSERT_TRUE(SortedRecords(run.dump, end) == SortedRecords(exp.records, before))
                << SortedRecords(run.dump, end).size() << " records, want "
                << SortedRecords(exp.records, before).size();
          if (blocks.failed) continue;
          ASSERT_EQ(run.sum.dumped, exp.dumped);
          ASSERT_EQ(run.sum.total, exp.total);
          ASSERT_EQ(run.sum.checked, exp.checked);
        }
      }
    }
  }
  // Most queries found hits across lines.
  EXPECT_GT(across * 2, queries);
}

}  // namespace
}  // namespace brisalma
