// The wildcards regime's matcher as a bit-parallel automaton, and the literal
// that every matching line must contain.
//
// The recursive reference the tests hold it to (WildcardMatcher, in
// tests/reference/wildcard_matcher.h) tries the alternatives of the optional
// wildcards one after another; this simulates all of them at once.  Pattern
// position j (0 to PL) is bit j of a 128-bit set: "the first j pattern bytes
// match the line so far".  One line byte moves the set on in a dozen word
// operations, so a line of TL bytes costs TL steps whatever the pattern.
//
// Use: one WildcardBits per run, prepared from the pattern before the first
// block and only read afterwards, shared by all workers (about 5 KB).  It
// needs no per-worker scratch and allocates nothing.
#pragma once

#include <cstdint>

#include "match/pair_scan.h"

namespace brisalma {

struct WildcardBits {
  // Bit j of step[c]: pattern position j takes line byte c and moves to j + 1.
  unsigned __int128 step[256];
  unsigned __int128 star;    // positions holding '*': they also take any byte and stay
  unsigned __int128 skip;    // positions of optional wildcards: j to j + 1 on no byte
  unsigned __int128 start;   // the set before the first line byte
  unsigned __int128 accept;  // bit PL
  // '*' positions from which the rest of the pattern can match nothing:
  // once one is in the set, every continuation of the line matches.
  unsigned __int128 settled;
  // Line bytes that move the set on from start; the others leave it as it
  // is (a leading '*' waiting for the byte after it), so a run of them can
  // be passed over without the set.  start_waits: some byte does.
  bool start_moves[256];
  bool start_waits;
  // When start_moves holds one byte, or one letter in its two cases: that
  // byte as a needle for the vector filter, which passes over long runs.
  bool start_probe_used;
  VectorIsa isa;
  PairProbe start_probe;
  uint32_t PL;
};

// Fills *OUT from PATTERN (PL bytes, at most 126).  The pattern may hold the
// wildcards "*@#^$|~"; every other byte, NUL and 0x80-0xFF included, is an
// ordinary byte.  ASCII letters compare without regard to case, so the
// pattern may come lowercased or not.  Returns false when PL is above 126.
bool WildcardBitsPrepare(const unsigned char* pattern, uint32_t PL, WildcardBits* out);

// Whether LINE (TL bytes, no terminator needed) matches the prepared pattern
// as a whole: the same yes or no as WildcardMatcher on the lowercased line.
// ASCII letters of the line may be of either case (the raw line does as well
// as the lowercased one).
bool WildcardBitsMatch(const WildcardBits& bits, const unsigned char* line, uint32_t TL);

// The longest run of ordinary bytes of PATTERN (PL bytes) between wildcards,
// the first of equal length: every line the pattern matches holds it, ASCII
// letters in either case.  Stores its offset and length and returns true, or
// returns false when the pattern holds no ordinary byte.
bool WildcardLiteral(const unsigned char* pattern, uint32_t PL, uint32_t* offset, uint32_t* n);

}  // namespace brisalma
