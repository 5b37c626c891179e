#include "match/tetrahop_needle.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "guard_pages.h"
#include "match/tetrahop.h"
#include "random_util.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::GuardedBytes;
using brisalma_test::Rng;
using brisalma_test::Show;

const char* Name(TetrahopPath p) {
  switch (p) {
    case TetrahopPath::kAuto:
      return "auto";
    case TetrahopPath::kPortable:
      return "portable";
    case TetrahopPath::kSse2:
      return "sse2";
    case TetrahopPath::kAvx2:
      return "avx2";
  }
  return "?";
}

// Every path this CPU runs; the automatic one too, whatever it picks.
std::vector<TetrahopPath> Paths() {
  std::vector<TetrahopPath> paths = {TetrahopPath::kAuto, TetrahopPath::kPortable};
  if (VectorIsaRuns(VectorIsa::kSse2)) paths.push_back(TetrahopPath::kSse2);
  if (VectorIsaRuns(VectorIsa::kAvx2)) paths.push_back(TetrahopPath::kAvx2);
  return paths;
}

// Prepared needles are large; the tests keep theirs on the heap, as a run
// keeps its one needle in start-up storage.
struct Prepared {
  std::unique_ptr<TetrahopNeedle> needle{new TetrahopNeedle};
};

long Offset(const unsigned char* hit, const unsigned char* hay) {
  return hit == nullptr ? -1 : hit - hay;
}

long Reference(const Bytes& hay, const Bytes& needle) {
  const unsigned char* hit = Tetrahop(hay.data(), needle.data(), static_cast<uint32_t>(hay.size()),
                                      static_cast<uint32_t>(needle.size()));
  return Offset(hit, hay.data());
}

TEST(TetrahopNeedle, PrepareRefusesLengthsOutsideTheNeedleRange) {
  const Bytes bytes(200, 'a');
  Prepared p;
  for (uint32_t n : {0u, 1u, 127u, 200u})
    EXPECT_FALSE(TetrahopPrepare(bytes.data(), n, p.needle.get())) << "n=" << n;
  for (uint32_t n : {2u, 3u, 126u})
    EXPECT_TRUE(TetrahopPrepare(bytes.data(), n, p.needle.get())) << "n=" << n;
  EXPECT_TRUE(TetrahopPrepare(bytes.data(), 5, p.needle.get(), TetrahopPath::kPortable));
  EXPECT_EQ(TetrahopPrepare(bytes.data(), 5, p.needle.get(), TetrahopPath::kAvx2),
            VectorIsaRuns(VectorIsa::kAvx2));
}

// Each path against Tetrahop on haystacks of every length from n to well
// past two vector rounds, with the needle at the start, at the end, one byte
// short of the end, in the middle, and absent.  The vector loop's last round
// and the hand-over to the scalar rest are crossed at every residue.
TEST(TetrahopNeedle, EveryLengthAroundTheVectorRounds) {
  const std::vector<Bytes> needles = {
      B("ze"),
      B("\r\n"),
      Bytes{0x00, 0xFF, 0x00},
      B("metal"),
      Bytes{0xE9, 't', 0xE9, 0x80},
      B("include <linux/"),
      Bytes(126, 'q'),
      B("aaaaaaaaaab"),
  };
  for (TetrahopPath path : Paths()) {
    for (const Bytes& needle : needles) {
      const uint32_t n = static_cast<uint32_t>(needle.size());
      Prepared p;
      ASSERT_TRUE(TetrahopPrepare(needle.data(), n, p.needle.get(), path));
      for (uint32_t L = n; L <= n + 200; ++L) {
        // The filler shares bytes with the needle, so candidates turn up.
        Bytes filler(L, 0);
        for (uint32_t k = 0; k < L; ++k) filler[k] = needle[(k * 5 + 1) % n] ^ (k % 3 == 0);
        std::vector<Bytes> hays = {filler};
        for (uint32_t at : {0u, L - n, (L - n) / 2}) {
          Bytes h = filler;
          h.replace(at, n, needle);
          hays.push_back(h);
        }
        Bytes cut = filler;
        cut.replace(L - n + 1, n - 1, needle, 0, n - 1);
        hays.push_back(cut);
        for (const Bytes& hay : hays) {
          const long got = Offset(TetrahopSearch(*p.needle, hay.data(), L), hay.data());
          ASSERT_EQ(got, Reference(hay, needle))
              << Name(path) << " needle " << Show(needle) << " in " << Show(hay);
        }
      }
    }
  }
}

