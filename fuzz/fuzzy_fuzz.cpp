// FuzzyCheck over a sequence of lines, one FuzzyState for all of them, against
// the textbook Levenshtein distance of tests/reference/models.h.
//
// Input: byte 0 is the limit K as a signed byte (0x80: K is the next four
// bytes, little-endian); then the pattern length (0 to 126) and the pattern,
// whose NUL bytes become 'a' (a command line cannot carry them); then one byte
// that fills the matrix interior, which FuzzyCheck must never read before it
// has computed it; the rest is split at LF into lines of at most 126 bytes.
// Each line sits in an allocation of exactly t + 1 bytes, its NUL last.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "input.h"
#include "reference/fuzzy_check.h"
#include "reference/models.h"

namespace {

using brisalma::FuzzyOutcome;

constexpr size_t kLineMax = 126;

const char* Name(FuzzyOutcome o) {
  switch (o) {
    case FuzzyOutcome::kNotChecked:
      return "not checked";
    case FuzzyOutcome::kNoMatch:
      return "no match";
    case FuzzyOutcome::kMatch:
      return "match";
    case FuzzyOutcome::kTooLong:
      return "too long";
  }
  return "?";
}

brisalma::FuzzyState g_state;  // kept across lines and inputs
bool g_border_done = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size < 3) return 0;
  int32_t K = 0;
  if (!fuzz_input::ReadLimit(data, size, at, K)) return 0;
  if (size - at < 1) return 0;
  size_t P = data[at++] % (brisalma::kPatternMax + 1);
  if (P > size - at) P = size - at;
  unsigned char pattern[brisalma::kPatternMax + 1];
  for (size_t k = 0; k < P; ++k) pattern[k] = data[at + k] == 0 ? 'a' : data[at + k];
  pattern[P] = 0;
  at += P;
  if (size - at < 1) return 0;
  const int32_t stale = static_cast<int32_t>(data[at++] * 0x01010101u);

  if (!g_border_done) {
    brisalma::FuzzySetBorder(g_state);
    g_border_done = true;
  }
  for (int m = 1; m < brisalma::kMatrixDim; ++m)
    for (int j = 1; j < brisalma::kMatrixDim; ++j) g_state.matrix[m][j] = stale;
  brisalma::FuzzyReset(g_state);

  const uint32_t limit = static_cast<uint32_t>(K);
  size_t line_no = 0;
  while (at < size) {
    const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    size_t t = (lf ? static_cast<size_t>(lf - data) : size) - at;
    const size_t next = at + t + (lf ? 1 : 0);
    if (t > kLineMax) t = kLineMax;
    std::unique_ptr<unsigned char[]> line(new unsigned char[t + 1]);
    std::memcpy(line.get(), data + at, t);
    line[t] = 0;
    at = next;

    const FuzzyOutcome got = brisalma::FuzzyCheck(g_state, line.get(), static_cast<int32_t>(t),
                                                  pattern, static_cast<int32_t>(P), K);
    const uint32_t diff = static_cast<uint32_t>(t > P ? t - P : P - t);
    FuzzyOutcome want = FuzzyOutcome::kNotChecked;
    if (diff <= limit)
      want = reference::Levenshtein(reference::View(line.get(), t), reference::View(pattern, P)) <=
                     limit
                 ? FuzzyOutcome::kMatch
                 : FuzzyOutcome::kNoMatch;
    if (got != want) {
      std::fprintf(stderr, "FuzzyCheck: line %zu (t=%zu) P=%zu K=%d: got %s, want %s\n", line_no, t,
                   P, K, Name(got), Name(want));
      std::abort();
    }
    ++line_no;
  }
  return 0;
}
