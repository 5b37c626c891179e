#pragma once

#include <cstdint>

#include "common/sizes.h"

namespace brisalma {

// The wildcard matcher of one worker.  The pattern may hold "*@#^$|~"; a
// match covers the whole line, letters compare without regard to ASCII case
// (the caller hands over a lowercased pattern and line copy).
//
// The two length slots are set by the scanner right before each top-level
// call; every level of the recursion reads them.  The failure memo bounds the
// work on one line to about (PL + 1) x (TL + 1) steps: the plain recursion
// tries every combination of its optional wildcards and can run for hours on
// a pattern such as *a*a*a*a*a*a*a*a*b.  It lives here so that nothing is
// allocated per line and no two workers share it.
struct WildcardMatcher {
  int32_t pattern_len;  // PL
  int32_t line_len;     // TL

  // Pattern position from which the memo is in use on the current line; -1
  // before the first optional wildcard is met.
  int32_t memo_from;
  // Bit (pi * (TL + 1) + ti) is set once the state (pi, ti) has been entered.
  static constexpr uint32_t kMemoBits = (kPatternMax + 1) * (kWildcardLineMax + 1);
  uint64_t memo[(kMemoBits + 63) / 64];

  // True when TEXT from TI to its end (TL) matches PATTERN from PI to its end
  // (PL).  TEXT[TL] must be readable (the line copy's NUL).  The top-level
  // call passes pi = 0 and ti = 0.
  bool Match(const unsigned char* pattern, int32_t pi, const unsigned char* text, int32_t ti);

 private:
  bool Run(const unsigned char* pattern, int32_t pi, const unsigned char* text, int32_t ti);
};

}  // namespace brisalma
