#include "reference/fuzzy_check.h"

#include <cstring>

namespace brisalma {

void FuzzySetBorder(FuzzyState& s) {
  for (int32_t k = 0; k < kMatrixDim; ++k) {
    s.matrix[0][k] = k;
    s.matrix[k][0] = k;
  }
}

void FuzzyReset(FuzzyState& s) {
  std::memset(s.prev_line, 0, sizeof s.prev_line);
  s.valid_rows = 1;
}

FuzzyOutcome FuzzyCheck(FuzzyState& s, const unsigned char* line, int32_t t,
                        const unsigned char* pattern, int32_t P, int32_t K) {
  if (t >= kFuzzyStopLength || t < 0) return FuzzyOutcome::kTooLong;
  const uint32_t limit = static_cast<uint32_t>(K);

  // The length difference alone is a lower bound of the distance.
  const int32_t diff = t > P ? t - P : P - t;
  if (static_cast<uint32_t>(diff) > limit) return FuzzyOutcome::kNotChecked;

  // Common prefix with the previous checked line; the line's own NUL stops
  // the walk at t at the latest.
  uint32_t c = 0;
  while (s.prev_line[c] != 0 && s.prev_line[c] == line[c]) ++c;

  uint32_t r = s.valid_rows < c + 1 ? s.valid_rows : c + 1;
  s.valid_rows = r;

  bool abandoned = false;
  const uint32_t tt = static_cast<uint32_t>(t);
  for (uint32_t m = r; m <= tt; ++m) {
    int32_t* row = s.matrix[m];
    const int32_t* up = s.matrix[m - 1];
    const unsigned char lb = line[m - 1];
    for (int32_t j = 1; j <= P; ++j) {
      if (lb == pattern[j - 1]) {
        row[j] = up[j - 1];
      } else {
        int32_t best = up[j];
        if (row[j - 1] < best) best = row[j - 1];
        if (up[j - 1] < best) best = up[j - 1];
        row[j] = best + 1;
      }
    }
    // The distance so far less the line bytes still to come: one more row
    // lowers the last column by at most one.
    const int32_t D = row[P] + static_cast<int32_t>(m) - t;
    if (D >= 0 && static_cast<uint32_t>(D) > limit) {
      s.valid_rows = m;
      abandoned = true;
      break;
    }
  }

  FuzzyOutcome outcome = FuzzyOutcome::kNoMatch;
  if (!abandoned) {
    if (r <= tt) s.valid_rows = tt + 1;
    if (static_cast<uint32_t>(s.matrix[t][P]) <= limit) outcome = FuzzyOutcome::kMatch;
  }
  std::memcpy(s.prev_line, line, tt + 1);
  return outcome;
}

}  // namespace brisalma
