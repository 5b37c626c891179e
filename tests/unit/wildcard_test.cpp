#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/contract.h"
#include "random_util.h"
#include "reference/models.h"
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

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One matcher for the whole test binary, as a worker keeps one for all its
// lines: a memo left over from an earlier line must change nothing.
WildcardMatcher& Matcher() {
  static WildcardMatcher* m = new WildcardMatcher;
  return *m;
}

bool Matches(const Bytes& pattern, const Bytes& line) {
  const Bytes p = Lower(pattern);
  // The line copy: lowered, NUL at TL, and some leftover bytes behind it.
  Bytes text = Lower(line);
  text += Bytes{0, 'x', '*', 0};
  return Matcher().Match(p.data(), static_cast<int32_t>(p.size()), text.data(),
                         static_cast<int32_t>(line.size()));
}

// --- Models -----------------------------------------------------------------

// The table model shared with the other suites.
bool DpMatch(const Bytes& p, const Bytes& t) {
  return reference::WildcardMatch(reference::View(p), reference::View(t));
}

// The plain recursion, step for step, with nothing remembered: exponential,
// so only for small inputs.  TEXT[TL] is the NUL.
bool PlainRun(const unsigned char* p, int PL, int pi, const unsigned char* t, int TL, int ti) {
  for (;;) {
    if (pi == PL) return ti == TL;
    const unsigned char c = p[pi];
    const unsigned char b = t[ti];
    switch (c) {
      case '*':
        if (PlainRun(p, PL, pi + 1, t, TL, ti)) return true;
        if (ti == TL) return false;
        ++ti;
        continue;
      case '@':
        if (PlainRun(p, PL, pi + 1, t, TL, ti)) return true;
        if (ti == TL) return false;
        break;
      case '^':
        if (PlainRun(p, PL, pi + 1, t, TL, ti)) return true;
        if (!reference::IsLetter(b) || ti == TL) return false;
        break;
      case '|':
        if (PlainRun(p, PL, pi + 1, t, TL, ti)) return true;
        if (reference::IsLetter(b) || ti == TL) return false;
        break;
      case '#':
        if (ti == TL) return false;
        break;
      case '$':
        if (!reference::IsLetter(b) || ti == TL) return false;
        break;
      case '~':
        if (reference::IsLetter(b) || ti == TL) return false;
        break;
      default:
        if (ti == TL || reference::Lower(c) != reference::Lower(b)) return false;
        break;
    }
    ++pi;
    ++ti;
  }
}

bool PlainMatch(const Bytes& pattern, const Bytes& line) {
  const Bytes p = Lower(pattern);
  Bytes t = Lower(line);
  t.push_back(0);
  return PlainRun(p.data(), static_cast<int>(p.size()), 0, t.data(), static_cast<int>(line.size()),
                  0);
}

// --- Tests ------------------------------------------------------------------

