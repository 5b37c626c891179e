// The walk in place (bit-parallel matchers, no line copies) against the plain
// walk (line copies, the recursive wildcard matcher, FuzzyCheck's rows):
// the same records in the same order and the same three counters, on random
// ranges with NUL, CR, high bytes and lines at the length limits.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "random_util.h"
#include "reference/plain_walk.h"
#include "scan/printer.h"
#include "scan/scanner.h"
#include "scan_util.h"

namespace brisalma {
namespace {

using brisalma_test::Rng;
using testing_util::ScanHarness;

// A line of LEN bytes (LF not included) from ALPHABET, ending in CR when CR.
std::string Line(Rng& rng, size_t len, const std::string& alphabet, bool cr) {
  std::string s(len, 'x');
  for (char& c : s) c = alphabet[rng.Uniform(0, static_cast<uint32_t>(alphabet.size() - 1))];
  if (cr && len > 0) s.back() = '\r';
  return s;
}

// Line lengths that meet the walk's limits: around the fuzzy stop and copy
// limit, and around the wildcards copy limit.
size_t LineLength(Rng& rng, bool fuzzy) {
  if (rng.OneIn(3)) return rng.Uniform(0, 3);
  if (rng.OneIn(8)) {
    static const size_t fuzzy_edges[] = {125, 126, 127, 128, 129, 300};
    static const size_t wild_edges[] = {21168, 21169, 21170, 21171, 30000};
    return fuzzy ? fuzzy_edges[rng.Uniform(0, 5)] : wild_edges[rng.Uniform(0, 4)];
  }
  return rng.Uniform(0, fuzzy ? 20 : 90);
}

// Runs the walk in place through Scan and the plain walk on a second
// harness, over the same bytes and range, and compares what they left: both
// dumps so far and the counters summed over every call so far.
void ExpectSameWalk(ScanHarness& fast, ScanHarness& plain, WorkerCounters& counters,
                    const std::string& data, uint32_t first, uint32_t last, bool fuzzy) {
  fast.Scan(data, first, last);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[data.size()]);
  std::memcpy(buf.get(), data.data(), data.size());
  if (fuzzy)
    WalkFuzzyPlain(plain.settings(), buf.get(), first, last, plain.plain(), plain.worker(),
                   counters);
  else
    WalkWildcardsPlain(plain.settings(), buf.get(), first, last, plain.plain(), plain.worker(),
                       counters);
  FlushRecords(plain.settings(), plain.worker().records);
  ASSERT_EQ(fast.Dump(), plain.Dump());
  EXPECT_EQ(fast.counters().total, counters.total);
  EXPECT_EQ(fast.counters().checked, counters.checked);
  EXPECT_EQ(fast.counters().dumped, counters.dumped);
}

TEST(WalkInPlaceTest, AgreesWithThePlainWalk) {
  const std::string text_bytes = std::string("aAbB1 -\r\x80\xE9", 11) + std::string(1, '\0');
  const std::string pattern_bytes = "aAbB1 -\x80*@#^$|~";
  for (const bool fuzzy : {false, true}) {
    Rng rng(fuzzy ? 4242 : 2424);
    for (int round = 0; round < (fuzzy ? 300 : 120); ++round) {
      std::string pattern = Line(rng, rng.Uniform(fuzzy ? 0 : 2, 8), pattern_bytes, false);
      if (!fuzzy && pattern.find_first_of("*@#^$|~") == std::string::npos) pattern[0] = '*';
      const std::string limit = std::to_string(static_cast<int>(rng.Uniform(0, 5)) - 1);
      SCOPED_TRACE(testing::Message() << (fuzzy ? "fuzzy " : "wildcards ") << round << " "
                                      << brisalma_test::Show(brisalma_test::B(pattern.c_str()))
                                      << (fuzzy ? " limit " + limit : ""));
      ScanHarness fast(pattern, fuzzy ? limit.c_str() : nullptr);
      ScanHarness plain(pattern, fuzzy ? limit.c_str() : nullptr);
      WorkerCounters plain_counters;
      ASSERT_EQ(fast.settings().regime, fuzzy ? Regime::kFuzzy : Regime::kWildcards);
      // A few lines copied from the pattern's ordinary bytes make hits common.
      std::string data;
      const int lines = static_cast<int>(rng.Uniform(1, 40));
      for (int k = 0; k < lines; ++k) {
        std::string line;
        if (rng.OneIn(3)) {
          line = pattern;
          for (char& c : line)
            if (std::strchr("*@#^$|~", c) != nullptr && c != 0) c = rng.OneIn(2) ? 'a' : 'B';
          if (rng.OneIn(2) && !line.empty()) line[rng.Uniform(0, line.size() - 1)] = 'b';
        } else {
          line = Line(rng, LineLength(rng, fuzzy), text_bytes, false);
        }
        // A 127-byte line stops the fuzzy walk: keep it out of the random
        // inputs (the stop has its own tests) by ending it in a CR.
        const bool cr = rng.OneIn(4) || (fuzzy && line.size() == 127);
        if (line.size() == 127 && fuzzy && line.back() == '\r') line.back() = 'z';
        data += line + (cr ? "\r\n" : "\n");
      }
      data += Line(rng, rng.Uniform(0, 70), text_bytes, false);  // a tail after the last LF
      const uint32_t n = static_cast<uint32_t>(data.size());
      // The whole input, then a range cut anywhere (even mid-line).
      ExpectSameWalk(fast, plain, plain_counters, data, 0, n - 1, fuzzy);
      const uint32_t first = rng.Uniform(0, n - 1);
      ExpectSameWalk(fast, plain, plain_counters, data, first, rng.Uniform(first, n - 1), fuzzy);
    }
  }
}

TEST(WalkInPlaceTest, LiteralPrefilterAgreesOnDenseAndSparseHits) {
  // Long ranges where the pattern's literal comes in runs of many lines in a
  // row (the walk gives up the search there) and then not for hundreds of
  // lines (passed over and counted), in either case, near the ends of lines
  // of every length up to past the copy limit.
  const std::string patterns[] = {"*metal*", "m*tal", "*e#a^*", "~metal|*", "*met$l*", "@e@l"};
  const std::string filler = std::string("xyz \r\x80\xE9", 7) + std::string(1, '\0');
  Rng rng(9090);
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    ScanHarness fast(pattern);
    ScanHarness plain(pattern);
    WorkerCounters plain_counters;
    for (int round = 0; round < 6; ++round) {
      std::string data;
      bool dense = rng.OneIn(2);
      for (int k = 0; k < 3000; ++k) {
        if (rng.OneIn(60)) dense = !dense;
        const bool hit = dense ? !rng.OneIn(8) : rng.OneIn(300);
        size_t len = rng.OneIn(200) ? rng.Uniform(21160, 21175) : rng.Uniform(0, 40);
        std::string line = Line(rng, len, filler, false);
        if (hit) {
          const char* words[] = {"metal", "METAL", "MeTaL", "meal", "metl", "a metal b"};
          const std::string word = words[rng.Uniform(0, 5)];
          const size_t at = rng.Uniform(0, static_cast<uint32_t>(line.size()));
          if (rng.OneIn(3))
            line = word;
          else
            line.insert(at, word);
        }
        data += line + (rng.OneIn(5) ? "\r\n" : "\n");
      }
      data += Line(rng, rng.Uniform(0, 10), filler, false) + (rng.OneIn(2) ? "metal" : "");
      const uint32_t n = static_cast<uint32_t>(data.size());
      ExpectSameWalk(fast, plain, plain_counters, data, 0, n - 1, false);
      const uint32_t first = rng.Uniform(0, n - 1);
      ExpectSameWalk(fast, plain, plain_counters, data, first, rng.Uniform(first, n - 1), false);
    }
    EXPECT_GT(plain_counters.dumped, 50u);
  }
}

}  // namespace
}  // namespace brisalma
