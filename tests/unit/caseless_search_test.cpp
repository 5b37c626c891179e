/*
 * Runs the caseless search on each path this machine supports and compares the result with a known
 * offset: first from a hand-written table, then from a slow model that lowers both sides, and
 * finally with haystacks laid directly against guard pages. A test prepares a CaselessNeedle for
 * one path and hands it to CaselessSearch. Hits become offsets, with -1 for none, so pointer
 * results and the model's iterator compare directly.
 */
#include "match/caseless_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "guard_pages.h"
#include "random_util.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::GuardedBytes;
using brisalma_test::Lower;
using brisalma_test::Rng;
using brisalma_test::Show;

// Independent of both searches: lower everything, then std::search.
long Model(const Bytes& hay, const Bytes& literal) {
  const Bytes h = Lower(hay), l = Lower(literal);
  auto it = std::search(h.begin(), h.end(), l.begin(), l.end());
  // Callers pass literals of at least one byte, so end() means no hit; an empty literal in an
  // empty haystack would also give -1.
  return it == h.end() ? -1 : it - h.begin();
}

long Offset(const unsigned char* hit, const unsigned char* hay) {
  return hit == nullptr ? -1 : hit - hay;
}

// A vector path joins only when VectorIsaRuns accepts its instruction set, so the list is shorter
// on older processors.
std::vector<CaselessPath> Paths() {
  std::vector<CaselessPath> paths = {CaselessPath::kAuto, CaselessPath::kPortable};
  if (VectorIsaRuns(VectorIsa::kSse2)) paths.push_back(CaselessPath::kSse2);
  if (VectorIsaRuns(VectorIsa::kAvx2)) paths.push_back(CaselessPath::kAvx2);
  return paths;
}

TEST(CaselessSearch, PrepareRefusesLengthsOutside1To126) {
  // 200 bytes cover the refused length 127 too, so only the length differs between the calls.
  const Bytes b(200, 'a');
  CaselessNeedle needle;
  EXPECT_FALSE(CaselessPrepare(b.data(), 0, &needle));
  EXPECT_FALSE(CaselessPrepare(b.data(), 127, &needle));
  EXPECT_TRUE(CaselessPrepare(b.data(), 1, &needle));
  EXPECT_TRUE(CaselessPrepare(b.data(), 126, &needle));
}

TEST(CaselessSearch, FoldsOnlyAsciiLetters) {
  struct Case {
    Bytes literal, hay;
    long expected;
  };
  // Several misses pair non-letters that differ only in bit 0x20. Folding by a bare OR with 0x20
  // would turn 0x00 into 0x20 and 0xC9 into 0xE9 and report false hits.
  const Case cases[] = {
      {B("metal"), B("a METAL b"), 2},
      {B("MeTaL"), B("xmetal"), 1},
      {B("a"), B("A"), 0},
      {B("@"), B("`"), -1},  // 0x40 and 0x60 differ by 0x20 but are no letters
      {B("["), B("{"), -1},
      {B("`"), B("@"), -1},
      {Bytes{0xE9}, Bytes{0xC9}, -1},
      {Bytes{0xC9}, Bytes{0xE9}, -1},
      {Bytes{'a', 0x00}, Bytes{'x', 'A', 0x00}, 1},
      {Bytes{'a', 0x00}, Bytes{'x', 'A', 0x20}, -1},
      {B("ize"), B("IZ"), -1},
  };
  for (CaselessPath path : Paths()) {
    for (const Case& c : cases) {
      // Long haystacks too, so that the vector rounds see the case.
      for (size_t pad : {size_t{0}, size_t{200}}) {
        // No literal in the table contains a dot, so the padding cannot create an earlier hit; it
        // only shifts the expected offset, from 2 to 202 for the first case.
        const Bytes hay = Bytes(pad, '.') + c.hay;
        CaselessNeedle needle;
        ASSERT_TRUE(CaselessPrepare(c.literal.data(), uint32_t(c.literal.size()), &needle, path));
        const long want = c.expected < 0 ? -1 : c.expected + static_cast<long>(pad);
        EXPECT_EQ(Offset(CaselessSearch(needle, hay.data(), uint32_t(hay.size())), hay.data()),
                  want)
            << Show(c.literal) << " in " << Show(hay);
      }
    }
  }
}

