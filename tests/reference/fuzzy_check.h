#pragma once

#include <cstdint>

#include "common/sizes.h"

namespace brisalma {

// The previous checked line and its NUL, with room to spare: a reset fills it
// with NUL bytes, so the common-prefix walk always stops inside it.
constexpr uint32_t kPrevLineSize = kFuzzyLineCopyLimit;  // 128

// The row-reusing distance check that the fuzzy regime's fast path (the
// length prefilter, then LevenshteinBitsWithin of match/levenshtein_bits.h)
// is held to; only the tests and fuzz targets run it.  Built for sorted word
// lists: the rows that belong to the prefix a line shares with the previous
// checked line are reused, not computed again.  The state (about 65 KB) is
// its caller's.
struct FuzzyState {
  // cell [m][j]: distance between the first m line bytes and the first j
  // pattern bytes.  Row 0 and column 0 are set once by FuzzySetBorder.
  int32_t matrix[kMatrixDim][kMatrixDim];
  // The previous checked line of the current portion, NUL-terminated.
  unsigned char prev_line[kPrevLineSize];
  // Rows 0 .. valid_rows - 1 are valid for prev_line.
  uint32_t valid_rows;
};

enum class FuzzyOutcome {
  kNotChecked,  // rejected by the length prefilter; state unchanged
  kNoMatch,     // checked (computed in full or abandoned), distance above K
  kMatch,       // checked, distance at most K
  kTooLong,     // a line of 127 bytes or more: the run must stop
};

// Writes the matrix border: row 0 and column 0 hold 0, 1, ..., 126.
void FuzzySetBorder(FuzzyState& s);

// Start of a portion: no previous line, only row 0 valid.
void FuzzyReset(FuzzyState& s);

// Decides whether LINE (T bytes, NUL at line[t]) lies within distance K of
// PATTERN (P bytes, 0 to 126).  K is compared as an unsigned 32-bit value, so
// a negative limit accepts every line.  Allocates nothing.
FuzzyOutcome FuzzyCheck(FuzzyState& s, const unsigned char* line, int32_t t,
                        const unsigned char* pattern, int32_t P, int32_t K);

}  // namespace brisalma
