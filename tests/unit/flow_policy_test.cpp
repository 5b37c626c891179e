// The block flow as a program other than the dump drives it: a line work
// that writes every line it is given with its file offset, blocks kept
// whenever they hold an LF, a NUL that ends the flow before its block, and
// a quit that the line work sets.  Held against a model of the blocks'
// layout, on teams of every size over small geometries.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine/block_flow.h"
#include "random_util.h"
#include "scan/team.h"

namespace brisalma {
namespace {

using brisalma_test::Rng;

constexpr int kTeams[] = {1, 2, 3, 7, 16};
const BlockGeometry kFlowGeometries[] = {
    {4096, 256, 299, 97},
    {2048, 128, 128, 1},
    {4173, 256, 400, 300},
};

// Each line as "offset:bytes" (its LF, or none for a last line without
// one, included), so that a line given twice, lost, cut elsewhere or
// placed at the wrong offset shows.
struct Echo {
  std::atomic<bool>* quit = nullptr;  // set at a line that starts with "Q"
  int copies = 1;                     // each line written this many times
};

void EchoLines(void* context, const unsigned char* buf, uint64_t base, uint32_t first,
               uint32_t last, int, OrderedOutput* out, uint32_t slot, WorkerCounters* counted) {
  const Echo& e = *static_cast<const Echo*>(context);
  uint32_t at = first;
  while (at <= last) {
    uint32_t end = at;
    while (end < last && buf[end] != '\n') ++end;
    const std::string line = std::to_string(base + at) + ":" +
                             std::string(reinterpret_cast<const char*>(buf) + at, end + 1 - at);
    for (int c = 0; c < e.copies; ++c) out->Write(slot, line.data(), line.size());
    if (e.quit != nullptr && buf[at] == 'Q') e.quit->store(true);
    ++counted->total;
    at = end + 1;
  }
}

void Collect(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

// What the flow should hand over: the blocks laid out as the flow reads
// them (each starts after the last LF of the one before; the rest, shorter
// than a block, is the last part), up to the first full block without an
// LF or, watching for NULs, holding one.
struct Model {
  std::string echo;
  uint64_t handed_to = 0;
  bool too_long = false;
  bool binary = false;
};

std::string EchoOf(const std::string& data, uint64_t from, uint64_t to) {
  std::string out;
  while (from < to) {
    uint64_t end = data.find('\n', from);
    if (end == std::string::npos || end >= to) end = to - 1;
    out += std::to_string(from) + ":" + data.substr(from, end + 1 - from);
    from = end + 1;
  }
  return out;
}

Model Expect(const std::string& data, const BlockGeometry& g, bool watch_nul, uint32_t unit = 0) {
  Model m;
  uint64_t base = 0;
  while (base < data.size()) {
    const uint64_t len = data.size() - base < g.block_size ? data.size() - base : g.block_size;
    const std::string block = data.substr(base, len);
    // The bytes a NUL in which makes a line of the block binary: the
    // block's own, and up to the end of the unit of its last LF.
    uint64_t watched = len;
    const size_t last_lf = block.rfind('\n');
    if (unit != 0 && len == g.block_size && last_lf != std::string::npos) {
      const uint64_t end = ((base + last_lf) / unit + 1) * unit;
      if (end > base + watched) watched = std::min<uint64_t>(end, data.size()) - base;
    }
    if (watch_nul && data.substr(base, watched).find('\0') != std::string::npos) {
      m.binary = true;
      break;
    }
    if (len < g.block_size) {  // the last part: every byte of it
      m.echo += EchoOf(data, base, data.size());
      base = data.size();
      break;
    }
    const size_t lf = block.rfind('\n');
    if (lf == std::string::npos) {
      m.too_long = true;
      break;
    }
    m.echo += EchoOf(data, base, base + lf + 1);
    base += lf + 1;
  }
  m.handed_to = base;
  return m;
}

// Lines mostly short, now and then one longer than a block; NULs where
// asked for.
std::string Generate(Rng& rng, const BlockGeometry& g, bool nuls, bool long_lines) {
  std::string s;
  const uint32_t size = rng.Uniform(1, 7 * g.block_size);
  while (s.size() < size) {
    const uint32_t len = long_lines && rng.OneIn(60) ? rng.Uniform(g.block_size, 2 * g.block_size)
                                                     : rng.Uniform(0, 90);
    for (uint32_t k = 0; k < len; ++k) s += static_cast<char>('a' + rng.Uniform(0, 25));
    if (nuls && rng.OneIn(300)) s.back() = '\0';
    s += '\n';
  }
  s.resize(size);
  return s;
}

struct FlowRun {
  BlockFlow::End end;
  std::string echo;
};

FlowRun RunFlow(Team& team, const BlockGeometry& g, const std::string& data,
                const FlowPolicy& policy, Echo* echo) {
  FlowRun run{};
  FILE* f = std::tmpfile();
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fflush(f) != 0) {
    ADD_FAILURE() << "no scratch file";
    return run;
  }
  std::unique_ptr<unsigned char[]> master(new unsigned char[g.block_size]);
  WorkerCounters counters[kWorkers];
  WorkerCounters serial;
  BlockFlow flow(g, &team, fileno(f), master.get(), LineWork{EchoLines, echo}, Collect, &run.echo,
                 policy);
  run.end =
      flow.Run(BlockFlow::Start{0, 0, data.size(), 0}, data.size(), counters, &serial, BlockTell());
  std::fclose(f);
  return run;
}

TEST(FlowPolicyTest, EveryBlockWithALineFeedIsHandedOverWholeAndInOrder) {
  Rng rng(4242);
  uint64_t too_long = 0, binary = 0, whole = 0;
  for (const int size : kTeams) {
    Team team(size);
    for (const BlockGeometry& g : kFlowGeometries) {
      for (int iter = 0; iter < 60; ++iter) {
        const bool watch = iter % 2 == 0;
        // A unit of 96 KiB, as brisalma-grep's, reaches past a block of 4 KiB;
        // one of 300 bytes ends in it or just past it.
        const uint32_t unit = iter % 6 == 0 ? 96 * 1024 : iter % 6 == 2 ? 300 : 0;
        const std::string data = Generate(rng, g, iter % 4 == 0, iter % 3 == 0);
        if (data.size() < 2 * BlockFlow::PieceFor(g, size)) continue;  // the flow's least
        SCOPED_TRACE(testing::Message()
                     << "team of " << size << ", block " << g.block_size << ", iteration " << iter
                     << ", " << data.size() << " bytes" << (watch ? ", NULs watched" : ""));
        FlowPolicy policy;
        policy.cut = FlowPolicy::Cut::kAnyLineFeed;
        policy.watch_nul = watch;
        policy.nul_unit = unit;
        Echo echo;
        const FlowRun run = RunFlow(team, g, data, policy, &echo);
        const Model want = Expect(data, g, watch, unit);
        ASSERT_EQ(run.echo, want.echo);
        ASSERT_EQ(run.end.handed_to, want.handed_to);
        ASSERT_EQ(run.end.binary, want.binary);
        ASSERT_EQ(run.end.status == InputEnd::kLineTooLong, want.too_long || want.binary);
        if (run.end.status == InputEnd::kDone) {
          ASSERT_EQ(run.end.unread, 0u);
        }
        too_long += want.too_long;
        binary += want.binary;
        whole += !want.too_long && !want.binary;
      }
    }
  }
  // Each way the flow ends is met, many times over.
  EXPECT_GT(too_long, 50u);
  EXPECT_GT(binary, 50u);
  EXPECT_GT(whole, 200u);
}

TEST(FlowPolicyTest, AQuitReadsNoBlockAfterTheOneInFlight) {
  // A line that starts with Q in the second block: the flow hands over a
  // prefix of the lines that holds it, and stops reading soon after.
  const BlockGeometry g{4096, 256, 299, 97};
  std::string data;
  while (data.size() < 40 * g.block_size) data += "abcdefgh\n";
  const uint64_t q = g.block_size + 100;
  data[data.find('\n', q) + 1] = 'Q';
  for (const int size : kTeams) {
    SCOPED_TRACE(testing::Message() << "team of " << size);
    Team team(size);
    std::atomic<bool> quit{false};
    FlowPolicy policy;
    policy.cut = FlowPolicy::Cut::kAnyLineFeed;
    policy.quit = &quit;
    Echo echo{&quit};
    const FlowRun run = RunFlow(team, g, data, policy, &echo);
    EXPECT_TRUE(quit.load());
    EXPECT_EQ(run.end.status, InputEnd::kDone);
    const std::string all = EchoOf(data, 0, data.size());
    // A prefix of the lines, cut at a block end, the Q line in it.
    EXPECT_EQ(all.compare(0, run.echo.size(), run.echo), 0);
    EXPECT_NE(run.echo.find(":Q"), std::string::npos);
    EXPECT_EQ(run.echo, EchoOf(data, 0, run.end.handed_to));
    // Blocks in flight when the quit came are finished; no more are read.
    EXPECT_LE(run.end.handed_to, 8u * g.block_size);
    EXPECT_GT(run.end.unread, 0u);
  }
}

}  // namespace
}  // namespace brisalma

