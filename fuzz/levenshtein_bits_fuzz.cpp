// The bit-parallel Levenshtein test against the textbook distance of
// tests/reference/models.h.
//
// Input: the limit K (see input.h); then the pattern length (0 to 126) and
// the pattern; the rest is split at LF into lines of at most 126 bytes, each
// copied into an allocation of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "input.h"
#include "match/levenshtein_bits.h"
#include "reference/models.h"

namespace {

constexpr size_t kLineMax = 126;

brisalma::LevenshteinBits g_bits;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size < 2) return 0;
  int32_t K = 0;
  if (!fuzz_input::ReadLimit(data, size, at, K)) return 0;
  if (at >= size) return 0;
  size_t P = data[at++] % 127;
  if (P > size - at) P = size - at;
  const uint8_t* pattern = data + at;
  at += P;
  if (!brisalma::LevenshteinBitsPrepare(pattern, static_cast<uint32_t>(P), K, &g_bits))
    std::abort();

  while (at <= size) {
    size_t end = at;
    while (end < size && data[end] != '\n' && end - at < kLineMax) ++end;
    const size_t t = end - at;
    std::unique_ptr<unsigned char[]> line(new unsigned char[t == 0 ? 1 : t]);
    if (t != 0) std::memcpy(line.get(), data + at, t);
    const uint32_t want =
        reference::Levenshtein(reference::View(line.get(), t), reference::View(pattern, P));
    const uint32_t got = brisalma::LevenshteinBitsDistance(g_bits, line.get(), uint32_t(t));
    const bool within = brisalma::LevenshteinBitsWithin(g_bits, line.get(), uint32_t(t));
    if (got != want || within != (want <= static_cast<uint32_t>(K))) {
      std::fprintf(stderr, "LevenshteinBits: P=%zu t=%zu K=%d distance %u want %u, within %d\n", P,
                   t, K, got, want, within);
      std::abort();
    }
    if (end == size) break;
    at = end + (data[end] == '\n' ? 1 : 0);
  }
  return 0;
}
