// The fuzzy regime's distance test as a bit-parallel computation: one
// column of the distance table (the pattern's positions) is held as bits of
// two machine words and advanced by one line byte in a handful of word
// operations, so a line costs t steps whatever the pattern length.
//
// Use: one LevenshteinBits per run, prepared from the pattern as typed (not
// lowercased) and the distance limit before the first block and only read
// afterwards, shared by all workers (about 4 KB).  It needs no per-worker
// scratch and remembers nothing between lines, so it can decide lines in any
// order.  The 127-byte stop and the length prefilter, which decide what the
// checked counter counts, stay the caller's: this gives only the yes or no
// of the final test.
#pragma once

#include <cstdint>

namespace brisalma {

struct LevenshteinBits {
  // Bit j of eq[c] is set when pattern byte j is c.
  unsigned __int128 eq[256];
  // 1 for a byte that the pattern does not hold: each such byte of a line
  // costs an edit, whatever the alignment.
  uint8_t foreign[256];
  uint32_t P;      // pattern length, 0 to 126
  uint32_t limit;  // the distance limit as an unsigned 32-bit value
};

// Fills *OUT from PATTERN (P bytes, compared exactly) and the limit K, which
// counts as unsigned 32-bit (so a negative K accepts every line).  Returns
// false when P is above 126.
bool LevenshteinBitsPrepare(const unsigned char* pattern, uint32_t P, int32_t K,
                            LevenshteinBits* out);

// Lets each capital A-Z of a line match the pattern positions of its
// small letter, for a pattern prepared lowered: a search without regard to
// case.
void LevenshteinBitsIgnoreCase(LevenshteinBits* bits);

// The Levenshtein distance between LINE (T bytes, any length; no terminator
// needed) and the prepared pattern.
uint32_t LevenshteinBitsDistance(const LevenshteinBits& bits, const unsigned char* line,
                                 uint32_t t);

// Whether that distance is at most the prepared limit.  A line with more
// bytes foreign to the pattern than the limit is turned down before the
// distance is taken; otherwise the test gives up as soon as the bytes still
// to come cannot bring the distance down to the limit, so most lines of a
// word list cost a few steps.
bool LevenshteinBitsWithin(const LevenshteinBits& bits, const unsigned char* line, uint32_t t);

}  // namespace brisalma
