// Plain reference models the fuzz targets compare the matchers against.  They
// are written for obviousness, not speed, and share no code with src/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace model {

inline bool Letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline bool SameIgnoringCase(unsigned char a, unsigned char b) { return Lower(a) == Lower(b); }

// Whole-line wildcard match of TEXT (TL bytes) against PATTERN (PL bytes).
// next[ti] holds "text[ti..TL) matches pattern[pi+1..PL)" and at[ti] the same
// for pi; rows are built from pi = PL down to 0.
inline bool WildcardMatch(const unsigned char* pattern, size_t pl, const unsigned char* text,
                          size_t tl) {
  std::vector<char> next(tl + 1), at(tl + 1);
  for (size_t ti = 0; ti <= tl; ++ti) next[ti] = ti == tl;
  for (size_t pi = pl; pi-- > 0;) {
    const unsigned char c = pattern[pi];
    for (size_t ti = tl + 1; ti-- > 0;) {
      const bool more = ti < tl;
      const unsigned char t = more ? text[ti] : 0;
      bool r;
      switch (c) {
        case '*':
          r = next[ti] || (more && at[ti + 1]);
          break;
        case '@':
          r = next[ti] || (more && next[ti + 1]);
          break;
        case '^':
          r = next[ti] || (more && Letter(t) && next[ti + 1]);
          break;
        case '|':
          r = next[ti] || (more && !Letter(t) && next[ti + 1]);
          break;
        case '#':
          r = more && next[ti + 1];
          break;
        case '$':
          r = more && Letter(t) && next[ti + 1];
          break;
        case '~':
          r = more && !Letter(t) && next[ti + 1];
          break;
        default:
          r = more && SameIgnoringCase(c, t) && next[ti + 1];
          break;
      }
      at[ti] = r;
    }
    next.swap(at);
  }
  return next[0];
}

// Textbook Levenshtein distance (Wagner-Fischer, two rows).
inline uint32_t Levenshtein(const unsigned char* a, size_t la, const unsigned char* b, size_t lb) {
  std::vector<uint32_t> prev(lb + 1), cur(lb + 1);
  for (size_t j = 0; j <= lb; ++j) prev[j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= la; ++i) {
    cur[0] = static_cast<uint32_t>(i);
    for (size_t j = 1; j <= lb; ++j) {
      const uint32_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      const uint32_t del = prev[j] + 1;
      const uint32_t ins = cur[j - 1] + 1;
      cur[j] = sub < del ? (sub < ins ? sub : ins) : (del < ins ? del : ins);
    }
    prev.swap(cur);
  }
  return prev[lb];
}

}  // namespace model
