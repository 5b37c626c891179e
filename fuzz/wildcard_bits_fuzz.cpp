// The bit-parallel wildcard matcher against the table-driven model of
// tests/reference/models.h, on the raw line and on its lowercased copy; and the pattern's
// literal against every line the model accepts.
//
// Input: byte 0 picks the pattern length (0 to 126), the next bytes are the
// pattern (kept as they come: NUL and upper case included), the rest (at
// most kLineMax bytes) is the line, in an allocation of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "match/caseless_search.h"
#include "match/wildcard_bits.h"
#include "reference/models.h"

namespace {

constexpr size_t kLineMax = 3000;

brisalma::WildcardBits g_bits;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pl = data[0] % 127;
  if (pl > size - 1) pl = size - 1;
  const uint8_t* pattern = data + 1;
  size_t tl = size - 1 - pl;
  if (tl > kLineMax) tl = kLineMax;
  std::unique_ptr<unsigned char[]> line(new unsigned char[tl == 0 ? 1 : tl]);
  std::unique_ptr<unsigned char[]> lower(new unsigned char[tl == 0 ? 1 : tl]);
  for (size_t k = 0; k < tl; ++k) {
    line[k] = data[1 + pl + k];
    lower[k] = reference::Lower(line[k]);
  }
  unsigned char lowered_pattern[127];
  for (size_t k = 0; k < pl; ++k) lowered_pattern[k] = reference::Lower(pattern[k]);

  if (!brisalma::WildcardBitsPrepare(pattern, static_cast<uint32_t>(pl), &g_bits)) std::abort();
  const bool want = reference::WildcardMatch(reference::View(lowered_pattern, pl),
                                             reference::View(lower.get(), tl));
  const bool raw = brisalma::WildcardBitsMatch(g_bits, line.get(), static_cast<uint32_t>(tl));
  const bool low = brisalma::WildcardBitsMatch(g_bits, lower.get(), static_cast<uint32_t>(tl));
  if (raw != want || low != want) {
    std::fprintf(stderr, "WildcardBits: PL=%zu TL=%zu raw %d lowered %d want %d\n", pl, tl, raw,
                 low, want);
    std::abort();
  }

  uint32_t at, n;
  if (want && brisalma::WildcardLiteral(pattern, static_cast<uint32_t>(pl), &at, &n)) {
    if (brisalma::CaselessSearchPlain(lower.get(), static_cast<uint32_t>(tl), lowered_pattern + at,
                                      n) == nullptr) {
      std::fprintf(stderr, "WildcardLiteral: a matching line without the literal\n");
      std::abort();
    }
  }
  return 0;
}
