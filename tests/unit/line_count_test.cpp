#include "match/line_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sizes.h"
#include "guard_pages.h"
#include "random_util.h"
#include "scan_util.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::GuardedBytes;
using brisalma_test::Rng;

std::vector<LineCountPath> Paths() {
  std::vector<LineCountPath> paths = {LineCountPath::kAuto, LineCountPath::kPortable};
  if (VectorIsaRuns(VectorIsa::kSse2)) paths.push_back(LineCountPath::kSse2);
  if (VectorIsaRuns(VectorIsa::kAvx2)) paths.push_back(LineCountPath::kAvx2);
  return paths;
}

LineCounts Count(LineCountPath path, const Bytes& s, uint32_t limit) {
  LineCounter counter;
  EXPECT_TRUE(LineCounterPrepare(limit, &counter, path));
  return CountLines(counter, s.data(), static_cast<uint32_t>(s.size()));
}

// Lines of chosen lengths, each ended by LF, some with a CR before the LF
// (counted in the length), the bytes in between from ALPHA (no LF).
Bytes Lines(Rng& rng, const std::vector<uint32_t>& lengths, const Bytes& alpha) {
  Bytes s;
  for (uint32_t len : lengths) {
    Bytes line = rng.String(len, alpha);
    if (len > 0 && rng.OneIn(3)) line.back() = '\r';
    s += line;
    s.push_back('\n');
  }
  return s;
}

TEST(LineCount, PrepareRefusesALimitOfZero) {
  LineCounter c;
  EXPECT_FALSE(LineCounterPrepare(0, &c));
  EXPECT_TRUE(LineCounterPrepare(1, &c));
}

TEST(LineCount, SmallStretches) {
  struct Case {
    const char* text;
    uint32_t limit;
    uint64_t lines, empty, long_lines;
  };
  const Case cases[] = {
      {"", 128, 0, 0, 0},
      {"\n", 128, 1, 1, 0},
      {"\n\n\n", 128, 3, 3, 0},
      {"a\n\nb\n", 128, 3, 1, 0},
      {"abc", 128, 0, 0, 0},  // an unfinished line is not counted
      {"abc\nde", 2, 1, 0, 1},
      {"ab\na\n", 2, 2, 0, 1},  // 2 bytes reach a limit of 2, 1 does
                                // not
      {"\r\n", 1, 1, 0, 1},     // the CR counts: a line of one byte
      {"\r\n", 2, 1, 0, 0},
  };
  for (LineCountPath path : Paths()) {
    for (const Case& c : cases) {
      const LineCounts got = Count(path, B(c.text), c.limit);
      EXPECT_EQ(got.lines, c.lines) << c.text;
      EXPECT_EQ(got.empty, c.empty) << c.text;
      EXPECT_EQ(got.long_lines, c.long_lines) << c.text;
    }
  }
}

// Every path against the plain count, line lengths at and around the walk's
// two limits and the 64-byte rounds, empty lines across round borders, NUL,
// CR and high bytes in the lines, unfinished last lines.
TEST(LineCount, PathsMatchThePlainCountOnRandomStretches) {
  Rng rng(8086);
  const std::vector<uint32_t> limits = {1, 2, 63, 64, 65, 127, 128, 129, 21170};
  const Bytes alpha = {'a', 'Z', 0x00, '\r', 0x80, 0xFF, ' '};
  for (int iter = 0; iter < 3000; ++iter) {
    const uint32_t limit = rng.Pick(limits);
    std::vector<uint32_t> lengths;
    for (int k = rng.Uniform(0, 40); k > 0; --k) {
      switch (rng.Uniform(0, 3)) {
        case 0:
          lengths.push_back(0);
          break;
        case 1:
          lengths.push_back(limit - 1 + rng.Uniform(0, 2));
          break;
        case 2:
          lengths.push_back(rng.Uniform(60, 70));
          break;
        default:
          lengths.push_back(rng.Uniform(0, 200));
          break;
      }
    }
    Bytes s = Lines(rng, lengths, alpha);
    if (rng.OneIn(3)) s += rng.String(rng.Uniform(1, 100), alpha);
    // Start anywhere in a longer buffer: the loads are not aligned.
    const Bytes padded = Bytes(rng.Uniform(0, 63), 'x') + s;
    const Bytes view = padded.substr(padded.size() - s.size());
    const LineCounts want = CountLinesPlain(view.data(), uint32_t(view.size()), limit);
    for (LineCountPath path : Paths()) {
      const LineCounts got = Count(path, view, limit);
      ASSERT_EQ(got.lines, want.lines) << "iter " << iter;
      ASSERT_EQ(got.empty, want.empty) << "iter " << iter;
      ASSERT_EQ(got.long_lines, want.long_lines) << "iter " << iter << " limit " << limit;
    }
  }
}

