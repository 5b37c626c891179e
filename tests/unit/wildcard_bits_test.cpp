#include "match/wildcard_bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "random_util.h"
#include "reference/wildcard_matcher.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::Lower;
using brisalma_test::RandomLine;
using brisalma_test::Rng;
using brisalma_test::Show;
using namespace std::string_literals;

// The recursion, as the per-line walk calls it: lowercased pattern and line
// copy, NUL at TL.
bool Recursion(const Bytes& pattern, const Bytes& line) {
  static WildcardMatcher* m = new WildcardMatcher;
  const Bytes p = Lower(pattern);
  Bytes text = Lower(line);
  text.push_back(0);
  return m->Match(p.data(), static_cast<int32_t>(p.size()), text.data(),
                  static_cast<int32_t>(line.size()));
}

struct Prepared {
  std::unique_ptr<WildcardBits> bits{new WildcardBits};
  explicit Prepared(const Bytes& pattern) {
    EXPECT_TRUE(
        WildcardBitsPrepare(pattern.data(), static_cast<uint32_t>(pattern.size()), bits.get()));
  }
  bool Match(const Bytes& line) const {
    return WildcardBitsMatch(*bits, line.data(), static_cast<uint32_t>(line.size()));
  }
};

TEST(WildcardBits, PrepareRefusesPatternsAbove126Bytes) {
  const Bytes p(127, '*');
  WildcardBits bits;
  EXPECT_FALSE(WildcardBitsPrepare(p.data(), 127, &bits));
  EXPECT_TRUE(WildcardBitsPrepare(p.data(), 126, &bits));
}

TEST(WildcardBits, Examples) {
  struct Case {
    std::string pattern, line;
    bool expected;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"abc", "xabc", false},
      {"*abc*", "xabcx", true},
      {"abc", "ABC", true},
      {"ABC", "abc", true},
      {"a@c", "ac", true},
      {"a@c", "abbc", false},
      {"a#c", "ac", false},
      {"a^c", "a1c", false},
      {"a$c", "abc", true},
      {"a~c", "a{c", true},
      {"a~c", "abc", false},
      {"a|c", "a-c", true},
      {"*a", "ab", false},
      {"a*", "a", true},
      {"new*york", "new york", true},
      {"##", "abc", false},
      {"@@", "", true},
      {"^^^", "ab", true},
      {"", "", true},
      {"", "a", false},
      {"*@^|*", "", true},
      {"#", "", false},
      {"~", "\xE9", true},
      {"$", "\xE9", false},
      {"\xE9", "\xC9", false},
      {"$", "@", false},
      {"a#c", "a*c", true},
      {"a#c", "a\0c"s, true},
      {"a", "a\0"s, false},
      {"a~", "a\r", true},
      {"out^^^^^^^^^^^^^ize*", "outsize", true},
      {"out^^^^^^^^^^^^^ize*", "outize", true},
      {"out^^^^^^^^^^^^^ize*", "out1ize", false},
      {"out^^^^^^^^^^^^^ize*", "outabcdefghijklmnize", false},
      {"out^^^^^^^^^^^^^ize*", "OUTHYPERBOLIZE", true},
  };
  for (const Case& c : cases) {
    const Bytes p(c.pattern.begin(), c.pattern.end()), line(c.line.begin(), c.line.end());
    EXPECT_EQ(Prepared(p).Match(line), c.expected) << Show(p) << " vs " << Show(line);
    EXPECT_EQ(Recursion(p, line), c.expected) << Show(p) << " vs " << Show(line);
  }
}

Bytes RandomPattern(Rng& rng, size_t len) {
  static const Bytes kAlphabet = [] {
    Bytes a = B("*@#^$|~*@^|aAbB1 {\xE9\xC9[\r");
    a.push_back(0);
    return a;
  }();
  return rng.String(len, kAlphabet);
}

// A line the pattern is likely to match: each wildcard replaced by what it
// may take, ordinary bytes kept (in the other case now and then).
Bytes LineFor(Rng& rng, const Bytes& p) {
  Bytes line;
  for (unsigned char c : p) {
    switch (c) {
      case '*':
        line += RandomLine(rng, rng.Uniform(0, 5));
        break;
      case '@':
      case '^':
      case '|':
        if (rng.OneIn(2)) line += RandomLine(rng, 1);
        break;
      case '#':
      case '$':
      case '~':
        line += RandomLine(rng, 1);
        break;
      default:
        line.push_back(rng.OneIn(10) ? 'b' : (rng.OneIn(3) && c >= 'a' && c <= 'z') ? c - 32 : c);
        break;
    }
  }
  return line;
}

