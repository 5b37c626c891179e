// The byte classes every layer agrees on.  Bytes are unsigned; only A-Z and
// a-z are letters, for case folding and for the wildcard classes alike, so
// 0x80-0xFF and NUL are NON-ALPHA and never change case.
#pragma once

namespace brisalma {

inline bool IsAlpha(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A-Z raised by 0x20; every other byte unchanged.  The per-line walk has a
// sixteen-byte form of the same rule.
inline unsigned char ToLowerAscii(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
}

// The bytes of a word for -w: letters, digits and '_'.
inline bool IsWordByte(unsigned char c) {
  return IsAlpha(c) || static_cast<unsigned char>(c - '0') < 10 || c == '_';
}

// The seven wildcard characters, in the order the regime test looks for them.
constexpr char kWildcards[] = "*@#^$|~";

inline bool IsWildcard(unsigned char c) {
  switch (c) {
    case '*':
    case '@':
    case '#':
    case '^':
    case '$':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace brisalma
