#include "match/levenshtein_bits.h"

#include <cstring>

#include "common/sizes.h"

namespace brisalma {
namespace {

using Word = unsigned __int128;

// One line byte: the vertical deltas VP/VN of the column (pattern positions,
// bit j for row j + 1) move on by one text column; the return value is the
// change of the bottom cell, the distance of the whole pattern.  The row
// above the pattern grows by one per text byte (a global distance, not a
// search), hence the 1 shifted in at the bottom of the horizontal deltas.
// Bits above the pattern's top hold garbage that only ever moves upwards.
template <typename W>
inline int Step(W eq, W& vp, W& vn, W top) {
  const W xv = eq | vn;
  const W xh = (((eq & vp) + vp) ^ vp) | eq;
  W hp = vn | ~(xh | vp);
  W hn = vp & xh;
  const int delta = static_cast<int>((hp & top) != 0) - static_cast<int>((hn & top) != 0);
  hp = (hp << 1) | 1;
  hn <<= 1;
  vp = hn | ~(xv | hp);
  vn = hp & xv;
  return delta;
}

// Patterns of up to 64 bytes, most of them, run on one word.
template <typename W>
uint32_t Distance(const LevenshteinBits& bits, const unsigned char* line, uint32_t t) {
  const W top = W{1} << (bits.P - 1);
  W vp = ~W{0};
  W vn = 0;
  int64_t score = bits.P;
  for (uint32_t m = 0; m < t; ++m) score += Step<W>(static_cast<W>(bits.eq[line[m]]), vp, vn, top);
  return static_cast<uint32_t>(score);
}

template <typename W>
bool Within(const LevenshteinBits& bits, const unsigned char* line, uint32_t t) {
  const int64_t limit = bits.limit;
  const W top = W{1} << (bits.P - 1);
  W vp = ~W{0};
  W vn = 0;
  // The distance so far less the bytes still to come is a lower bound of
  // the final distance: each further byte lowers the bottom cell by at most
  // one.
  int64_t bound = int64_t{bits.P} - t;
  for (uint32_t m = 0; m < t; ++m) {
    bound += Step<W>(static_cast<W>(bits.eq[line[m]]), vp, vn, top) + 1;
    if (bound > limit) return false;
  }
  return bound <= limit;
}

}  // namespace

bool LevenshteinBitsPrepare(const unsigned char* pattern, uint32_t P, int32_t K,
                            LevenshteinBits* out) {
  if (P > static_cast<uint32_t>(kPatternMax)) return false;
  std::memset(out->eq, 0, sizeof out->eq);
  std::memset(out->foreign, 1, sizeof out->foreign);
  for (uint32_t j = 0; j < P; ++j) {
    out->eq[pattern[j]] |= Word{1} << j;
    out->foreign[pattern[j]] = 0;
  }
  out->P = P;
  out->limit = static_cast<uint32_t>(K);
  return true;
}

void LevenshteinBitsIgnoreCase(LevenshteinBits* bits) {
  for (int c = 'a'; c <= 'z'; ++c) {
    bits->eq[c - 32] |= bits->eq[c];
    bits->foreign[c - 32] &= bits->foreign[c];
  }
}

uint32_t LevenshteinBitsDistance(const LevenshteinBits& bits, const unsigned char* line,
                                 uint32_t t) {
  if (bits.P == 0) return t;
  if (bits.P <= 64) return Distance<uint64_t>(bits, line, t);
  return Distance<Word>(bits, line, t);
}

// Each line byte that the pattern lacks is substituted or deleted in every
// alignment, so a line with more such bytes than the limit is too far.  The
// count costs a cycle or two per byte and no branch, against a chain of word
// operations per byte and a mispredicted exit for the distance; in a word
// list most lines fail here (on 5.4 million words, 2 organise went from 112
// to 83 ms on one thread).
inline bool TooManyForeignBytes(const LevenshteinBits& bits, const unsigned char* line,
                                uint32_t t) {
  if (t <= bits.limit) return false;
  uint32_t foreign = 0;
  for (uint32_t m = 0; m < t; ++m) foreign += bits.foreign[line[m]];
  return foreign > bits.limit;
}

bool LevenshteinBitsWithin(const LevenshteinBits& bits, const unsigned char* line, uint32_t t) {
  if (bits.P == 0) return t <= bits.limit;
  if (TooManyForeignBytes(bits, line, t)) return false;
  if (bits.P <= 64) return Within<uint64_t>(bits, line, t);
  return Within<Word>(bits, line, t);
}

}  // namespace brisalma