TEST(WildcardMatcher, ExamplesAndEdgeCases) {
  struct Case {
    std::string pattern;
    std::string line;
    bool expected;
  };
  const Case cases[] = {
      // Anchoring and case.
      {"abc", "abc", true},
      {"abc", "xabc", false},
      {"abc", "abcx", false},
      {"*abc*", "xabcx", true},
      {"*abc*", "abcx", true},
      {"*abc*", "xabc", true},
      {"abc", "ABC", true},
      {"ABC", "abc", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*", "a", true},
      {"new*york", "newyork", true},
      {"new*york", "new york", true},
      {"new*york", "new yorkx", false},
      // The seven wildcards.
      {"a@c", "ac", true},
      {"a@c", "abc", true},
      {"a@c", "abbc", false},
      {"a#c", "abc", true},
      {"a#c", "ac", false},
      {"a^c", "ac", true},
      {"a^c", "abc", true},
      {"a^c", "a1c", false},
      {"a$c", "abc", true},
      {"a$c", "ac", false},
      {"a$c", "a1c", false},
      {"a~c", "a1c", true},
      {"a~c", "a c", true},
      {"a~c", "a[c", true},
      {"a~c", "a{c", true},
      {"a~c", "abc", false},
      {"a~c", "ac", false},
      {"a|c", "ac", true},
      {"a|c", "a-c", true},
      {"a|c", "abc", false},
      {"##", "ab", true},
      {"##", "abc", false},
      {"##", "a", false},
      {"#", "x", true},
      {"#", "xy", false},
      {"@@", "", true},
      {"@@", "a", true},
      {"@@", "ab", true},
      {"@@", "abc", false},
      {"^^^", "ab", true},
      {"^^^", "abc", true},
      {"^^^", "abcd", false},
      {"^^^", "a1", false},
      {"*", "anything at all", true},
      // The usage text's example.
      {"out^^^^^^^^^^^^^ize*", "outsize", true},
      {"out^^^^^^^^^^^^^ize*", "outsized", true},
      {"out^^^^^^^^^^^^^ize*", "outhyperbolize", true},
      {"out^^^^^^^^^^^^^ize*", "outize", true},
      {"out^^^^^^^^^^^^^ize*", "OUTSIZE", true},
      {"out^^^^^^^^^^^^^ize*", "out1ize", false},
      {"out^^^^^^^^^^^^^ize*", "outabcdefghijklmnize", false},
      {"out^^^^^^^^^^^^^ize*", "outabcdefghijklmize", true},
      // A line of 0 bytes.
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"@", "", true},
      {"^", "", true},
      {"|", "", true},
      {"*@^|*", "", true},
      {"#", "", false},
      {"$", "", false},
      {"~", "", false},
      {"a", "", false},
      {"*a", "", false},
      // Bytes 0x80 to 0xFF: NON-ALPHA, compared unchanged.
      {"$", "\xE9", false},
      {"~", "\xE9", true},
      {"^", "\xE9", false},
      {"|", "\xE9", true},
      {"\xE9", "\xE9", true},
      {"\xE9", "\xC9", false},
      {"*\xC3\xA9*", "caf\xC3\xA9s", true},
      {"caf\xC3\xA9", "CAF\xC3\x89", false},
      // The neighbours of the letter ranges are NON-ALPHA and do not fold.
      {"$", "@", false},
      {"$", "[", false},
      {"$", "`", false},
      {"$", "{", false},
      {"~~~~", "@[`{", true},
      {"^", "@", false},
      {"|", "{", true},
      {"a[c", "a{c", false},
      {"`", "@", false},
      {"$$", "Zz", true},
      // Wildcard characters inside the line are ordinary bytes.
      {"a#c", "a*c", true},
      {"a$c", "a*c", false},
      {"a~c", "a^c", true},
      {"a", "*", false},
      {"a*c", "a*c", true},
      // NUL and CR inside the line, before TL.
      {"a#c", "a\0c"s, true},
      {"~", "\0"s, true},
      {"a", "a\0"s, false},
      {"a*", "a\0"s, true},
      {"a~", "a\r", true},
      {"a$", "a\r", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(ToBytes(c.pattern), ToBytes(c.line)), c.expected)
        << Show(ToBytes(c.pattern)) << " vs " << Show(ToBytes(c.line));
  }
}

// Random patterns over wildcards and a few ordinary bytes; the lines come
// from RandomLine.
Bytes RandomPattern(Rng& rng, size_t len) {
  static const Bytes kAlphabet = B("*@#^$|~*aAbB1 {\xE9\xC9[");
  return rng.String(len, kAlphabet);
}
TEST(WildcardMatcher, MatchesTableModel) {
  Rng rng(99);
  int hits = 0;
  for (int iter = 0; iter < 60000; ++iter) {
    const bool big = rng.OneIn(10);
    const Bytes p = RandomPattern(rng, rng.Uniform(0, big ? 40 : 10));
    Bytes line = RandomLine(rng, rng.Uniform(0, big ? 200 : 14));
    if (rng.OneIn(3) && !line.empty()) {
      // Lines built from the pattern so that matches are frequent.
      line.clear();
      for (unsigned char c : p) {
        if (c == '*' || c == '@' || c == '^' || c == '|') {
          if (rng.OneIn(2)) line += RandomLine(rng, c == '*' ? rng.Uniform(0, 4) : 1);
        } else if (c == '#' || c == '$' || c == '~') {
          line += RandomLine(rng, 1);
        } else {
          line.push_back(rng.OneIn(8) ? 'a' : c);
        }
      }
    }
    const bool want = DpMatch(Lower(p), Lower(line));
    hits += want;
    ASSERT_EQ(Matches(p, line), want) << Show(p) << " vs " << Show(line);
  }
  // The inputs must exercise both answers.
  EXPECT_GT(hits, 5000);
  EXPECT_LT(hits, 55000);
}