// Against the recursion on random patterns of up to 126 positions (the
// first and the second word of the set, and the border between them), on
// lowercased and on raw lines.
TEST(WildcardBits, MatchesTheRecursionOnRandomInputs) {
  Rng rng(777);
  int hits = 0;
  const int kIters = 25000;
  for (int iter = 0; iter < kIters; ++iter) {
    const uint32_t PL = rng.LengthFrom({{0, 8}, {60, 68}, {120, 126}, {0, 126}});
    const Bytes p = RandomPattern(rng, PL);
    const Bytes line = rng.OneIn(3) ? RandomLine(rng, rng.Uniform(0, 200)) : LineFor(rng, p);
    const bool want = Recursion(p, line);
    hits += want;
    const Prepared prep(rng.OneIn(2) ? p : Lower(p));
    ASSERT_EQ(prep.Match(line), want) << Show(p) << " vs " << Show(line);
    ASSERT_EQ(prep.Match(Lower(line)), want) << Show(p) << " vs " << Show(line);
  }
  EXPECT_GT(hits, kIters / 10);
  EXPECT_LT(hits, kIters - kIters / 10);
}

// The patterns that make the recursion slow, on the longest line the walk
// hands over: the same answers.
TEST(WildcardBits, HostilePatternsOnTheLongestLine) {
  Bytes hostile;
  for (int k = 0; k < 62; ++k) hostile += B("*^");
  hostile += B("1");
  struct Case {
    Bytes pattern;
    unsigned char last;
  };
  const Case cases[] = {{hostile, '1'},
                        {B("*a*a*a*a*a*a*a*a*b"), 'b'},
                        {B("*#*#*#*#*#*#*#*#~"), '1'},
                        {Bytes(126, '@'), 'a'},
                        {Bytes(125, '*') + B("b"), 'b'}};
  for (const Case& c : cases) {
    Bytes line(kWildcardLineMax, 'a');
    const Prepared prep(c.pattern);
    EXPECT_EQ(prep.Match(line), Recursion(c.pattern, line)) << Show(c.pattern);
    line.back() = c.last;
    EXPECT_EQ(prep.Match(line), Recursion(c.pattern, line)) << Show(c.pattern);
  }
}

// A leading '*' waits for one byte (or one letter in either case), which a
// vector filter finds in long lines: that byte planted at every offset
// around the filter's rounds, the line's end included, and lines without it.
TEST(WildcardBits, LeadingStarPassesOverLongRuns) {
  const std::vector<Bytes> patterns = {B("*q"), B("*Q#"), B("*\xE9~*"), B("*1*"), B("*z@z")};
  for (const Bytes& p : patterns) {
    const Prepared prep(p);
    for (uint32_t TL : {63u, 64u, 65u, 127u, 128u, 200u, 1000u}) {
      const Bytes filler(TL, 'a');
      ASSERT_EQ(prep.Match(filler), Recursion(p, filler)) << Show(p) << " TL=" << TL;
      for (uint32_t at = 0; at < TL; at += (at < 140 || at + 70 > TL ? 1 : 50)) {
        for (unsigned char c : {p[1], static_cast<unsigned char>(p[1] ^ 0x20)}) {
          Bytes line = filler;
          line[at] = c;
          if (at + 1 < TL) line[at + 1] = c;
          ASSERT_EQ(prep.Match(line), Recursion(p, line)) << Show(p) << " vs " << Show(line);
        }
      }
    }
  }
}

// The literal is the longest maximal ordinary run, and every line the
// pattern matches holds it, letters in either case.
TEST(WildcardBits, LiteralIsTheLongestRunAndInEveryMatch) {
  struct Case {
    const char* pattern;
    const char* literal;
  };
  const Case cases[] = {
      {"*metal*", "metal"}, {"out^^^^^^^^^^^^^ize*", "out"}, {"a*bc*de", "bc"},   {"*", ""},
      {"#$~", ""},          {"new york", "new york"},        {"ab@cde^f", "cde"},
  };
  for (const Case& c : cases) {
    uint32_t at = 99, n = 99;
    const Bytes p = B(c.pattern);
    const bool has = WildcardLiteral(p.data(), static_cast<uint32_t>(p.size()), &at, &n);
    EXPECT_EQ(has, c.literal[0] != 0) << c.pattern;
    if (has) {
      EXPECT_EQ(p.substr(at, n), B(c.literal)) << c.pattern;
    }
  }
  Rng rng(2718);
  for (int iter = 0; iter < 20000; ++iter) {
    const Bytes p = RandomPattern(rng, rng.Uniform(0, 40));
    uint32_t at, n;
    if (!WildcardLiteral(p.data(), static_cast<uint32_t>(p.size()), &at, &n)) continue;
    const Bytes lit = Lower(p.substr(at, n));
    const Bytes line = LineFor(rng, p);
    if (!Recursion(p, line)) continue;
    ASSERT_NE(Lower(line).find(lit), Bytes::npos) << Show(p) << " vs " << Show(line);
  }
}

}  // namespace
}  // namespace brisalma
