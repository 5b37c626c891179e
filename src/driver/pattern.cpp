#include "driver/pattern.h"

#include <cstdlib>
#include <cstring>

namespace brisalma {

PatternCheck PreparePattern(RunSettings& st, const char* limit_arg) {
  const unsigned char* arg = st.pattern_arg;
  int32_t n = 0;
  for (; arg[n] != 0; ++n) {
    const unsigned char c = arg[n];
    st.pattern[n] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    if (n + 1 > kPatternMax) return PatternCheck::kTooLong;
  }
  st.pattern[n] = 0;
  st.pattern_len = n;

  if (!st.two_arg) {
    st.distance_limit = std::atoi(limit_arg);
  } else {
    if (n < 2) return PatternCheck::kTooShort;
    bool wild = false;
    for (const char* w = kWildcards; *w != 0 && !wild; ++w)
      wild = std::memchr(arg, *w, static_cast<size_t>(n)) != nullptr;
    if (!wild) {
      st.exact = true;
      std::memcpy(st.pattern, arg, static_cast<size_t>(n) + 1);
    }
  }
  st.line_copy_limit = kLineCopyLimitStep * (st.two_arg ? 1 : 0) + kLineCopyLimitBase;
  return PatternCheck::kOk;
}

}  // namespace brisalma