TEST(WildcardMatcher, MemoChangesNoResultOfThePlainRecursion) {
  Rng rng(4242);
  int hits = 0;
  for (int iter = 0; iter < 60000; ++iter) {
    const Bytes p = RandomPattern(rng, rng.Uniform(0, 8));
    const Bytes line = RandomLine(rng, rng.Uniform(0, 10));
    const bool want = PlainMatch(p, line);
    hits += want;
    ASSERT_EQ(Matches(p, line), want) << Show(p) << " vs " << Show(line);
  }
  EXPECT_GT(hits, 1000);
}

// Without the memo these patterns try every split of the line among their
// eight stars; with it the run ends after a few hundred thousand states.
TEST(WildcardMatcher, ManyStarsOnALongLineFinish) {
  struct Case {
    const char* pattern;
    unsigned char last_byte_that_matches;
  };
  for (const Case& c : {Case{"*a*a*a*a*a*a*a*a*b", 'b'}, Case{"*#*#*#*#*#*#*#*#~", '1'},
                        Case{"*$*a*^$*a*@#*a*a*a*|a~", '1'}}) {
    Bytes line(20000, 'a');
    EXPECT_FALSE(Matches(B(c.pattern), line)) << c.pattern;
    line.back() = c.last_byte_that_matches;
    EXPECT_TRUE(Matches(B(c.pattern), line)) << c.pattern;
  }
}

// The largest pattern against the longest line the scanner hands over: the
// memo is used up to its last bit.
TEST(WildcardMatcher, LongestPatternAndLine) {
  Rng rng(5);
  for (int iter = 0; iter < 6; ++iter) {
    const Bytes p = rng.String(kPatternMax, B(iter % 2 ? "*a*@b^#" : "*a"));
    Bytes line = rng.String(kWildcardLineMax, B("ab"));
    if (iter >= 4) line.back() = 'a';
    EXPECT_EQ(Matches(p, line), DpMatch(p, line)) << "iter " << iter;
  }
}

// The caller's promises: lengths in range, pattern and line lowered.  The
// matcher does not fold case, so an upper-case byte would silently fail to
// match; where contracts are checked it stops the run instead.
TEST(WildcardMatcherDeathTest, BrokenContractStops) {
  if (!kContractsChecked) GTEST_SKIP() << "contracts are checked in debug and sanitizer builds";
  GTEST_FLAG_SET(death_test_style, "fast");
  const Bytes long_pattern(kPatternMax + 1, '*');
  const Bytes lowered = B("abc*");
  const Bytes upper = B("aBc*");
  const Bytes line = Bytes(B("abc")) + Bytes{0};
  const Bytes upper_line = Bytes(B("abC")) + Bytes{0};
  struct Case {
    const char* name;
    const Bytes& pattern;
    int32_t pattern_len;
    const Bytes& line;
    int32_t line_len;
    const char* broken;
  };
  const Case cases[] = {
      {"negative pattern length", lowered, -1, line, 3, "pattern_len >= 0"},
      {"pattern too long", long_pattern, kPatternMax + 1, line, 3, "pattern_len <= kPatternMax"},
      {"negative line length", lowered, 4, line, -1, "line_len >= 0"},
      {"line too long", lowered, 4, line, kWildcardLineMax + 1, "line_len <= kWildcardLineMax"},
      {"upper-case pattern", upper, 4, line, 3, "Lowered\\(pattern"},
      {"upper-case line", lowered, 4, upper_line, 3, "Lowered\\(line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(Matcher().Match(c.pattern.data(), c.pattern_len, c.line.data(), c.line_len),
                 std::string("contract broken: .*") + c.broken);
  }
  // The same call within the contract answers.
  EXPECT_TRUE(Matcher().Match(lowered.data(), 4, line.data(), 3));
}

}  // namespace
}  // namespace brisalma
