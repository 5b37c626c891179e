#include "match/tetrahop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "guard_pages.h"
#include "random_util.h"
#include "reference/models.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::GuardedBytes;
using brisalma_test::Rng;

// Needle lengths and haystack lengths on both sides of every strategy border.
const uint32_t kBorderNeedles[] = {2, 3, 4, 10, 11, 126};

// Offset of Tetrahop's hit, or -1.
long Find(const Bytes& hay, const Bytes& needle) {
  const unsigned char* hit = Tetrahop(hay.data(), needle.data(), static_cast<uint32_t>(hay.size()),
                                      static_cast<uint32_t>(needle.size()));
  return hit == nullptr ? -1 : hit - hay.data();
}

long Reference(const Bytes& hay, const Bytes& needle) {
  const size_t at = reference::Leftmost(reference::View(hay), reference::View(needle));
  return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

// A needle whose first and last bytes lie above 0x7F, so that a signed byte
// in a comparison or a table index shows.
Bytes HighNeedle(uint32_t n) {
  Bytes s(n, 0);
  const unsigned char mid[] = {'a', 'b', 0x80, 0xC3};
  for (uint32_t k = 0; k < n; ++k) s[k] = mid[(k * 7 + 3) % 4];
  s[0] = 0xE9;
  s[n - 1] = 0xFF;
  return s;
}

TEST(Tetrahop, SmallExamples) {
  struct Case {
    const char* needle;
    const char* hay;
    long expected;
  };
  const Case cases[] = {
      {"aa", "xaaa", 1},
      {"abab", "abababab", 0},
      {"ab", "aab", 1},
      {"ab", "xyab", 2},
      {"abc", "aabc", 1},
      {"abc", "xxabc", 2},
      {"abcabd", "abcabcabd", 3},
      {"Metal", "metal", -1},
      {"metal", "a metal", 2},
      {"ab", "ab", 0},
      {"ab", "ba", -1},
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"abcd", "abcd", 0},
      {"abcd", "abce", -1},
      {"abc", "ab", -1},
      {"ab", "a", -1},
      {"ab\n", "x\r\nab\nc", 3},
      {"aaab", "aaaaaaab", 4},
      {"abab", "aabab", 1},
      {"xaax", "xaxaaxaax", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Find(B(c.hay), B(c.needle)), c.expected) << c.needle << " in " << c.hay;
}

TEST(Tetrahop, ChooseThresholds) {
  using S = TetrahopStrategy;
  struct Case {
    uint32_t L, n;
    S expected;
  };
  const Case cases[] = {
      {1, 2, S::kNone},
      {2, 2, S::kTwoByte},
      {7340032, 2, S::kTwoByte},
      {2, 3, S::kNone},
      {3, 3, S::kThreeByte},
      {7340032, 3, S::kThreeByte},
      {3, 4, S::kNone},
      {4, 4, S::kShortHaystack},
      {960, 4, S::kShortHaystack},
      {961, 4, S::kNextByte},
      {960, 10, S::kShortHaystack},
      {961, 10, S::kNextByte},
      {7340032, 10, S::kNextByte},
      {960, 11, S::kShortHaystack},
      {961, 11, S::kPair},
      {125, 126, S::kNone},
      {126, 126, S::kShortHaystack},
      {960, 126, S::kShortHaystack},
      {961, 126, S::kPair},
      {7340032, 126, S::kPair},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TetrahopChoose(c.L, c.n), c.expected) << "L=" << c.L << " n=" << c.n;
}

// The needle at the start, at the end, at both and nowhere, in haystacks of
// n, 960 and 961 bytes and beyond, for every strategy.  The filler byte is in
// no needle, so the expected offset is known by construction.
TEST(Tetrahop, StrategyBorders) {
  for (uint32_t n : kBorderNeedles) {
    const Bytes needle = HighNeedle(n);
    for (uint32_t L : {n, n + 1, 959u, 960u, 961u, 962u, 2000u}) {
      if (L < n) continue;
      const Bytes filler(L, 'z');
      Bytes at_start = filler, at_end = filler, both = filler;
      at_start.replace(0, n, needle);
      at_end.replace(L - n, n, needle);
      both.replace(L - n, n, needle);
      both.replace(0, n, needle);
      SCOPED_TRACE(testing::Message() << "n=" << n << " L=" << L);
      EXPECT_EQ(Find(filler, needle), -1);
      EXPECT_EQ(Find(at_start, needle), 0);
      EXPECT_EQ(Find(at_end, needle), static_cast<long>(L - n));
      EXPECT_EQ(Find(both, needle), 0);
      // All but the last needle byte at the very end: a near-miss there.
      Bytes cut = filler;
      cut.replace(L - n + 1, n - 1, needle, 0, n - 1);
      EXPECT_EQ(Find(cut, needle), -1);
    }
  }
}

// An occurrence in the last n bytes of a long haystack lies beyond the loop
// of the table strategies, whose bound keeps the byte after the window inside
// the haystack; it is found by the closing last-window step.  Every residue
// of the shift width is crossed.
TEST(Tetrahop, LastWindowOfLongHaystacks) {
  for (uint32_t n : kBorderNeedles) {
    const Bytes needle = HighNeedle(n);
    for (uint32_t L = 961; L <= 961 + 2 * (n + 2); ++L) {
      Bytes hay(L, 'z');
      hay.replace(L - n, n, needle);
      EXPECT_EQ(Find(hay, needle), static_cast<long>(L - n)) << "n=" << n << " L=" << L;
    }
  }
  // The metal example: L = 1000, the needle at 995.
  Bytes hay(1000, '.');
  hay.replace(995, 5, B("metal"));
  hay.replace(400, 5, B("a met"));
  EXPECT_EQ(Find(hay, B("metal")), 995);
}

TEST(Tetrahop, CaseMatters) {
  for (uint32_t n : kBorderNeedles) {
    Bytes needle(n, 0);
    for (uint32_t k = 0; k < n; ++k) needle[k] = static_cast<unsigned char>('a' + k % 26);
    needle[0] = 'M';
    Bytes lower = needle;
    lower[0] = 'm';
    for (uint32_t L : {2 * n, 960u, 961u, 3000u}) {
      if (L < 2 * n) continue;
      Bytes hay(L, '-');
      hay.replace(0, n, lower);
      EXPECT_EQ(Find(hay, needle), -1) << "n=" << n << " L=" << L;
      hay.replace(L - n, n, needle);
      EXPECT_EQ(Find(hay, needle), static_cast<long>(L - n)) << "n=" << n << " L=" << L;
    }
  }
}

TEST(Tetrahop, PairExamples) {
  const Bytes hello = B("hello world!");
  Bytes hay(1500, 'z');
  // Windows ending in 'ld', 'o ', 'd!' and a near-copy before the real one.
  hay.replace(100, 11, B("hello world"));
  hay.replace(300, 12, B("hello_world!"));
  hay.replace(500, 12, B("xello world!"));
  hay.replace(511, 12, hello);
  EXPECT_EQ(Find(hay, hello), 511);
  // A needle whose last pair also occurs earlier: every window ending in 'ab'
  // is compared in full.  Each 12-byte piece ends in 'ac', which breaks the run,
  // so the only occurrence is the one planted.
  const Bytes abab = B("abababababab");
  for (uint32_t tail : {0u, 1u, 100u}) {
    Bytes hay2;
    for (int k = 0; k < 100; ++k) hay2 += B("abababababac");
    hay2 += abab;
    hay2 += Bytes(tail, 'b');
    EXPECT_EQ(Find(hay2, abab), 1200) << "tail " << tail;
  }
}

// Every strategy against std::search, walking all hits as the scanner does
// (each search on the rest after the previous hit), so that the haystack
// length of one needle crosses the 960/961 border too.
TEST(Tetrahop, MatchesReferenceOnRandomInputs) {
  Rng rng(20240611);
  const std::vector<Bytes> alphabets = {
      B("ab"),
      B("abc"),
      Bytes{0x00, 0xFF},
      Bytes{'a', 0x80, 0xFF},
      Bytes{'\n', '\r', ' ', 'a', 0xE9},
      B("aaaab"),
      brisalma_test::AllBytes(),
  };
  const std::vector<uint32_t> favourite_n = {2, 3, 4, 5, 10, 11, 12, 126};
  const std::vector<uint32_t> favourite_L = {960, 961, 962, 1100};
  for (int iter = 0; iter < 12000; ++iter) {
    const Bytes& alpha = rng.Pick(alphabets);
    const uint32_t n = rng.OneIn(2) ? rng.Pick(favourite_n) : rng.Uniform(2, 126);
    uint32_t L;
    switch (rng.Uniform(0, 3)) {
      case 0:
        L = rng.Uniform(n, n + 20);
        break;
      case 1:
        L = rng.Pick(favourite_L) + rng.Uniform(0, 3);
        break;
      case 2:
        L = rng.Uniform(n, 960);
        break;
      default:
        L = rng.Uniform(961, 4000);
        break;
    }
    if (L < n) L = n;
    Bytes hay = rng.String(L, alpha);
    Bytes needle;
    if (rng.OneIn(3)) {
      needle = rng.String(n, alpha);
    } else {
      // A piece of the haystack, sometimes with one byte changed: hits and
      // near-misses.
      needle = hay.substr(rng.Uniform(0, L - n), n);
      if (rng.OneIn(2)) needle[rng.Uniform(0, n - 1)] = alpha[rng.Uniform(0, alpha.size() - 1)];
      if (rng.OneIn(4)) {
        // Plant more copies, one of them at the very end.
        hay.replace(L - n, n, needle);
        for (int k = 0; k < 3; ++k) hay.replace(rng.Uniform(0, L - n), n, needle);
      }
    }
    size_t pos = 0;
    for (int hits = 0; hits < 6 && pos + n <= hay.size(); ++hits) {
      const Bytes rest = hay.substr(pos);
      const long got = Find(rest, needle);
      const long want = Reference(rest, needle);
      ASSERT_EQ(got, want) << "iter " << iter << " n=" << n << " L=" << rest.size();
      if (got < 0) break;
      pos += got + 1;
    }
  }
}

TEST(Tetrahop, ReadsNothingOutsideTheHaystack) {
  const uint32_t kMaxL = 3000;
  GuardedBytes hay_area(kMaxL);
  GuardedBytes needle_area(128);
  ASSERT_TRUE(hay_area.ok() && needle_area.ok());
  Rng rng(7);
  for (uint32_t n : kBorderNeedles) {
    const Bytes needle = HighNeedle(n);
    const unsigned char* guarded_needle = needle_area.AtEnd(needle);
    for (uint32_t L : {n, n + 1, 960u, 961u, 962u, kMaxL}) {
      // Contents that drive each strategy to the haystack's edges: no hit
      // (the scan runs to the end), a hit in the last window, a near-miss
      // whose verification runs up to the last byte, periodic needle
      // prefixes, and random needle bytes.
      std::vector<Bytes> contents;
      contents.emplace_back(L, 'z');
      Bytes hit_end(L, 'z');
      hit_end.replace(L - n, n, needle);
      contents.push_back(hit_end);
      Bytes near_end(L, 'z');
      near_end.replace(L - n + 1, n - 1, needle, 0, n - 1);
      contents.push_back(near_end);
      Bytes near_start(L, 'z');
      near_start.replace(0, n - 1, needle, 1, n - 1);
      contents.push_back(near_start);
      Bytes periodic(L, 0);
      for (uint32_t k = 0; k < L; ++k) periodic[k] = needle[k % (n - 1)];
      contents.push_back(periodic);
      contents.push_back(rng.String(L, needle));
      for (const Bytes& content : contents) {
        const long want = Reference(content, needle);
        for (bool at_end : {true, false}) {
          const unsigned char* h = at_end ? hay_area.AtEnd(content) : hay_area.AtStart(content);
          const unsigned char* hit = Tetrahop(h, guarded_needle, L, n);
          EXPECT_EQ(hit == nullptr ? -1 : hit - h, want)
              << "n=" << n << " L=" << L << (at_end ? " before" : " after") << " a guard page";
        }
      }
    }
  }
}

}  // namespace
}  // namespace brisalma