// Each path, and the plain search, against the model on random literals and
// haystacks: small alphabets with both cases, NUL, CR, LF, bytes above 0x7F
// and the neighbours of the letter ranges; lengths around the vector rounds.
TEST(CaselessSearch, MatchesTheModelOnRandomInputs) {
  Rng rng(1618);
  const std::vector<Bytes> alphabets = {B("aA"), B("aAbB@`"), Bytes{'z', 'Z', 0x00, '\r', '\n'},
                                        Bytes{'e', 'E', 0xC9, 0xE9, '[', '{'},
                                        brisalma_test::AllBytes()};
  const std::vector<CaselessPath> paths = Paths();
  for (int iter = 0; iter < 6000; ++iter) {
    const Bytes& alpha = rng.Pick(alphabets);
    const uint32_t n = rng.OneIn(3) ? rng.Uniform(1, 3) : rng.Uniform(1, 126);
    // L may fall below n, down to 0, where the search must report no hit.
    const uint32_t L = rng.OneIn(2) ? rng.Uniform(0, n + 140) : rng.Uniform(0, 4000);
    Bytes hay = rng.String(L, alpha);
    Bytes literal = rng.String(n, alpha);
    // The length test also keeps the unsigned L - n from wrapping.
    if (L >= n && rng.OneIn(2)) {
      // A piece of the haystack in swapped case, sometimes planted again.
      literal = hay.substr(rng.Uniform(0, L - n), n);
      for (auto& c : literal)
        if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && rng.OneIn(2)) c ^= 0x20;
      // The second copy may land before the first or overwrite part of it, so the model has to run
      // afterwards, on the final haystack.
      if (rng.OneIn(3)) hay.replace(rng.Uniform(0, L - n), n, literal);
    }
    const long want = Model(hay, literal);
    const Bytes lowered = Lower(literal);
    ASSERT_EQ(Offset(CaselessSearchPlain(hay.data(), L, lowered.data(), n), hay.data()), want)
        << "plain " << Show(literal) << " in " << Show(hay);
    for (CaselessPath path : paths) {
      CaselessNeedle needle;
      ASSERT_TRUE(CaselessPrepare(literal.data(), n, &needle, path));
      ASSERT_EQ(Offset(CaselessSearch(needle, hay.data(), L), hay.data()), want)
          << static_cast<int>(path) << " " << Show(literal) << " in " << Show(hay);
    }
  }
}

TEST(CaselessSearch, ReadsNothingOutsideTheHaystack) {
  GuardedBytes area(2048);
  ASSERT_TRUE(area.ok());
  for (CaselessPath path : Paths()) {
    for (const Bytes& literal : {B("a"), B("Ze"), B("metal"), Bytes(126, 'Q')}) {
      const uint32_t n = static_cast<uint32_t>(literal.size());
      CaselessNeedle needle;
      ASSERT_TRUE(CaselessPrepare(literal.data(), n, &needle, path));
      // Lengths advance by one until n + 300, then by 61: for n = 1 they run 0 to 301, then 362,
      // 423 and so on.
      for (uint32_t L = 0; L <= 2048; L += (L < n + 300 ? 1 : 61)) {
        // The first byte in the other case everywhere: candidates at every
        // start, and hits where the literal is one letter.
        Bytes miss(L, static_cast<unsigned char>(literal[0] ^ 0x20));
        if (L >= n) miss.replace(L - n, n, Bytes(n, '-'));
        Bytes last = miss;
        // The literal now occupies the last possible start: "Ze" with L = 10 gives eight 'z' and
        // then "Ze", a hit at 8.
        if (L >= n) last.replace(L - n, n, literal);
        for (const Bytes* c : {&miss, &last}) {
          // The model decides even for miss, which can contain hits: 126 'Q' match at 0 once L
          // reaches 252.
          const long want = Model(*c, literal);
          for (bool at_end : {true, false}) {
            const unsigned char* h = at_end ? area.AtEnd(*c) : area.AtStart(*c);
            ASSERT_EQ(Offset(CaselessSearch(needle, h, L), h), want)
                << static_cast<int>(path) << " n=" << n << " L=" << L;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace brisalma
