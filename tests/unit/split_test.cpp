// Cutting one full block into sixteen line-aligned portions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/block.h"

namespace brisalma {
namespace {

constexpr uint32_t kLast = kBlockSize - 1;
constexpr unsigned char kLF = '\n';

uint32_t NominalEnd(uint32_t p) { return p * kPortionStride - 1; }

class SplitTest : public ::testing::Test {
 protected:
  // Exactly one block on the heap, so a read past its end is a real overrun.
  SplitTest() : block_(new unsigned char[kBlockSize]) { FillLines(0, kBlockSize, 100); }

  unsigned char* b() { return block_.get(); }

  // Lines of LEN bytes (LEN - 1 letters and an LF) over [FROM, TO), counted
  // from FROM.
  void FillLines(uint32_t from, uint32_t to, uint32_t len) {
    for (uint32_t k = from; k < to; ++k) b()[k] = ((k - from) % len == len - 1) ? kLF : 'a';
  }
  // No LF in [FROM, TO).
  void Blank(uint32_t from, uint32_t to) { std::memset(b() + from, 'x', to - from); }

  uint32_t FirstLfAtOrAfter(uint32_t from) const {
    const unsigned char* begin = block_.get();
    return static_cast<uint32_t>(std::find(begin + from, begin + kBlockSize, kLF) - begin);
  }
  uint32_t LastLf() const {
    for (uint32_t k = kLast;; --k)
      if (block_[k] == kLF) return k;
  }

  bool Split() {
    std::fill(std::begin(portions_), std::end(portions_), Portion{0xDEADBEEF, 0xDEADBEEF});
    carry_ = 0xDEADBEEF;
    return SplitBlock(kShippedGeometry, b(), &carry_, portions_);
  }

  // The portions tile [0, last LF] without gap or overlap; each non-empty
  // portion ends at an LF, portions 1..15 at the first LF at or after their
  // nominal end, and an empty portion starts one past its end.
  void ExpectTiling() {
    const uint32_t last_lf = LastLf();
    EXPECT_EQ(carry_, kLast - last_lf);
    EXPECT_EQ(portions_[0].first, 0u);
    for (uint32_t p = 1; p <= kWorkers; ++p) {
      SCOPED_TRACE(p);
      const Portion& cur = portions_[p - 1];
      if (p > 1) {
        EXPECT_EQ(cur.first, portions_[p - 2].last + 1);
      }
      const uint32_t want_last = p < kWorkers ? FirstLfAtOrAfter(NominalEnd(p)) : last_lf;
      EXPECT_EQ(cur.last, want_last);
      EXPECT_EQ(b()[cur.last], kLF);
      EXPECT_LE(cur.first, cur.last + 1);
    }
  }