// Random needles and haystacks over small alphabets (NUL, CR, LF, bytes
// above 0x7F), every hit walked as the scanner walks them: each search on
// the rest after the previous hit.
TEST(TetrahopNeedle, MatchesTetrahopOnRandomInputs) {
  Rng rng(5150);
  const std::vector<Bytes> alphabets = {
      B("ab"),    Bytes{0x00, 0xFF},         Bytes{'\n', '\r', 'a', 0xE9, 0x80},
      B("aaaab"), brisalma_test::AllBytes(), Bytes{'z', 'e', '\n'},
  };
  const std::vector<TetrahopPath> paths = Paths();
  Prepared p;
  for (int iter = 0; iter < 6000; ++iter) {
    const Bytes& alpha = rng.Pick(alphabets);
    const uint32_t n = rng.OneIn(3) ? rng.Uniform(2, 4) : rng.Uniform(2, 126);
    const uint32_t L = rng.OneIn(2) ? rng.Uniform(n, n + 140) : rng.Uniform(n, 5000);
    Bytes hay = rng.String(L, alpha);
    Bytes needle;
    if (rng.OneIn(3)) {
      needle = rng.String(n, alpha);
    } else {
      needle = hay.substr(rng.Uniform(0, L - n), n);
      if (rng.OneIn(2))
        needle[rng.Uniform(0, n - 1)] = alpha[rng.Uniform(0, uint32_t(alpha.size() - 1))];
      for (int k = rng.Uniform(0, 3); k > 0; --k) hay.replace(rng.Uniform(0, L - n), n, needle);
    }
    for (TetrahopPath path : paths) {
      ASSERT_TRUE(TetrahopPrepare(needle.data(), n, p.needle.get(), path));
      size_t pos = 0;
      for (int hits = 0; hits < 8 && pos + n <= hay.size(); ++hits) {
        const Bytes rest = hay.substr(pos);
        const long got =
            Offset(TetrahopSearch(*p.needle, rest.data(), static_cast<uint32_t>(rest.size())),
                   rest.data());
        const long want = Reference(rest, needle);
        ASSERT_EQ(got, want) << Name(path) << " iter " << iter << " n=" << n
                             << " L=" << rest.size();
        if (got < 0) break;
        pos += got + 1;
      }
    }
  }
}

// The haystack right after and right before a page with no access: the
// vector loads must stay inside it whatever the length.
TEST(TetrahopNeedle, ReadsNothingOutsideTheHaystack) {
  GuardedBytes area(4096);
  ASSERT_TRUE(area.ok());
  const std::vector<Bytes> needles = {B("ze"), B("abc"), B("abcd"), B("metal fatigue"),
                                      Bytes(126, 0xFF)};
  for (TetrahopPath path : Paths()) {
    for (const Bytes& needle : needles) {
      const uint32_t n = static_cast<uint32_t>(needle.size());
      Prepared p;
      ASSERT_TRUE(TetrahopPrepare(needle.data(), n, p.needle.get(), path));
      for (uint32_t L = n; L <= 4096; L += (L < n + 300 ? 1 : 97)) {
        Bytes miss(L, needle[0]);  // candidates everywhere, no hit
        Bytes near = miss;
        near.replace(L - n + 1, n - 1, needle, 0, n - 1);
        Bytes last = miss;
        last.replace(L - n, n, needle);
        for (const Bytes* c : {&miss, &near, &last}) {
          const long want = Reference(*c, needle);
          for (bool at_end : {true, false}) {
            const unsigned char* h = at_end ? area.AtEnd(*c) : area.AtStart(*c);
            ASSERT_EQ(Offset(TetrahopSearch(*p.needle, h, L), h), want)
                << Name(path) << " n=" << n << " L=" << L;
          }
        }
      }
    }
  }
}

// A worker thread with a small stack: the search must not build Tetrahop's
// 66 KB of tables in its frame.  A needle of 11 bytes in a long haystack
// takes the pair strategy, the one with the largest tables.
TEST(TetrahopNeedle, SearchesOnA64KStack) {
  struct Job {
    TetrahopNeedle* needle;
    Bytes hay;
    long got = -2;
  };
  const Bytes needle = B("hello world");
  Prepared p;
  for (TetrahopPath path : Paths()) {
    ASSERT_TRUE(TetrahopPrepare(needle.data(), 11, p.needle.get(), path));
    Job job{p.needle.get(), Bytes(5000, 'z')};
    job.hay.replace(4000, 11, needle);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      Job& j = *static_cast<Job*>(arg);
      j.got = Offset(TetrahopSearch(*j.needle, j.hay.data(), uint32_t(j.hay.size())), j.hay.data());
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.got, 4000) << Name(path);
  }
}

TEST(TetrahopNeedle, RarePairLiesInsideTheNeedleOnTwoPositions) {
  Rng rng(99);
  for (int iter = 0; iter < 2000; ++iter) {
    const uint32_t n = rng.Uniform(1, 126);
    const Bytes needle = rng.String(n, rng.OneIn(2) ? B("ab") : brisalma_test::AllBytes());
    for (bool fold : {false, true}) {
      uint32_t a = 999, b = 999;
      ChooseRarePair(needle.data(), n, fold, &a, &b);
      ASSERT_LT(a, n);
      ASSERT_LT(b, n);
      if (n >= 2) {
        ASSERT_NE(a, b) << Show(needle);
      }
      // The first position holds a byte no commoner than any other.
      for (uint32_t k = 0; k < n && !fold; ++k)
        ASSERT_LE(ByteCommonness(needle[a]), ByteCommonness(needle[k])) << Show(needle);
      // Two equal bytes only when the needle has no other value.
      if (needle[a] == needle[b]) {
        ASSERT_EQ(std::count(needle.begin(), needle.end(), needle[a]), static_cast<long>(n));
      }
    }
  }
  // Upper case, control bytes and NUL are rarer than the commonest letters.
  EXPECT_LT(ByteCommonness('Z'), ByteCommonness('e'));
  EXPECT_LT(ByteCommonness(0x01), ByteCommonness(' '));
  uint32_t a, b;
  ChooseRarePair(B("ze").data(), 2, false, &a, &b);
  EXPECT_EQ(a, 0u);
}

}  // namespace
}  // namespace brisalma
