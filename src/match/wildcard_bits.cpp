#include "match/wildcard_bits.h"

#include <cstring>

#include "common/ascii.h"
#include "common/sizes.h"

namespace brisalma {
namespace {

using Word = unsigned __int128;

// S together with every position reachable from it through optional
// wildcards.  Within a run of SKIP bits the addition carries from the lowest
// member of S to the run's end, whose bit (a position past the run) it sets.
inline Word Close(Word s, Word skip) { return s | (((s & skip) + skip) ^ skip); }

}  // namespace

bool WildcardBitsPrepare(const unsigned char* pattern, uint32_t PL, WildcardBits* out) {
  if (PL > static_cast<uint32_t>(kPatternMax)) return false;
  WildcardBits& b = *out;
  std::memset(b.step, 0, sizeof b.step);
  b.star = 0;
  b.skip = 0;
  for (uint32_t j = 0; j < PL; ++j) {
    const Word bit = Word{1} << j;
    const unsigned char p = pattern[j];
    for (int c = 0; c < 256; ++c) {
      const unsigned char u = static_cast<unsigned char>(c);
      bool takes;
      switch (p) {
        case '*':
          takes = false;  // a '*' stays where it is; see star
          break;
        case '@':
        case '#':
          takes = true;
          break;
        case '^':
        case '$':
          takes = IsAlpha(u);
          break;
        case '|':
        case '~':
          takes = !IsAlpha(u);
          break;
        default:
          takes = ToLowerAscii(u) == ToLowerAscii(p);
          break;
      }
      if (takes) b.step[c] |= bit;
    }
    if (p == '*') b.star |= bit;
    if (p == '*' || p == '@' || p == '^' || p == '|') b.skip |= bit;
  }
  b.accept = Word{1} << PL;
  b.start = Close(1, b.skip);
  b.settled = 0;
  for (uint32_t j = 0; j < PL; ++j) {
    const Word bit = Word{1} << j;
    if ((b.star & bit) && (Close(bit, b.skip) & b.accept)) b.settled |= bit;
  }
  b.PL = PL;
  return true;
}

namespace {

// Patterns of up to 63 bytes, most of them, keep their set in one word.
template <typename W>
bool Run(const WildcardBits& b, const unsigned char* line, uint32_t TL) {
  const W star = static_cast<W>(b.star), skip = static_cast<W>(b.skip);
  const W settled = static_cast<W>(b.settled);
  W s = static_cast<W>(b.start);
  for (uint32_t k = 0; k < TL; ++k) {
    if (s & settled) return true;
    const W moved = ((s & static_cast<W>(b.step[line[k]])) << 1) | (s & star);
    s = moved | (((moved & skip) + skip) ^ skip);
    if (s == 0) return false;
  }
  return (s & static_cast<W>(b.accept)) != 0;
}

}  // namespace

bool WildcardBitsMatch(const WildcardBits& b, const unsigned char* line, uint32_t TL) {
  if (b.PL < 64) return Run<uint64_t>(b, line, TL);
  return Run<Word>(b, line, TL);
}

bool WildcardLiteral(const unsigned char* pattern, uint32_t PL, uint32_t* offset, uint32_t* n) {
  uint32_t best_at = 0, best_n = 0;
  uint32_t j = 0;
  while (j < PL) {
    if (IsWildcard(pattern[j])) {
      ++j;
      continue;
    }
    const uint32_t from = j;
    while (j < PL && !IsWildcard(pattern[j])) ++j;
    if (j - from > best_n) {
      best_at = from;
      best_n = j - from;
    }
  }
  *offset = best_at;
  *n = best_n;
  return best_n != 0;
}

}  // namespace brisalma
