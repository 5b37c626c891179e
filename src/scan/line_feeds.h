// Finding the line feeds of a stretch, in order, for every walk that takes
// its lines one by one: the dump's walks and the line scan of the grep
// front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brisalma {

// Calls AT(lf) for each LF of FROM .. END, in order, until AT returns
// false; returns false when it did.  The LFs are found 64 bytes at a time,
// so a stretch of short lines costs no call per line.
template <typename At>
inline bool EachLineFeed(const unsigned char* from, const unsigned char* end, At&& at) {
  const unsigned char* base = from;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - base >= 64) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * k));
      mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
              << (16 * k);
    }
    while (mask != 0) {
      if (!at(base + __builtin_ctzll(mask))) return false;
      mask &= mask - 1;
    }
    base += 64;
  }
#endif
  while (base < end) {
    const void* hit = std::memchr(base, '\n', static_cast<size_t>(end - base));
    if (hit == nullptr) break;
    const unsigned char* const at_lf = static_cast<const unsigned char*>(hit);
    if (!at(at_lf)) return false;
    base = at_lf + 1;
  }
  return true;
}

}  // namespace brisalma
