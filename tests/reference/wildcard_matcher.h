#pragma once

#include <cstdint>

#include "common/sizes.h"

namespace brisalma {

// The recursive wildcard matcher that WildcardBitsMatch (match/wildcard_bits.h)
// is held to; only the tests and fuzz targets run it.  The pattern may hold
// "*@#^$|~"; a match covers the whole line, and letters compare without regard
// to ASCII case because the caller hands over both pattern and line lowercased.
//
// The failure memo bounds the work on one line to about (PL + 1) x (TL + 1)
// steps: the plain recursion tries every combination of its optional
// wildcards and can run for hours on a pattern such as *a*a*a*a*a*a*a*a*b.
// It lives in the object (about 335 KB), which its caller owns, so that
// nothing is allocated per line.  Nothing of one call is used by the next.
class WildcardMatcher {
 public:
  // True when LINE (LINE_LEN bytes) matches PATTERN (PATTERN_LEN bytes) as a
  // whole.  The caller's contract:
  //  - 0 <= PATTERN_LEN <= kPatternMax and 0 <= LINE_LEN <= kWildcardLineMax;
  //  - neither PATTERN nor LINE holds a byte from A to Z (both are lowered);
  //  - LINE[LINE_LEN] is readable (the line copy's NUL); its value is unused.
  // Checked where contracts are checked (common/contract.h).
  bool Match(const unsigned char* pattern, int32_t pattern_len, const unsigned char* line,
             int32_t line_len);

 private:
  bool Run(const unsigned char* pattern, int32_t pi, const unsigned char* text, int32_t ti);

  int32_t pattern_len_;  // PL
  int32_t line_len_;     // TL
  // Pattern position from which the memo is in use on the current line; -1
  // before the first optional wildcard is met.
  int32_t memo_from_;
  // Bit (pi * (TL + 1) + ti) is set once the state (pi, ti) has been entered.
  static constexpr uint32_t kMemoBits = (kPatternMax + 1) * (kWildcardLineMax + 1);
  uint64_t memo_[(kMemoBits + 63) / 64];
};

}  // namespace brisalma
