#include "driver/grep/encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace brisalma {
namespace grep {

bool LocaleIsUtf8() {
  // A locale object of its own: the process's locale stays C, so that
  // nothing else changes with the environment's.
  const locale_t wanted = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (wanted == static_cast<locale_t>(0)) return false;
  const char* codeset = nl_langinfo_l(CODESET, wanted);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  freelocale(wanted);
  return utf8;
}

namespace {

// The first byte of P[0 .. END) that is not ASCII, or END.  Bytes from
// LOWER on may be read again: the last step reads the last 16 bytes (or 8)
// whole, from before P where need be, so that a line of any length costs
// few steps and branches that go the same way.
const unsigned char* SkipAscii(const unsigned char* lower, const unsigned char* p,
                               const unsigned char* end) {
#if defined(__x86_64__)
  if (end - lower >= 16) {
    for (; end - p > 16; p += 16) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (high != 0) return p + __builtin_ctz(static_cast<unsigned>(high));
    }
    const unsigned char* last = end - 16;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(last)))) >>
                          (p - last);
    return high == 0 ? end : p + __builtin_ctz(high);
  }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (end - lower >= 8) {
    constexpr uint64_t kHigh = 0x8080808080808080u;
    uint64_t word;
    for (; end - p > 8; p += 8) {
      std::memcpy(&word, p, 8);
      if ((word & kHigh) != 0) break;  // the bytes below find it
    }
    if (end - p <= 8) {
      if (p == end) return end;
      const unsigned char* last = end - 8;
      std::memcpy(&word, last, 8);
      // The byte at LAST + k is bits 8k to 8k + 7.
      const uint64_t high = (word & kHigh) >> (8 * (p - last));
      return high == 0 ? end : p + __builtin_ctzll(high) / 8;
    }
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return p;
}

}  // namespace

bool HasEncodingError(const unsigned char* p, size_t n) {
  const unsigned char* const lower = p;
  const unsigned char* const end = p + n;
  while ((p = SkipAscii(lower, p, end)) < end) {
    const unsigned char lead = *p;
    // The continuation bytes the lead byte asks for, and the least second
    // byte that makes the value need them all (else it is overlong).
    size_t more;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2) return true;  // a continuation byte, or C0, C1: overlong
    if (lead < 0xE0) {
      more = 1;
    } else if (lead < 0xF0) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // not D800 to DFFF, the surrogates
    } else if (lead < 0xF8) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
    } else if (lead < 0xFC) {
      more = 4;
      if (lead == 0xF8) low = 0x88;
    } else if (lead < 0xFE) {
      more = 5;
      if (lead == 0xFC) low = 0x84;
    } else {
      return true;
    }
    if (static_cast<size_t>(end - p) <= more) return true;
    if (p[1] < low || p[1] > high) return true;
    for (size_t k = 2; k <= more; ++k)
      if ((p[k] & 0xC0) != 0x80) return true;
    p += more + 1;
  }
  return false;
}

}  // namespace grep
}  // namespace brisalma
