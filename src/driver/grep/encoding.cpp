#include "driver/grep/encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>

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

bool HasEncodingError(const unsigned char* p, size_t n) {
  const unsigned char* const end = p + n;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080u) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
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