  std::unique_ptr<unsigned char[]> block_;
  Portion portions_[kWorkers];
  uint32_t carry_ = 0;
};

TEST_F(SplitTest, HundredByteLines) {
  ASSERT_TRUE(Split());
  EXPECT_EQ(carry_, 32u);
  EXPECT_EQ(portions_[0].first, 0u);
  EXPECT_EQ(portions_[0].last, 458799u);
  EXPECT_EQ(portions_[1].first, 458800u);
  EXPECT_EQ(portions_[15].last, 7339999u);
  ExpectTiling();
}

TEST_F(SplitTest, BlockEndingInLineFeedHasNoCarry) {
  // 64-byte lines fill the block exactly.
  FillLines(0, kBlockSize, 64);
  ASSERT_EQ(b()[kLast], kLF);
  ASSERT_TRUE(Split());
  EXPECT_EQ(carry_, 0u);
  EXPECT_EQ(portions_[15].last, kLast);
  ExpectTiling();
}

TEST_F(SplitTest, CarryOverOfOneByte) {
  // The last LF is the byte before the block's last one.
  b()[kLast - 1] = kLF;
  b()[kLast] = 'x';
  ASSERT_TRUE(Split());
  EXPECT_EQ(carry_, 1u);
  EXPECT_EQ(portions_[15].last, kLast - 1);
  ExpectTiling();
}

TEST_F(SplitTest, IrregularLinesTile) {
  // Line lengths from 1 to 997 bytes, so every boundary lands differently.
  uint32_t k = 0;
  for (uint32_t len = 1; k < kBlockSize; len = len % 997 + 1) {
    for (uint32_t i = 0; i + 1 < len && k < kBlockSize; ++i) b()[k++] = 'q';
    if (k < kBlockSize) b()[k++] = kLF;
  }
  ASSERT_TRUE(Split());
  ExpectTiling();
}

TEST_F(SplitTest, NoLineFeedAtAll) {
  Blank(0, kBlockSize);
  EXPECT_FALSE(Split());
}

TEST_F(SplitTest, LineFeedOnlyAtEitherEnd) {
  // One LF at offset 0 or at the very end: the first window holds none.
  Blank(0, kBlockSize);
  b()[0] = kLF;
  EXPECT_FALSE(Split());
  Blank(0, kBlockSize);
  b()[kLast] = kLF;
  EXPECT_FALSE(Split());
}

TEST_F(SplitTest, BoundaryWindowEdge) {
  for (uint32_t p : {1u, 7u, 14u}) {
    SCOPED_TRACE(p);
    const uint32_t from = NominalEnd(p);
    // A line that starts before the nominal end and whose LF is the window's
    // last byte is accepted; one byte further is too long.
    FillLines(0, kBlockSize, 100);
    Blank(from - 50, from + kBoundaryWindow + 1);
    b()[from + kBoundaryWindow - 1] = kLF;
    ASSERT_TRUE(Split());
    EXPECT_EQ(portions_[p - 1].last, from + kBoundaryWindow - 1);
    // The line also covers the next nominal end: that portion is empty.
    EXPECT_EQ(portions_[p].first, portions_[p].last + 1);
    ExpectTiling();

    FillLines(0, kBlockSize, 100);
    Blank(from - 50, from + kBoundaryWindow + 1);
    b()[from + kBoundaryWindow] = kLF;
    EXPECT_FALSE(Split());
  }
}

TEST_F(SplitTest, LastWindowStopsAtBlockEnd) {
  // No LF from the 15th nominal end to the end of the block: the search is
  // clipped there (a heap overrun otherwise) and fails.
  Blank(NominalEnd(15) - 10, kBlockSize);
  EXPECT_FALSE(Split());
}

TEST_F(SplitTest, LastPortionMustHoldMoreThanItsLineFeed) {
  const uint32_t q = FirstLfAtOrAfter(NominalEnd(15));
  // The block's last LF is the 15th boundary: portion 16 would be empty.
  Blank(q + 1, kBlockSize);
  EXPECT_FALSE(Split());
  // Followed directly by one more LF: portion 16 would be one empty line.
  b()[q + 1] = kLF;
  EXPECT_FALSE(Split());
  // One byte and its LF are enough.
  Blank(q + 1, kBlockSize);
  b()[q + 2] = kLF;
  ASSERT_TRUE(Split());
  EXPECT_EQ(portions_[15].first, q + 1);
  EXPECT_EQ(portions_[15].last, q + 2);
  ExpectTiling();
}

TEST_F(SplitTest, LongLineAcrossTwoNominalEndsEmptiesOnePortion) {
  // A 500,000-byte line starting 10 bytes before the 3rd nominal end runs past
  // the 4th.
  const uint32_t start = NominalEnd(3) - 10;
  const uint32_t lf = start + 500000 - 1;
  ASSERT_GT(lf, NominalEnd(4));
  Blank(start, lf);
  b()[lf] = kLF;
  ASSERT_TRUE(Split());
  EXPECT_EQ(portions_[2].last, lf);
  EXPECT_EQ(portions_[3].first, lf + 1);
  EXPECT_EQ(portions_[3].last, lf);
  EXPECT_EQ(portions_[4].first, lf + 1);
  EXPECT_GT(portions_[4].last, lf);
  ExpectTiling();
}

}  // namespace
}  // namespace brisalma