// Lines just below, at and above the limit, starting at every offset of a
// 64-byte round: where a long line ends is found differently below 64,
// from 64 to 127 and from 128 on.
TEST(LineCount, LinesAroundTheLimitAtEveryAlignment) {
  for (uint32_t limit : {63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
    for (uint32_t offset = 0; offset < 64; ++offset) {
      for (uint32_t len = limit - 2; len <= limit + 1; ++len) {
        Bytes s = Bytes(offset, 'x') + B("\n") + Bytes(len, 'y') + B("\n\n") + Bytes(len, 'z');
        s += B("\n");
        const LineCounts want = CountLinesPlain(s.data(), uint32_t(s.size()), limit);
        for (LineCountPath path : Paths()) {
          const LineCounts got = Count(path, s, limit);
          ASSERT_EQ(got.long_lines, want.long_lines)
              << "limit " << limit << " offset " << offset << " len " << len;
          ASSERT_EQ(got.empty, want.empty);
        }
      }
    }
  }
}

// The per-line walk itself is the oracle of what the scanner will skip: its
// total and checked counters over a range equal the counts of that range.
TEST(LineCount, CountsWhatTheWalkCounts) {
  Rng rng(6502);
  testing_util::ScanHarness scan("~~~~~~~~~~~~");  // a wildcards pattern that rarely matches
  const Bytes alpha = {'a', 'b', 0x00, '\r', 0xE9, '1'};
  for (int32_t limit : {kTwoArgLineCopyLimit, kFuzzyLineCopyLimit}) {
    RunSettings st = scan.settings();
    st.line_copy_limit = limit;
    for (int iter = 0; iter < 40; ++iter) {
      std::vector<uint32_t> lengths;
      for (int k = rng.Uniform(1, 60); k > 0; --k) {
        const uint32_t near = static_cast<uint32_t>(limit) - 2 + rng.Uniform(0, 3);
        lengths.push_back(rng.OneIn(4) ? 0 : rng.OneIn(5) ? near : rng.Uniform(1, 150));
      }
      const Bytes s = Lines(rng, lengths, alpha);
      const WorkerCounters before = scan.counters();
      scan.ScanWith(st, std::string(s.begin(), s.end()), 0, static_cast<uint32_t>(s.size() - 1));
      const uint64_t total = scan.counters().total - before.total;
      const uint64_t checked = scan.counters().checked - before.checked;
      for (LineCountPath path : Paths()) {
        const LineCounts got = Count(path, s, static_cast<uint32_t>(limit));
        ASSERT_EQ(got.lines, total) << "limit " << limit;
        ASSERT_EQ(got.checked(), checked) << "limit " << limit;
      }
    }
  }
}

TEST(LineCount, ReadsNothingOutsideTheStretch) {
  GuardedBytes area(1024);
  ASSERT_TRUE(area.ok());
  Rng rng(1);
  for (LineCountPath path : Paths()) {
    for (uint32_t len = 0; len <= 1024; len += (len < 200 ? 1 : 37)) {
      const Bytes s = rng.String(len, B("a\n\r"));
      const LineCounts want = CountLinesPlain(s.data(), len, 64);
      LineCounter counter;
      ASSERT_TRUE(LineCounterPrepare(64, &counter, path));
      for (bool at_end : {true, false}) {
        const unsigned char* p = at_end ? area.AtEnd(s) : area.AtStart(s);
        const LineCounts got = CountLines(counter, p, len);
        ASSERT_EQ(got.lines, want.lines);
        ASSERT_EQ(got.empty, want.empty);
        ASSERT_EQ(got.long_lines, want.long_lines);
      }
    }
  }
}

}  // namespace
}  // namespace brisalma
