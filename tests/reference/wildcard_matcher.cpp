#include "reference/wildcard_matcher.h"

#include <cstring>

#include "common/ascii.h"
#include "common/contract.h"

namespace brisalma {
namespace {

// First position from TI on (below TL) whose byte is the ordinary pattern
// byte C, or TL when there is none.
inline int32_t NextCandidate(const unsigned char* text, int32_t ti, int32_t TL, unsigned char c) {
  const void* hit = std::memchr(text + ti, c, static_cast<size_t>(TL - ti));
  return hit ? static_cast<int32_t>(static_cast<const unsigned char*>(hit) - text) : TL;
}

// No byte of S[0..N) lies in A-Z.
bool Lowered(const unsigned char* s, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (ToLowerAscii(s[k]) != s[k]) return false;
  return true;
}

inline bool IsOptional(unsigned char c) { return c == '*' || c == '@' || c == '^' || c == '|'; }

// Clears bits FROM..TO (inclusive) of MEMO, and possibly a few around them.
inline void ClearRange(uint64_t* memo, uint32_t from, uint32_t to) {
  const uint32_t lo = from >> 6;
  const uint32_t hi = to >> 6;
  std::memset(memo + lo, 0, (hi - lo + 1) * sizeof memo[0]);
}

// Sets bits FROM..TO (inclusive) of MEMO.
inline void MarkRange(uint64_t* memo, uint32_t from, uint32_t to) {
  if (from > to) return;
  uint32_t lo = from >> 6;
  const uint32_t hi = to >> 6;
  const uint64_t first = ~uint64_t{0} << (from & 63);
  const uint64_t last = ~uint64_t{0} >> (63 - (to & 63));
  if (lo == hi) {
    memo[lo] |= first & last;
    return;
  }
  memo[lo] |= first;
  while (++lo < hi) memo[lo] = ~uint64_t{0};
  memo[hi] |= last;
}

}  // namespace

bool WildcardMatcher::Match(const unsigned char* pattern, int32_t pattern_len,
                            const unsigned char* line, int32_t line_len) {
  BRISALMA_EXPECTS(pattern_len >= 0 && pattern_len <= kPatternMax);
  BRISALMA_EXPECTS(line_len >= 0 && line_len <= kWildcardLineMax);
  BRISALMA_EXPECTS(Lowered(pattern, pattern_len));
  BRISALMA_EXPECTS(Lowered(line, line_len));
  pattern_len_ = pattern_len;
  line_len_ = line_len;
  memo_from_ = -1;
  return Run(pattern, 0, line, 0);
}

// Each transition raises pi + ti, so the states form no cycle, and a true
// result anywhere ends the whole run at once.  A state met a second time has
// therefore already been explored in full and failed: it is skipped.  This
// keeps the order of alternatives and every result of the plain recursion.
//
// Until the first optional wildcard the run is a single chain that no later
// branch can reach again (branches only go to greater pattern positions), so
// the memo is cleared and used from that wildcard's pattern position on: most
// lines fail before it and cost no clearing at all.
bool WildcardMatcher::Run(const unsigned char* pattern, int32_t pi, const unsigned char* text,
                          int32_t ti) {
  const int32_t PL = pattern_len_;
  const int32_t TL = line_len_;
  const uint32_t stride = static_cast<uint32_t>(TL) + 1;
  for (;;) {
    const uint32_t bit = static_cast<uint32_t>(pi) * stride + static_cast<uint32_t>(ti);
    if (memo_from_ >= 0) {
      uint64_t& word = memo_[bit >> 6];
      const uint64_t mask = uint64_t{1} << (bit & 63);
      if (word & mask) return false;
      word |= mask;
    } else if (pi < PL && IsOptional(pattern[pi])) {
      const uint32_t from = static_cast<uint32_t>(pi) * stride;
      const uint32_t to = static_cast<uint32_t>(PL + 1) * stride - 1;
      ClearRange(memo_, from, to);
      memo_from_ = pi;
      memo_[bit >> 6] |= uint64_t{1} << (bit & 63);
    }

    if (pi == PL) return ti == TL;
    const unsigned char c = pattern[pi];
    const unsigned char t = text[ti];
    const bool at_end = ti == TL;
    switch (c) {
      case '*': {
        // A closing "*" takes the rest of the line, whatever it holds.
        if (pi + 1 == PL) return true;
        // Before an ordinary byte, the run of 0, 1, 2, ... bytes can only
        // succeed where that byte stands: the tries in between fail at once.
        const unsigned char after = pattern[pi + 1];
        if (!IsWildcard(after)) {
          const int32_t next = NextCandidate(text, ti, TL, after);
          // The states skipped share this one's outcome: mark them, so that
          // reaching one again later costs nothing.
          MarkRange(memo_, bit + 1, bit + static_cast<uint32_t>(next - ti));
          if (next == TL) return false;
          ti = next;
          if (Run(pattern, pi + 1, text, ti)) return true;
          ++ti;
          continue;
        }
        if (Run(pattern, pi + 1, text, ti)) return true;
        if (at_end) return false;
        ++ti;
        continue;
      }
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
        // Both sides are lowered: equal bytes are equal letters in any case.
        if (at_end || c != t) return false;
        break;
    }
    ++pi;
    ++ti;
  }
}

}  // namespace brisalma
