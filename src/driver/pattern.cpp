#include "driver/pattern.h"

#include <cstdlib>
#include <cstring>

#include "common/ascii.h"

namespace brisalma {

PatternCheck PreparePattern(const char* arg, const char* limit_arg, RunSettings& st) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(arg);
  // Looks one byte past the limit, never further: an argument of kilobytes
  // is refused as soon as that byte is seen.
  const size_t n = strnlen(arg, static_cast<size_t>(kPatternMax) + 1);
  if (n > static_cast<size_t>(kPatternMax)) return PatternCheck::kTooLong;

  const bool two_arg = limit_arg == nullptr;
  if (two_arg) {
    if (n < 2) return PatternCheck::kTooShort;
    bool wild = false;
    for (const char* w = kWildcards; *w != 0 && !wild; ++w)
      wild = std::memchr(arg, *w, n) != nullptr;
    st.regime = wild ? Regime::kWildcards : Regime::kExact;
    st.line_copy_limit = kTwoArgLineCopyLimit;
  } else {
    st.regime = Regime::kFuzzy;
    st.distance_limit = std::atoi(limit_arg);
    st.line_copy_limit = kFuzzyLineCopyLimit;
  }
  for (size_t k = 0; k < n; ++k)
    st.pattern[k] = st.regime == Regime::kWildcards ? ToLowerAscii(bytes[k]) : bytes[k];
  st.pattern[n] = 0;
  st.pattern_len = static_cast<int32_t>(n);
  return PatternCheck::kOk;
}

}  // namespace brisalma
