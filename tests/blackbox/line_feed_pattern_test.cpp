// Exact patterns that hold an LF: a hit runs across lines inside a portion
// (or inside the last part, which is searched whole), never out of it, and
// its xgram is the line where it starts.  Hits are planted at every kind of
// border a run has: the team's pieces and a portion's halves (which are cuts
// the search must look across), portion and block ends (which no hit may
// cross), the last part and its line without LF; and short random lines give
// hits across every cut wherever it falls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {
namespace {

constexpr uint64_t kStride = 0x70000;  // nominal distance between portion ends

// Short lines over "ab c", ended by LF or CR LF, until S is exactly END
// bytes long and ends with an LF.
void AppendShortLines(std::string& s, Rng& rng, uint64_t end) {
  while (s.size() + 16 < end) {
    const uint32_t len = rng.Below(10);
    for (uint32_t k = 0; k < len; ++k) s += "ab c"[rng.Below(4)];
    s += rng.Chance(4) ? "\r\n" : "\n";
  }
  s.append(end - s.size() - 1, 'a');
  s += '\n';
}

// Random lines, then the line "xQ" whose LF lands at file offset LF, then
// the line "Ry": a pattern across the two finds the one, unless a portion or
// a block ends at that LF.
void PlantAt(std::string& s, Rng& rng, uint64_t lf, std::vector<uint64_t>& planted) {
  AppendShortLines(s, rng, lf - 2);
  s += "xQ\nRy\n";
  planted.push_back(lf);
}

struct Layout {
  std::string data;
  std::vector<uint64_t> planted;  // the LF of each "xQ" line
  size_t across_borders = 0;      // how many of them end a portion or a block
};

// Two blocks, each ending with an LF on its last byte so that both start
// where the test aims: in each, an LF on every nominal portion end (so it
// ends its portion) and on every portion's middle (where the team cuts a
// portion in two), then a last part of 2.5 MB with a plant every 64 KB, and
// a last line without LF that a hit runs into.
Layout BuildLayout() {
  Rng rng(1919);
  Layout l;
  l.data.reserve(2 * kBlock + 2600000);
  for (uint64_t base : {uint64_t{0}, kBlock}) {
    for (uint64_t p = 1; p <= 16; ++p) {
      PlantAt(l.data, rng, base + (p - 1) * kStride + (kStride - 1) / 2, l.planted);
      PlantAt(l.data, rng, base + p * kStride - 1, l.planted);  // p = 16: the block's end
      ++l.across_borders;
    }
    // The block's last byte is the LF just planted; the "Ry" line after it
    // opens the next block.
  }
  for (uint64_t at = 2 * kBlock + 65536; at < 2 * kBlock + 2500000; at += 65536)
    PlantAt(l.data, rng, at, l.planted);
  AppendShortLines(l.data, rng, 2 * kBlock + 2500100);
  l.data += "xQ\nRy";
  return l;
}

TEST(LargeFileLineFeedPattern, HitsAcrossLinesStayInsideTheirPortion) {
  const Layout l = BuildLayout();
  const Blocks blocks = BlockLayout(l.data);
  ASSERT_EQ(blocks.starts, (std::vector<uint64_t>{0, kBlock}));
  ASSERT_EQ(blocks.serial_start, 2 * kBlock);
  ScratchDir dir;

  // Each row: a pattern and, for the planted lines, how many of them its
  // hits report, as the model must count them (the last line has no LF, so
  // only "Q\nRy" ends with a hit into it).
  struct Row {
    const char* pattern;
    size_t planted_found;
  };
  const size_t inside = l.planted.size() - l.across_borders;
  const Row rows[] = {
      {"Q\nR", inside + 1},            // across one LF
      {"\nR", inside + 1},             // starting with it: the hit starts at the LF
      {"Q\nRy\n", inside},             // ending with it, two lines long
      {"xQ\n", l.planted.size() + 1},  // ending with it: never across a border
      {"b\na", 0},                     // the random lines: hits at every cut
      {"\r\n", 0},                     // nothing but CR LF
      {"\n\n", 0},                     // an empty line after the hit's start
  };
  for (const Row& row : rows) {
    for (const Source source : {Source::kFile, Source::kPipe}) {
      Query q{Regime::kExact, row.pattern};
      RunOptions base;
      ReadFrom(source, dir, l.data, q, base);
      SCOPED_TRACE(::testing::PrintToString(std::string(row.pattern)) + " from " +
                   SourceName(source));
      const Expected exp = Reference(q, l.data);
      ASSERT_FALSE(exp.records.empty());
      if (row.planted_found != 0) {
        size_t found = 0;
        for (const Record& r : exp.records) found += r.text.find("] xQ /") != std::string::npos;
        // Guards the model and the layout: both kinds of plants are there.
        ASSERT_EQ(found, row.planted_found);
      }
      ExpectCompleteRun(dir, kMonad, q, exp, blocks, base);
      // The default team and two others: other pieces, other cuts.
      for (const std::optional<int> threads :
           {std::optional<int>(), std::optional<int>(2), std::optional<int>(7)}) {
        RunOptions opt = base;
        opt.omp_threads = threads;
        ExpectCompleteRun(dir, kParallel, q, exp, blocks, opt);
      }
    }
  }
}

}  // namespace
}  // namespace blackbox
