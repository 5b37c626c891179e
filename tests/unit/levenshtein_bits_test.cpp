/*
 * Checks the Levenshtein matcher against slower or independent answers: the textbook distance of
 * the reference models, a hand-written table, and FuzzyCheck with its reused rows. Each test
 * prepares a matcher from one pattern and one limit, then asks it for a line's distance or whether
 * the line is within the limit. Random lines are often made from the pattern by a few edits, so
 * that the limit is narrowly met or narrowly missed. The seeds are fixed, so a failing pair comes
 * up again on the next run.
 */
#include "match/levenshtein_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "random_util.h"
#include "reference/fuzzy_check.h"
#include "reference/models.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::Rng;
using brisalma_test::Show;

uint32_t Textbook(const Bytes& a, const Bytes& b) {
  return reference::Levenshtein(reference::View(a), reference::View(b));
}

// One matcher prepared for one pattern and one limit K. A refused pattern is recorded with EXPECT,
// since ASSERT returns from its function and cannot stand in a constructor; the test therefore
// runs on after such a failure.
struct Prepared {
  std::unique_ptr<LevenshteinBits> bits{new LevenshteinBits};
  Prepared(const Bytes& pattern, int32_t K) {
    EXPECT_TRUE(LevenshteinBitsPrepare(pattern.data(), static_cast<uint32_t>(pattern.size()), K,
                                       bits.get()));
  }
  uint32_t Distance(const Bytes& line) const {
    return LevenshteinBitsDistance(*bits, line.data(), static_cast<uint32_t>(line.size()));
  }
  bool Within(const Bytes& line) const {
    return LevenshteinBitsWithin(*bits, line.data(), static_cast<uint32_t>(line.size()));
  }
};

// A string at a few random edits from BASE, over ALPHA: small distances,
// where the limit decides.
Bytes Edited(Rng& rng, const Bytes& base, const Bytes& alpha, uint32_t max_len) {
  Bytes s = base;
  // At most four edits, so the result is at distance 4 or less from BASE. It can be less: an edit
  // may undo another, write the byte already there, or be dropped by the guards below.
  for (int k = rng.Uniform(0, 4); k > 0; --k) {
    const unsigned char c = alpha[rng.Uniform(0, static_cast<uint32_t>(alpha.size() - 1))];
    // The position may equal the size, which means an append for an insertion; erasing and
    // replacing need a byte there and skip that position.
    const uint32_t at = rng.Uniform(0, static_cast<uint32_t>(s.size()));
    switch (rng.Uniform(0, 2)) {
      case 0:
        if (s.size() < max_len) s.insert(s.begin() + at, c);
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      default:
        if (at < s.size()) s[at] = c;
        break;
    }
  }
  return s;
}

TEST(LevenshteinBits, PrepareRefusesPatternsAbove126Bytes) {
  // One buffer of 127 bytes serves all three calls; the shorter lengths just take its beginning,
  // and length 0 is a valid pattern.
  const Bytes p(127, 'a');
  LevenshteinBits bits;
  EXPECT_FALSE(LevenshteinBitsPrepare(p.data(), 127, 1, &bits));
  EXPECT_TRUE(LevenshteinBitsPrepare(p.data(), 126, 1, &bits));
  EXPECT_TRUE(LevenshteinBitsPrepare(p.data(), 0, 1, &bits));
}

