// Peak memory of the two dump programs where their output is densest.  The
// README's bound is 16 MiB (16,384 KiB of resident memory at the peak, GNU
// time's %M), whatever the team's size; the buffers that hold records on
// their way to the dump fill only under dense output, so this is where the
// bound is spent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "blackbox/harness.h"
#include "common/rng.h"

namespace blackbox {
namespace {

using test_common::Rng;

constexpr long kBoundKib = 16384;

constexpr char kNeedle[] = "xq";

// A stretch of BYTES bytes or a little more of lines of 0 to 100 letters
// and spaces, none of them a q; every EVERY-th line starts with the needle.
// Returns the lines that hold it.
uint64_t AppendLines(std::string& s, Rng& rng, uint64_t bytes, uint32_t every) {
  static const char kBytes[] = "abcdefghijklmnoprstuvwxyz     ";
  const uint64_t end = s.size() + bytes;
  uint64_t hits = 0;
  for (uint32_t k = 0; s.size() < end; ++k) {
    if (k % every == 0) {
      s += kNeedle;
      ++hits;
    }
    for (uint32_t n = rng.Below(101); n != 0; --n) s += kBytes[rng.Below(sizeof kBytes - 1)];
    s += '\n';
  }
  return hits;
}

// A word list: one word a line, 2 to 16 letters, some capitalised.
uint64_t AppendWords(std::string& s, Rng& rng, uint64_t bytes) {
  const uint64_t end = s.size() + bytes;
  uint64_t words = 0;
  while (s.size() < end) {
    const uint32_t len = 2 + rng.Below(15);
    for (uint32_t k = 0; k < len; ++k) {
      const char c = static_cast<char>('a' + rng.Below(26));
      s += k == 0 && rng.Chance(100) ? static_cast<char>(c - 'a' + 'A') : c;
    }
    s += '\n';
    ++words;
  }
  return words;
}

size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// Each input's dump has one record, ended by CR LF, per line that holds the
// pattern.  In the first two that is every line (the wildcards pattern **
// matches any line); in the first, a long input name makes each record
// several times its line.  In the third, two blocks of a record every 16
// lines (below what counts as dense output) and two of a record every line
// come by turns: the run goes from one way of reading its blocks to the
// other and back, and meets dense output with the most blocks in flight.
TEST(PeakMemory, DenseOutputStaysWithinTheBoundOnEveryTeam) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory and allocator are not the programs' own memory";
#endif
  struct Input {
    const char* what;
    const char* name;
    const char* pattern;
    size_t name_padding;
    bool every_line;
    uint64_t (*make)(std::string&, Rng&);
  };
  const Input inputs[] = {
      {"text, every line a record", "every-line", kNeedle, 180, true,
       [](std::string& s, Rng& rng) { return AppendLines(s, rng, uint64_t{32} << 20, 1); }},
      {"word list, every line a record", "words", "**", 0, true,
       [](std::string& s, Rng& rng) { return AppendWords(s, rng, uint64_t{24} << 20); }},
      {"text, sparse and dense blocks by turns", "by-turns", kNeedle, 0, false,
       [](std::string& s, Rng& rng) {
         uint64_t hits = 0;
         while (s.size() < uint64_t{60} << 20) {
           hits += AppendLines(s, rng, 2 * kBlock, 16);
           hits += AppendLines(s, rng, 2 * kBlock, 1);
         }
         return hits;
       }},
  };
  struct Run {
    const Program* prog;
    int threads;  // 0: the monad, which has no team
  };
  const Run runs[] = {{&kParallel, 2}, {&kParallel, 15}, {&kParallel, 32}, {&kMonad, 0}};
  Rng rng(16384);
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.what);
    ScratchDir dir;
    const std::string path = dir / (in.name + std::string(in.name_padding, '_') + ".txt");
    uint64_t records = 0;
    {
      std::string data;
      records = in.make(data, rng);
      // The fixture holds what its name says.
      const uint64_t lines = static_cast<uint64_t>(std::count(data.begin(), data.end(), '\n'));
      EXPECT_EQ(records == lines, in.every_line);
      if (std::string_view(in.pattern) == kNeedle) {
        ASSERT_EQ(CountOf(data, kNeedle), records);
      }
      ASSERT_GT(data.size(), 2 * kBlock);
      WriteFile(path, data);
    }
    for (const Run& r : runs) {
      SCOPED_TRACE(std::string(r.prog->name) +
                   (r.threads != 0 ? " on " + std::to_string(r.threads) + " threads" : ""));
      RunOptions opt;
      if (r.threads != 0) opt.omp_threads = r.threads;
      const Program measured{r.prog->name, BRISALMA_PEAK_RSS_EXE, r.prog->parallel};
      const RunResult res =
          RunIn(dir.path(), measured, {"peak.kib", r.prog->exe, in.pattern, path}, opt);
      ASSERT_EQ(res.exit_code, 0) << res.out;
      ASSERT_TRUE(res.dump.has_value());
      EXPECT_EQ(CountOf(*res.dump, "\r\n"), records);
      const auto peak = ReadFile(dir / "peak.kib");
      ASSERT_TRUE(peak.has_value());
      const long kib = std::strtol(peak->c_str(), nullptr, 10);
      EXPECT_GT(kib, 0);
      EXPECT_LE(kib, kBoundKib) << "KiB at the peak";
    }
  }
}

}  // namespace
}  // namespace blackbox
