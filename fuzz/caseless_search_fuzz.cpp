// The caseless literal search, on every path this CPU runs, against the
// plain byte-by-byte search.
//
// Input: byte 0 picks the literal length (1 to 126), the next bytes are the
// literal, the rest is the haystack, in an allocation of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "match/caseless_search.h"
#include "reference/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t n = 1 + data[0] % 126;
  if (size - 1 < n) return 0;
  const size_t hay_size = size - 1 - n;
  if (hay_size > UINT32_MAX) return 0;
  const uint32_t L = static_cast<uint32_t>(hay_size);
  std::unique_ptr<unsigned char[]> hay(new unsigned char[L == 0 ? 1 : L]);
  if (L != 0) std::memcpy(hay.get(), data + 1 + n, L);
  unsigned char lowered[126];
  for (uint32_t k = 0; k < n; ++k) lowered[k] = reference::Lower(data[1 + k]);

  // The obvious model: every start, every byte folded.
  const unsigned char* want = nullptr;
  for (uint32_t i = 0; want == nullptr && i + n <= L; ++i) {
    uint32_t k = 0;
    while (k < n && reference::Lower(hay[i + k]) == reference::Lower(data[1 + k])) ++k;
    if (k == n) want = hay.get() + i;
  }
  if (brisalma::CaselessSearchPlain(hay.get(), L, lowered, n) != want) {
    std::fprintf(stderr, "CaselessSearchPlain: n=%u L=%u\n", n, L);
    std::abort();
  }
  using brisalma::CaselessPath;
  for (CaselessPath path : {CaselessPath::kPortable, CaselessPath::kSse2, CaselessPath::kAvx2}) {
    brisalma::CaselessNeedle needle;
    if (!brisalma::CaselessPrepare(data + 1, n, &needle, path)) {
      if (path != CaselessPath::kPortable) continue;  // a CPU without these instructions
      std::abort();
    }
    const unsigned char* got = brisalma::CaselessSearch(needle, hay.get(), L);
    if (got != want) {
      std::fprintf(stderr, "CaselessSearch path %d: n=%u L=%u got %td want %td\n",
                   static_cast<int>(path), n, L, got ? got - hay.get() : -1,
                   want ? want - hay.get() : -1);
      std::abort();
    }
  }
  return 0;
}
