#include "match/wildcard.h"

#include <cstring>

namespace brisalma {
namespace {

// Lowers a to z by 32; every other byte compares unchanged.
inline unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

}  // namespace

bool WildcardMatcher::Match(const unsigned char* pattern, int32_t pi,
                            const unsigned char* text, int32_t ti) {
  if (pattern_len < 0 || pattern_len > kPatternMax || line_len < 0 ||
      line_len > kWildcardLineMax)
    return false;
  // Every state of this line starts unvisited; later lines may be longer, so
  // the memo is cleared for the current dimensions only.
  const uint64_t bits = static_cast<uint64_t>(pattern_len + 1) *
                        static_cast<uint64_t>(line_len + 1);
  std::memset(memo, 0, ((bits + 63) / 64) * sizeof memo[0]);
  return Run(pattern, pi, text, ti);
}

// Each transition raises pi + ti, so the states form no cycle, and a true
// result anywhere ends the whole run at once.  A state met a second time has
// therefore already been explored in full and failed: it is skipped.  This
// keeps the order of alternatives and every result of the plain recursion.
bool WildcardMatcher::Run(const unsigned char* pattern, int32_t pi,
                          const unsigned char* text, int32_t ti) {
  const int32_t PL = pattern_len;
  const int32_t TL = line_len;
  const uint32_t stride = static_cast<uint32_t>(TL) + 1;
  for (;;) {
    const uint32_t bit = static_cast<uint32_t>(pi) * stride + static_cast<uint32_t>(ti);
    uint64_t& word = memo[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    if (word & mask) return false;
    word |= mask;

    if (pi == PL) return ti == TL;
    const unsigned char c = pattern[pi];
    const unsigned char t = text[ti];
    const bool at_end = ti == TL;
    switch (c) {
      case '*':
        if (Run(pattern, pi + 1, text, ti)) return true;
        if (at_end) return false;
        ++ti;
        continue;
      case '@':
        if (Run(pattern, pi + 1, text, ti)) return true;
        if (at_end) return false;
        break;
      case '^':
        if (Run(pattern, pi + 1, text, ti)) return true;
        if (!IsAlpha(t) || at_end) return false;
        break;
      case '|':
        if (Run(pattern, pi + 1, text, ti)) return true;
        if (IsAlpha(t) || at_end) return false;
        break;
      case '#':
        if (at_end) return false;
        break;
      case '$':
        if (!IsAlpha(t) || at_end) return false;
        break;
      case '~':
        if (IsAlpha(t) || at_end) return false;
        break;
      default:
        // At the end t is the NUL, which equals no pattern byte... except a
        // NUL in the pattern, which the command line cannot carry.
        if (at_end || Fold(c) != Fold(t)) return false;
        break;
    }
    ++pi;
    ++ti;
  }
}

}  // namespace brisalma