namespace brisalma {
namespace {

TEST(FlowPolicyTest, ANulInAPieceNotedByAWaitingMemberEndsTheFlowToo) {
  // Output far denser than the slots and the block's small reserve: the
  // members of a block read ahead wait for their turn and note the pieces
  // nobody has read, which must find a NUL as a reader does.  The flow
  // goes on past dense blocks, as brisalma-grep's does.
  const BlockGeometry g{1 << 18, 1 << 14, 20000, 1 << 12, 4096};
  Rng rng(99);
  uint64_t checked = 0;
  for (const int size : {2, 7, 16}) {
    Team team(size);
    for (int iter = 0; iter < 6; ++iter) {
      std::string data;
      while (data.size() < 12 * g.block_size) {
        const uint32_t len = rng.Uniform(0, 60);
        for (uint32_t k = 0; k < len; ++k) data += static_cast<char>('a' + rng.Uniform(0, 25));
        data += '\n';
      }
      // The NUL somewhere in the last blocks, or none.
      if (iter % 3 != 2) data[rng.Uniform(6 * g.block_size, 11 * g.block_size)] = '\0';
      SCOPED_TRACE(testing::Message() << "team of " << size << ", iteration " << iter);
      FlowPolicy policy;
      policy.cut = FlowPolicy::Cut::kAnyLineFeed;
      policy.watch_nul = true;
      policy.dense_ends = false;
      Echo echo;
      echo.copies = 4;
      const FlowRun run = RunFlow(team, g, data, policy, &echo);
      const Model want = Expect(data, g, true);
      std::string copied;
      for (size_t at = 0; at < want.echo.size();) {
        size_t end = want.echo.find('\n', at);
        end = end == std::string::npos ? want.echo.size() : end + 1;
        for (int c = 0; c < echo.copies; ++c) copied.append(want.echo, at, end - at);
        at = end;
      }
      ASSERT_EQ(run.echo.size(), copied.size());
      ASSERT_TRUE(run.echo == copied);
      ASSERT_EQ(run.end.binary, want.binary);
      ASSERT_EQ(run.end.handed_to, want.handed_to);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 18u);
}

}  // namespace
}  // namespace brisalma
