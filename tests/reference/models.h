// The plain reference models of the three matchers, shared by the unit
// tests, the black-box tests and the fuzz targets.  Written for obviousness,
// not speed, with textbook algorithms (substring search, a table-filling
// wildcard matcher, the two-row Levenshtein distance): they share no shortcut
// and no code with src/.  No state outlives a call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Bytes are unsigned; only A-Z and a-z are letters.
inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline std::string_view View(const unsigned char* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}
inline std::string_view View(const std::basic_string<unsigned char>& s) {
  return View(s.data(), s.size());
}

// Offset of the leftmost occurrence of NEEDLE in HAYSTACK, byte for byte, or
// npos.  An empty needle is nowhere (the program never searches for one).
inline size_t Leftmost(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (std::memcmp(haystack.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::string_view::npos;
}

// The same for raw buffers, as the searches under test answer: a pointer to
// the first byte of the leftmost occurrence, or null.
inline const unsigned char* LeftmostIn(const unsigned char* haystack, uint32_t L,
                                       const unsigned char* needle, uint32_t n) {
  const size_t at = Leftmost(View(haystack, L), View(needle, n));
  return at == std::string_view::npos ? nullptr : haystack + at;
}

inline bool Contains(std::string_view haystack, std::string_view needle) {
  return Leftmost(haystack, needle) != std::string_view::npos;
}

// Whole-line wildcard match, letters compared without regard to ASCII case.
// next[ti] holds "line[ti..) matches pattern[pi+1..)" and at[ti] the same for
// pi; rows are built from pi = PL down to 0.
inline bool WildcardMatch(std::string_view pattern, std::string_view line) {
  const size_t pl = pattern.size(), tl = line.size();
  std::vector<char> next(tl + 1, 0), at(tl + 1, 0);
  next[tl] = 1;  // the empty pattern matches only the empty rest
  for (size_t pi = pl; pi-- > 0;) {
    const unsigned char c = static_cast<unsigned char>(pattern[pi]);
    for (size_t ti = tl + 1; ti-- > 0;) {
      const bool more = ti < tl;
      const unsigned char t = more ? static_cast<unsigned char>(line[ti]) : 0;
      bool r;
      switch (c) {
        case '*':
          r = next[ti] || (more && at[ti + 1]);
          break;
        case '@':
          r = next[ti] || (more && next[ti + 1]);
          break;
        case '^':
          r = next[ti] || (more && IsLetter(t) && next[ti + 1]);
          break;
        case '|':
          r = next[ti] || (more && !IsLetter(t) && next[ti + 1]);
          break;
        case '#':
          r = more && next[ti + 1];
          break;
        case '$':
          r = more && IsLetter(t) && next[ti + 1];
          break;
        case '~':
          r = more && !IsLetter(t) && next[ti + 1];
          break;
        default:
          r = more && Lower(c) == Lower(t) && next[ti + 1];
          break;
      }
      at[ti] = r;
    }
    next.swap(at);
  }
  return next[0] != 0;
}

// Textbook Levenshtein distance (Wagner-Fischer, two rows) over bytes.
inline uint32_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<uint32_t> prev(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = static_cast<uint32_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const uint32_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, sub});
    }
    std::swap(prev, row);
  }
  return prev[b.size()];
}

}  // namespace reference