// The distance itself, and its test against limits around it, for pattern
// and line lengths from 0 to 126 (the widths of one and of two words, and
// their borders 63, 64, 65), over alphabets with NUL, CR and high bytes.
TEST(LevenshteinBits, DistanceAndLimitMatchTheTextbookDistance) {
  Rng rng(4242);
  const std::vector<Bytes> alphabets = {B("ab"), Bytes{0x00, '\r', 0xFF}, Bytes{'a', 0x80, 0xE9},
                                        brisalma_test::AllBytes(), B("acgt")};
  const std::vector<uint32_t> lengths = {0, 1, 2, 63, 64, 65, 125, 126};
  for (int iter = 0; iter < 4000; ++iter) {
    const Bytes& alpha = rng.Pick(alphabets);
    const uint32_t P = rng.OneIn(2) ? rng.Pick(lengths) : rng.Uniform(0, 126);
    const Bytes pattern = rng.String(P, alpha);
    Bytes line;
    if (rng.OneIn(3)) {
      line = rng.String(rng.OneIn(2) ? rng.Pick(lengths) : rng.Uniform(0, 126), alpha);
    } else {
      line = Edited(rng, pattern, alpha, 126);
    }
    const uint32_t d = Textbook(line, pattern);
    // The limit of 0 must not influence Distance, which has to return the full distance even where
    // it lies far above the limit.
    Prepared prep(pattern, 0);
    ASSERT_EQ(prep.Distance(line), d) << Show(pattern) << " vs " << Show(line);
    // The sums are done in 64 bits because d is unsigned: for d = 0, d - 1 must give -1 and not
    // wrap to 4294967295.
    for (int64_t k : {int64_t{d} - 1, int64_t{d}, int64_t{d} + 1, int64_t{0}, int64_t{-1},
                      int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
      if (k < INT32_MIN || k > INT32_MAX) continue;
      const int32_t K = static_cast<int32_t>(k);
      Prepared lim(pattern, K);
      // The limit is compared as unsigned, so a negative one accepts every line here: -1 becomes
      // 4294967295 and INT32_MIN becomes 2147483648, both far above the largest distance of 126.
      ASSERT_EQ(lim.Within(line), d <= static_cast<uint32_t>(K))
          << "K=" << K << " " << Show(pattern) << " vs " << Show(line);
    }
  }
}

// Without regard to case the line is taken as if lowered, the pattern being
// lowered already: capitals match their small letters, in the distance and
// in the bytes the line holds that the pattern lacks.
TEST(LevenshteinBits, IgnoreCaseMatchesTheLoweredLine) {
  Rng rng(977);
  const Bytes alpha = B("abcABC\r\xE9z");
  for (int iter = 0; iter < 3000; ++iter) {
    const Bytes pattern = brisalma_test::Lower(rng.String(rng.Uniform(1, 70), alpha));
    const Bytes line = rng.OneIn(2) ? rng.String(rng.Uniform(0, 80), alpha)
                                    : Edited(rng, rng.OneIn(2) ? pattern : B("ABCABC"), alpha, 126);
    const uint32_t d = Textbook(brisalma_test::Lower(line), pattern);
    // When d is 0 the first limit is -1, which accepts the line like any negative limit.
    for (const int32_t K : {static_cast<int32_t>(d) - 1, static_cast<int32_t>(d), 0, 2}) {
      Prepared prep(pattern, K);
      // Case folding is applied to an already prepared matcher, so it has to follow the
      // preparation and is repeated for each new limit.
      LevenshteinBitsIgnoreCase(prep.bits.get());
      ASSERT_EQ(prep.Within(line), d <= static_cast<uint32_t>(K))
          << "K=" << K << " " << Show(pattern) << " vs " << Show(line);
    }
  }
}

TEST(LevenshteinBits, SmallCases) {
  struct Case {
    const char* pattern;
    const char* line;
    int32_t K;
    bool within;
  };
  // For example, "cat" to "bath" needs b for c and an added h, so 2 edits, over the limit of 1. An
  // empty pattern or line costs the length of the other side: "abc" against "" is 3.
  const Case cases[] = {
      {"cat", "at", 1, true},
      {"cat", "bat", 1, true},
      {"cat", "bath", 1, false},
      {"cat", "cart", 1, true},
      {"cat", "cast", 1, true},
      {"cat", "cat", 0, true},
      {"cat", "cats", 1, true},
      {"cat", "dog", 1, false},
      {"cat", "dogs", 1, false},
      {"cat", "Cat", 0, false},
      {"", "", 0, true},
      {"", "ab", 1, false},
      {"", "ab", 2, true},
      {"abc", "", 2, false},
      {"abc", "", 3, true},
      {"kitten", "sitting", 3, true},
      {"kitten", "sitting", 2, false},
      {"x", "anything", -1, true},
  };
  for (const Case& c : cases) {
    Prepared prep(B(c.pattern), c.K);
    EXPECT_EQ(prep.Within(B(c.line)), c.within)
        << "'" << c.pattern << "' '" << c.line << "' K=" << c.K;
  }
}

// What the scanner will rely on: the 127-byte stop and the length prefilter
// as before, then this test in place of the table, gives FuzzyCheck's
// outcome for every line of a sorted list, whatever the rows it reused.
TEST(LevenshteinBits, PrefilterThenBitsGivesFuzzyCheckOutcomes) {
  Rng rng(31337);
  // One state serves all 60 lists, so rows left by earlier patterns stay in it and only FuzzyReset
  // separates the lists.
  std::unique_ptr<FuzzyState> state(new FuzzyState);
  std::memset(state.get(), 0, sizeof *state);
  FuzzySetBorder(*state);
  unsigned char copy[kMatrixDim + 2];
  for (int list = 0; list < 60; ++list) {
    const Bytes alpha = rng.OneIn(2) ? B("abc") : Bytes{'a', 'b', 0x00, 0xFF, '\r'};
    const uint32_t P = rng.OneIn(4) ? rng.Uniform(0, 126) : rng.Uniform(0, 12);
    const Bytes pattern = rng.String(P, alpha);
    const int32_t K = rng.OneIn(8) ? -1 : static_cast<int32_t>(rng.Uniform(0, 6));
    Prepared prep(pattern, K);
    std::vector<Bytes> lines;
    for (int k = 0; k < 200; ++k)
      lines.push_back(rng.OneIn(2) ? Edited(rng, pattern, alpha, 126)
                                   : rng.String(rng.Uniform(0, 14), alpha));
    // Sorting puts lines with common prefixes next to each other, which is where FuzzyCheck can
    // reuse rows from the line before.
    std::sort(lines.begin(), lines.end());
    FuzzyReset(*state);
    for (const Bytes& line : lines) {
      const uint32_t t = static_cast<uint32_t>(line.size());
      std::memcpy(copy, line.data(), t);
      copy[t] = 0;
      const FuzzyOutcome want =
          FuzzyCheck(*state, copy, static_cast<int32_t>(t), pattern.data(), P, K);
      // The distance is never smaller than the difference in length, so this filter drops no line
      // that is within the limit. With P = 3, t = 5 and K = 1 the difference of 2 gives
      // kNotChecked; with K = -1 the unsigned comparison lets every length through.
      const uint32_t diff = t > P ? t - P : P - t;
      FuzzyOutcome got;
      if (diff > static_cast<uint32_t>(K))
        got = FuzzyOutcome::kNotChecked;
      else
        got = prep.Within(line) ? FuzzyOutcome::kMatch : FuzzyOutcome::kNoMatch;
      ASSERT_EQ(static_cast<int>(got), static_cast<int>(want))
          << "K=" << K << " " << Show(pattern) << " vs " << Show(line);
    }
  }
}

}  // namespace
}  // namespace brisalma
