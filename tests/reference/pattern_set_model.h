// The plain model of a search for many exact patterns: each pattern is
// searched for on its own, at every offset, one after another, and the
// answers are compared (leftmost, then longest).  Shares nothing with
// src/match/pattern_set.cpp; header only, no state outlives a call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

struct SetHit {
  bool found = false;
  size_t at = 0;
  size_t len = 0;
  bool operator==(const SetHit& o) const {
    return found == o.found && (!found || (at == o.at && len == o.len));
  }
};

inline unsigned char SetFold(unsigned char c, bool ignore_case) {
  return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

inline bool SetWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether PATTERN stands in TEXT at AT (within TEXT's size).
inline bool SetStandsAt(const std::string& text, size_t at, const std::string& pattern,
                        bool ignore_case) {
  if (at + pattern.size() > text.size()) return false;
  for (size_t k = 0; k < pattern.size(); ++k)
    if (SetFold(static_cast<unsigned char>(text[at + k]), ignore_case) !=
        SetFold(static_cast<unsigned char>(pattern[k]), ignore_case))
      return false;
  return true;
}

// Every occurrence of a non-empty pattern that starts at or after FROM and
// ends by E; with WORDS only those that stand as words in B .. E (a
// neighbour outside it counts as a line's end where B_STARTS or E_ENDS
// says so, else as a word byte).  Calls ON(at, len) for each.
template <typename On>
void SetOccurrences(const std::vector<std::string>& patterns, const std::string& text, size_t from,
                    size_t b, size_t e, bool words, bool b_starts, bool e_ends, bool ignore_case,
                    On&& on) {
  for (const std::string& p : patterns) {
    if (p.empty()) continue;
    for (size_t at = from; at + p.size() <= e; ++at) {
      if (!SetStandsAt(text, at, p, ignore_case)) continue;
      if (words) {
        const size_t after = at + p.size();
        const bool left =
            at == b ? b_starts : !SetWordByte(static_cast<unsigned char>(text[at - 1]));
        const bool right =
            after == e ? e_ends : !SetWordByte(static_cast<unsigned char>(text[after]));
        if (!left || !right) continue;
      }
      on(at, p.size());
    }
  }
}

// The leftmost occurrence, the longest of those that start there.
inline SetHit SetFirst(const std::vector<std::string>& patterns, const std::string& text,
                       size_t from, size_t b, size_t e, bool words, bool b_starts, bool e_ends,
                       bool ignore_case) {
  SetHit best;
  SetOccurrences(patterns, text, from, b, e, words, b_starts, e_ends, ignore_case,
                 [&](size_t at, size_t len) {
                   if (!best.found || at < best.at || (at == best.at && len > best.len))
                     best = SetHit{true, at, len};
                 });
  return best;
}

// The occurrence that ends first, the longest of those that end there.
inline SetHit SetFirstEnd(const std::vector<std::string>& patterns, const std::string& text,
                          size_t from, size_t e, bool ignore_case) {
  SetHit best;
  SetOccurrences(patterns, text, from, from, e, false, true, true, ignore_case,
                 [&](size_t at, size_t len) {
                   const size_t end = at + len;
                   if (!best.found || end < best.at + best.len ||
                       (end == best.at + best.len && len > best.len))
                     best = SetHit{true, at, len};
                 });
  return best;
}

// Whether LINE is one of the patterns whole.
inline bool SetIsOne(const std::vector<std::string>& patterns, const std::string& line,
                     bool ignore_case) {
  for (const std::string& p : patterns)
    if (!p.empty() && p.size() == line.size() && SetStandsAt(line, 0, p, ignore_case)) return true;
  return false;
}

}  // namespace reference
