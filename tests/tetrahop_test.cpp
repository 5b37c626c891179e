/*
 * Checks that Tetrahop returns the first of two overlapping hits, at offsets 1 and 2.
 */
#include "match/tetrahop.h"

#include <gtest/gtest.h>

TEST(Tetrahop, Smoke) {
  const unsigned char h[] = "xaaa";
  EXPECT_EQ(brisalma::Tetrahop(h, reinterpret_cast<const unsigned char*>("aa"), 4, 2), h + 1);
}
