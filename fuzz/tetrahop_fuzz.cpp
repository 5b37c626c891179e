// Tetrahop against the obvious leftmost search.
//
// Input: byte 0 picks the needle length (2 to 126), the next bytes are the
// needle, the rest is the haystack.  Needle and haystack are copied into
// allocations of exactly their size, so a read past either end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "match/tetrahop.h"
#include "reference/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t n = 2 + data[0] % 125;
  if (size - 1 < n) return 0;
  const size_t hay_size = size - 1 - n;
  if (hay_size > UINT32_MAX) return 0;
  const uint32_t L = static_cast<uint32_t>(hay_size);

  std::unique_ptr<unsigned char[]> needle(new unsigned char[n]);
  std::memcpy(needle.get(), data + 1, n);
  std::unique_ptr<unsigned char[]> hay(new unsigned char[L]);
  if (L != 0) std::memcpy(hay.get(), data + 1 + n, L);

  const unsigned char* got = brisalma::Tetrahop(hay.get(), needle.get(), L, n);
  const unsigned char* want = reference::LeftmostIn(hay.get(), L, needle.get(), n);
  if (got != want) {
    std::fprintf(stderr, "Tetrahop: n=%u L=%u got %td want %td\n", n, L, got ? got - hay.get() : -1,
                 want ? want - hay.get() : -1);
    std::abort();
  }
  return 0;
}
