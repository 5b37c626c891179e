// The prepared needle, on every search path this CPU runs, against the
// obvious leftmost search.
//
// Input: byte 0 picks the needle length (2 to 126), the next bytes are the
// needle, the rest is the haystack.  The haystack sits in an allocation of
// exactly its size, so a vector load past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "match/tetrahop_needle.h"
#include "reference/models.h"

namespace {

brisalma::TetrahopNeedle g_needle;  // large: one per process, like one per run

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t n = 2 + data[0] % 125;
  if (size - 1 < n) return 0;
  const size_t hay_size = size - 1 - n;
  if (hay_size > UINT32_MAX) return 0;
  const uint32_t L = static_cast<uint32_t>(hay_size);
  std::unique_ptr<unsigned char[]> hay(new unsigned char[L]);
  if (L != 0) std::memcpy(hay.get(), data + 1 + n, L);
  const unsigned char* want = reference::LeftmostIn(hay.get(), L, data + 1, n);

  using brisalma::TetrahopPath;
  for (TetrahopPath path : {TetrahopPath::kPortable, TetrahopPath::kSse2, TetrahopPath::kAvx2}) {
    if (!brisalma::TetrahopPrepare(data + 1, n, &g_needle, path)) {
      if (path != TetrahopPath::kPortable) continue;  // a CPU without these instructions
      std::abort();
    }
    const unsigned char* got = brisalma::TetrahopSearch(g_needle, hay.get(), L);
    if (got != want) {
      std::fprintf(stderr, "TetrahopSearch path %d: n=%u L=%u got %td want %td\n",
                   static_cast<int>(path), n, L, got ? got - hay.get() : -1,
                   want ? want - hay.get() : -1);
      std::abort();
    }
  }
  return 0;
}
