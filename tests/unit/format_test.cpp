// The two thousands-separator formatters behind the run report and the
// progress line.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "driver/report.h"

namespace brisalma {
namespace {

struct FormatCase {
  uint64_t value;
  const char* grouped;
  const char* padded;
  // What the progress line shows: the padded text from its 13th character on.
  const char* last14;
};

const FormatCase kFormatCases[] = {
    {0, "0", "00,000,000,000,000,000,000", "00,000,000,000"},
    {7, "7", "00,000,000,000,000,000,007", "00,000,000,007"},
    {42, "42", "00,000,000,000,000,000,042", "00,000,000,042"},
    {999, "999", "00,000,000,000,000,000,999", "00,000,000,999"},
    {1000, "1,000", "00,000,000,000,000,001,000", "00,000,001,000"},
    {72673, "72,673", "00,000,000,000,000,072,673", "00,000,072,673"},
    {999999, "999,999", "00,000,000,000,000,999,999", "00,000,999,999"},
    {1000000, "1,000,000", "00,000,000,000,001,000,000", "00,001,000,000"},
    {1234567, "1,234,567", "00,000,000,000,001,234,567", "00,001,234,567"},
    {99999999999ULL, "99,999,999,999", "00,000,000,099,999,999,999", "99,999,999,999"},
    // From 100,000,000,000 on the progress line keeps only the lower 11 digits.
    {100000000000ULL, "100,000,000,000", "00,000,000,100,000,000,000", "00,000,000,000"},
    {123456789012345ULL, "123,456,789,012,345", "00,000,123,456,789,012,345", "56,789,012,345"},
    {10000000000000000000ULL, "10,000,000,000,000,000,000", "10,000,000,000,000,000,000",
     "00,000,000,000"},
    {UINT64_MAX, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615", "73,709,551,615"},
};

TEST(FormatTest, GroupedPaddedAndProgressTail) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.value);
    // Canary bytes behind the 27-byte buffer catch a write past its end.
    char grouped_buf[kFormatBufferSize + 8];
    char padded_buf[kFormatBufferSize + 8];
    std::memset(grouped_buf, '#', sizeof grouped_buf);
    std::memset(padded_buf, '#', sizeof padded_buf);

    const char* grouped = FormatGrouped(c.value, grouped_buf);
    ASSERT_GE(grouped, grouped_buf);
    ASSERT_LT(grouped, grouped_buf + kFormatBufferSize);
    EXPECT_STREQ(grouped, c.grouped);
    // The text ends at the buffer's last position.
    EXPECT_EQ(grouped + std::strlen(grouped), grouped_buf + kFormatBufferSize - 1);

    const char* padded = FormatPaddedGrouped(c.value, padded_buf);
    EXPECT_EQ(padded, padded_buf);
    EXPECT_STREQ(padded, c.padded);
    EXPECT_EQ(std::strlen(padded), 26u);

    EXPECT_STREQ(padded + 12, c.last14) << "progress line tail";

    for (int k = kFormatBufferSize; k < kFormatBufferSize + 8; ++k) {
      EXPECT_EQ(grouped_buf[k], '#') << "grouped wrote past the buffer at " << k;
      EXPECT_EQ(padded_buf[k], '#') << "padded wrote past the buffer at " << k;
    }
  }
}

}  // namespace
}  // namespace brisalma
