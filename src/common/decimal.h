// Decimal digits of a count, for every program's numbers: line numbers and
// offsets, the report's grouped figures.
#pragma once

#include <cstdint>

namespace brisalma {

// The most digits a 64-bit value has.
constexpr int kDecimalDigitsMax = 20;

// Writes VALUE's digits at OUT, most significant first, without a NUL, and
// returns the position after the last.
inline char* PutDecimal(char* out, uint64_t value) {
  char digits[kDecimalDigitsMax];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace brisalma
