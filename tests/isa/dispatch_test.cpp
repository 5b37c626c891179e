// Which matcher body a build runs.  Built once as the shipped programs are
// linked, where the dispatch must follow the CPU, and once per capped build
// (tests/isa/CMakeLists.txt, BRISALMA_TEST_CAP), where it must stop at the
// cap; a dispatch that fell back to a narrower body, or a capped build that
// ran the wider one, would pass every black-box test.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "match/caseless_search.h"
#include "match/line_count.h"
#include "match/pair_scan.h"
#include "match/tetrahop_needle.h"
#include "match/wildcard_bits.h"

namespace brisalma {

void PrintTo(VectorIsa isa, std::ostream* os) {
  *os << (isa == VectorIsa::kAvx2 ? "AVX2" : isa == VectorIsa::kSse2 ? "SSE2" : "portable");
}

namespace {

// What the CPU runs, asked here rather than of the code under test.
VectorIsa CpuIsa() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? VectorIsa::kAvx2 : VectorIsa::kSse2;
#else
  return VectorIsa::kNone;
#endif
}

#define BRISALMA_CAP_NAME_(cap) #cap
#define BRISALMA_CAP_NAME(cap) BRISALMA_CAP_NAME_(cap)

// The body this build must choose.
VectorIsa Expected() {
#if defined(BRISALMA_TEST_CAP)
  return std::min(CpuIsa(), VectorIsa::BRISALMA_TEST_CAP);
#else
  return CpuIsa();
#endif
}

#if !defined(BRISALMA_TEST_CAP)
TEST(VectorDispatch, PicksAvx2WhereTheCpuHasIt) {
  if (CpuIsa() != VectorIsa::kAvx2) GTEST_SKIP() << "this CPU lacks AVX2: nothing to pick";
  EXPECT_EQ(BestVectorIsa(), VectorIsa::kAvx2);
}

TEST(VectorDispatch, PicksSse2OnX86WithoutAvx2AndThePortableBodyElsewhere) {
  if (CpuIsa() == VectorIsa::kAvx2)
    GTEST_SKIP() << "this CPU has AVX2: the choice without it cannot be seen here";
#if defined(__x86_64__)
  EXPECT_EQ(BestVectorIsa(), VectorIsa::kSse2);
#else
  EXPECT_EQ(BestVectorIsa(), VectorIsa::kNone);
#endif
}
#else
TEST(VectorDispatch, CappedBuildPicksItsCap) {
  EXPECT_EQ(BestVectorIsa(), Expected());
#if defined(__x86_64__)
  // Every x86-64 runs SSE2, so the cap is never above what the CPU runs.
  EXPECT_EQ(BestVectorIsa(), VectorIsa::BRISALMA_TEST_CAP);
#endif
}
#endif

// A body wider than the dispatch's choice is refused, also when asked for
// by name: in a capped build nothing can reach the wider one.
TEST(VectorDispatch, RunsExactlyTheBodiesUpToTheChoice) {
  for (const VectorIsa isa : {VectorIsa::kNone, VectorIsa::kSse2, VectorIsa::kAvx2}) {
    SCOPED_TRACE(::testing::PrintToString(isa));
    EXPECT_EQ(VectorIsaRuns(isa), isa <= Expected());
  }
}

// One fast path's prepare call: the body it took when asked for ISA (its
// automatic choice when nullopt), or nullopt when it refused.
using Prepare = std::optional<VectorIsa> (*)(std::optional<VectorIsa>);

template <typename Path>
Path PathFor(std::optional<VectorIsa> isa) {
  if (!isa) return Path::kAuto;
  return *isa == VectorIsa::kAvx2   ? Path::kAvx2
         : *isa == VectorIsa::kSse2 ? Path::kSse2
                                    : Path::kPortable;
}

const unsigned char kNeedle[] = "needle";

std::optional<VectorIsa> PrepareTetrahop(std::optional<VectorIsa> isa) {
  static TetrahopNeedle needle;  // too large for the stack
  if (!TetrahopPrepare(kNeedle, 6, &needle, PathFor<TetrahopPath>(isa))) return std::nullopt;
  return needle.isa;
}

std::optional<VectorIsa> PrepareCaseless(std::optional<VectorIsa> isa) {
  CaselessNeedle needle;
  if (!CaselessPrepare(kNeedle, 6, &needle, PathFor<CaselessPath>(isa))) return std::nullopt;
  return needle.isa;
}

std::optional<VectorIsa> PrepareLineCounter(std::optional<VectorIsa> isa) {
  LineCounter counter;
  if (!LineCounterPrepare(21170, &counter, PathFor<LineCountPath>(isa))) return std::nullopt;
  return counter.isa;
}

// The wildcard matcher knows the automatic choice only.
std::optional<VectorIsa> PrepareWildcardBits(std::optional<VectorIsa>) {
  const unsigned char pattern[] = "*needle*";
  const auto bits = std::make_unique<WildcardBits>();
  if (!WildcardBitsPrepare(pattern, 8, bits.get())) return std::nullopt;
  return bits->isa;
}

TEST(VectorDispatch, EveryPrepareTakesTheChosenBodyAndRefusesAWiderOne) {
  const struct {
    const char* name;
    Prepare prepare;
    bool by_name;  // takes a body asked for by name
  } fast_paths[] = {{"TetrahopPrepare", PrepareTetrahop, true},
                    {"CaselessPrepare", PrepareCaseless, true},
                    {"LineCounterPrepare", PrepareLineCounter, true},
                    {"WildcardBitsPrepare", PrepareWildcardBits, false}};
  for (const auto& path : fast_paths) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(path.prepare(std::nullopt), Expected());
    if (!path.by_name) continue;
    for (const VectorIsa isa : {VectorIsa::kNone, VectorIsa::kSse2, VectorIsa::kAvx2}) {
      SCOPED_TRACE(::testing::PrintToString(isa));
      const std::optional<VectorIsa> taken = path.prepare(isa);
      if (isa <= Expected())
        EXPECT_EQ(taken, isa);
      else
        EXPECT_EQ(taken, std::nullopt);
    }
  }
}

// The cap's mark in a program's bytes (src/match/pair_scan.cpp), which
// only the object with the capped BestVectorIsa holds: the capped programs
// link that one, the shipped programs none.
TEST(VectorDispatch, EachProgramLinksTheDispatchOfItsBuild) {
  const std::string mark = "brisalma-vector-isa-cap=";
  for (const char* exe : {BRISALMA_EXE, BRISALMA_MONAD_EXE, BRISALMA_GREP_EXE}) {
    SCOPED_TRACE(exe);
    std::ifstream in(exe, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read the program";
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t at = bytes.find(mark);
#if defined(BRISALMA_TEST_CAP)
    ASSERT_NE(at, std::string::npos) << "no cap marked: the shipped dispatch is linked";
    const std::string cap(bytes.c_str() + at + mark.size());
    EXPECT_EQ(cap, BRISALMA_CAP_NAME(BRISALMA_TEST_CAP));
    EXPECT_EQ(bytes.find(mark, at + 1), std::string::npos) << "two caps marked";
#else
    EXPECT_EQ(at, std::string::npos) << "a shipped program links a capped dispatch";
#endif
  }
}

}  // namespace
}  // namespace brisalma
