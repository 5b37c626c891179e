// Encoding errors, as grep finds them in a multibyte locale: there a line to
// be printed that is not text of the locale's encoding makes its input
// binary.  Only UTF-8 is known here; in any other locale bytes stay bytes.
#pragma once

#include <cstddef>

namespace brisalma {
namespace grep {

// Whether the locale the environment names (LC_ALL, LC_CTYPE, LANG, as
// setlocale(LC_ALL, "") reads them) is one of UTF-8.  One that cannot be
// loaded is the C locale, as it is for grep.
bool LocaleIsUtf8();

// Whether P[0 .. N) holds a byte that does not begin or continue a whole
// character of UTF-8 as the C library decodes it: a continuation byte
// without its lead, C0, C1, FE, FF, an overlong form, a surrogate, or a
// sequence cut short by the end.  The library takes the old forms of up to
// six bytes (to 0x7FFFFFFF), and so does this.  ASCII is passed over 16
// bytes at a time.
bool HasEncodingError(const unsigned char* p, size_t n);

}  // namespace grep
}  // namespace brisalma
