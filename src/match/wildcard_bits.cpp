/*
 * Matches whole lines against a wildcard pattern by moving a set of pattern positions along the
 * line, one bit per position. WildcardBitsPrepare turns the pattern into byte masks and a closed
 * start set; WildcardBitsMatch carries that set over a line and asks whether the position past the
 * pattern's end is in it. Close must follow each move, since optional wildcards match nothing only
 * through it. WildcardLiteral stands apart and reads the raw pattern.
 */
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
    // The skip bit alone tells '@', '^' and '|' from '#', '$' and '~', which take the same bytes.
    // In a*b both star and skip are bit 1, so after an 'a' the set 2 closes to 6: still at the
    // '*', or already past it.
    if (p == '*' || p == '@' || p == '^' || p == '|') b.skip |= bit;
  }
  b.accept = Word{1} << PL;
  b.start = Close(1, b.skip);
  b.settled = 0;
  for (uint32_t j = 0; j < PL; ++j) {
    const Word bit = Word{1} << j;
    if ((b.star & bit) && (Close(bit, b.skip) & b.accept)) b.settled |= bit;
  }
  b.start_waits = false;
  for (int c = 0; c < 256; ++c) {
    // The step of RunBits, tried from start for each byte. For *a start is 3: an 'x' gives 3 again
    // and waits, an 'a' gives 7 and moves.
    const Word next = Close(((b.start & b.step[c]) << 1) | (b.start & b.star), b.skip);
    b.start_moves[c] = next != b.start;
    if (!b.start_moves[c]) b.start_waits = true;
  }
  // One byte, or the two cases of one letter, and instructions to find it.
  int moving = 0, first = -1;
  for (int c = 0; c < 256; ++c) {
    if (!b.start_moves[c]) continue;
    if (first < 0) first = c;
    ++moving;
  }
  const unsigned char one = static_cast<unsigned char>(first < 0 ? 0 : first);
  const bool letter_pair = moving == 2 && IsAlpha(one) && b.start_moves[one | 0x20];
  b.isa = BestVectorIsa();
  b.start_probe_used = b.start_waits && b.isa != VectorIsa::kNone && (moving == 1 || letter_pair);
  std::memset(&b.start_probe, 0, sizeof b.start_probe);
  b.start_probe.needle[0] = letter_pair ? ToLowerAscii(one) : one;
  b.start_probe.n = 1;
  b.start_probe.fold = letter_pair;
  b.PL = PL;
  return true;
}

namespace {

// Patterns of up to 63 bytes, most of them, keep their set in one word.
template <typename W>
bool RunBits(const WildcardBits& b, const unsigned char* line, uint32_t TL) {
  const W star = static_cast<W>(b.star), skip = static_cast<W>(b.skip);
  const W settled = static_cast<W>(b.settled);
  const W start = static_cast<W>(b.start);
  W s = start;
  for (uint32_t k = 0; k < TL; ++k) {
    // A settled bit gained on the last byte needs no test here, because its closure already holds
    // the accept bit.
    if (s & settled) return true;
    if (s == start && b.start_waits) {
      if (b.start_probe_used && TL - k >= 64) {
        uint32_t resume;
        const unsigned char* hit = PairScan(b.isa, b.start_probe, line + k, TL - k, &resume);
        k = hit != nullptr ? static_cast<uint32_t>(hit - line) : k + resume;
      }
      while (k < TL && !b.start_moves[line[k]]) ++k;
      // No byte moved the set, so it is still start and the accept test decides.
      if (k == TL) break;
    }
    const W moved = ((s & static_cast<W>(b.step[line[k]])) << 1) | (s & star);
    s = moved | (((moved & skip) + skip) ^ skip);
    // New positions come only from members of the set, so an empty one stays empty.
    if (s == 0) return false;
  }
  return (s & static_cast<W>(b.accept)) != 0;
}

}  // namespace

bool WildcardBitsMatch(const WildcardBits& b, const unsigned char* line, uint32_t TL) {
  // The set takes PL + 1 bits with the accept bit, so 63 pattern bytes are the most that 64 bits
  // can carry.
  if (b.PL < 64) return RunBits<uint64_t>(b, line, TL);
  return RunBits<Word>(b, line, TL);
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
