#include "match/tetrahop.h"

#include <cstring>

#include "common/sizes.h"

namespace brisalma {
namespace {

// The two strategy borders below are pinned by the tests of TetrahopChoose.
// Figures measured on one core of the development machine, random lower-case
// text with line feeds, needle absent, per call:
//
// Haystacks up to this size are searched without tables.  At 960 bytes the
// table-free search took 300-540 ns and the next-byte search, table included,
// 300-770 ns (needles of 4 to 24 bytes): below this a table does not pay.
constexpr uint32_t kShortHaystackMax = 960;
// Needles up to this size use the next-byte table alone.  The pair table
// costs a 64 KB fill per call (about 0.8 us), which the shifts of a needle
// this short (at most 11 bytes either way) cannot earn back.  Even for longer
// needles the pair search was measured no faster than the next-byte search
// (n = 24 over 100 KB: 24.6 us against 21.8 us); the border is kept because
// it decides no result and the strategies stay covered by the tests.
constexpr uint32_t kNextByteNeedleMax = 10;
// Pair-table entries are one byte: positions up to 125 and the marker n - 1.
constexpr uint32_t kNeedleMax = 126;
static_assert(kNeedleMax == static_cast<uint32_t>(kPatternMax), "every pattern can be searched");

inline uint16_t Load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

const unsigned char* TwoByte(const unsigned char* H, const unsigned char* P, uint32_t L) {
  const uint16_t pair = Load16(P);
  const unsigned char first = P[0];
  uint32_t i = 0;
  while (i <= L - 2) {
    if (Load16(H + i) == pair) return H + i;
    i += (H[i + 1] == first) ? 1 : 2;
  }
  return nullptr;
}

const unsigned char* ThreeByte(const unsigned char* H, const unsigned char* P, uint32_t L) {
  const uint16_t outer = static_cast<uint16_t>(P[0] | (P[2] << 8));
  const unsigned char first = P[0];
  uint32_t i = 0;
  while (i <= L - 3) {
    const uint16_t w = static_cast<uint16_t>(H[i] | (H[i + 2] << 8));
    if (w == outer && H[i + 1] == P[1]) return H + i;
    i += (H[i + 1] == first) ? 1 : 2;
  }
  return nullptr;
}

const unsigned char* ShortHaystack(const unsigned char* H, const unsigned char* P, uint32_t L,
                                   uint32_t n) {
  const uint32_t head = Load32(P);
  const unsigned char first = P[0];
  uint32_t i = 0;
  while (i <= L - n) {
    if (Load32(H + i) != head) {
      if (H[i + 1] == first)
        i += 1;
      else if (H[i + 2] == first)
        i += 2;
      else if (H[i + 3] == first)
        i += 3;
      else
        i += 4;
      continue;
    }
    // Verify from byte 1 on, counting the leading verified bytes that differ
    // from the needle's first byte: no window can start on them.
    uint32_t r = 0;
    uint32_t k = 1;
    for (; k < n; ++k) {
      if (H[i + k] != P[k]) break;
      if (r == k - 1 && H[i + k] != first) r = k;
    }
    if (k == n) return H + i;
    i += r + 1;
  }
  return nullptr;
}

// Head word, then bytes 4..n-1 in increasing order.
inline bool HeadAndTailEqual(const unsigned char* W, const unsigned char* P, uint32_t head,
                             uint32_t n) {
  if (Load32(W) != head) return false;
  for (uint32_t k = 4; k < n; ++k)
    if (W[k] != P[k]) return false;
  return true;
}

void BuildNextByte(uint32_t next[256], const unsigned char* P, uint32_t n) {
  for (int c = 0; c < 256; ++c) next[c] = n + 1;
  for (uint32_t i = 0; i < n; ++i) next[P[i]] = n - i;
}

void BuildLastByte(uint32_t last[256], const unsigned char* P, uint32_t n) {
  for (int c = 0; c < 256; ++c) last[c] = n;
  for (uint32_t i = 0; i + 1 < n; ++i) last[P[i]] = n - 1 - i;
}

void BuildPair(uint8_t pair[65536], const unsigned char* P, uint32_t n) {
  std::memset(pair, static_cast<int>(n - 1), 65536);
  for (uint32_t i = 0; i + 1 < n; ++i) pair[P[i] + 256u * P[i + 1]] = static_cast<uint8_t>(i);
}

const unsigned char* NextByte(const unsigned char* H, const unsigned char* P, uint32_t L,
                              uint32_t n, const uint32_t next[256]) {
  const uint32_t head = Load32(P);
  uint32_t i = 0;
  // The byte after the window must lie inside the haystack.
  while (i + n + 1 <= L) {
    if (HeadAndTailEqual(H + i, P, head, n)) return H + i;
    i += next[H[i + n]];
  }
  if (i == L - n && HeadAndTailEqual(H + i, P, head, n)) return H + i;
  return nullptr;
}

const unsigned char* Pair(const unsigned char* H, const unsigned char* P, uint32_t L, uint32_t n,
                          const uint32_t next[256], const uint32_t last[256],
                          const uint8_t pair[65536]) {
  const uint32_t head = Load32(P);
  uint32_t i = 0;
  while (i + n + 1 <= L) {
    const uint32_t v = pair[H[i + n - 2] + 256u * H[i + n - 1]];
    if (v == n - 2) {
      if (HeadAndTailEqual(H + i, P, head, n)) return H + i;
      const uint32_t a = last[H[i + n - 1]];
      const uint32_t b = next[H[i + n]];
      i += a > b ? a : b;
    } else if (v == n - 1) {
      i += n - 1;
    } else {
      i += n - 2 - v;
    }
  }
  if (i == L - n && HeadAndTailEqual(H + i, P, head, n)) return H + i;
  return nullptr;
}

}  // namespace

TetrahopStrategy TetrahopChoose(uint32_t L, uint32_t n) {
  // Outside 2..126 the head word or the one-byte pair table would not hold.
  if (n < 2 || n > kNeedleMax || n > L) return TetrahopStrategy::kNone;
  if (n == 2) return TetrahopStrategy::kTwoByte;
  if (n == 3) return TetrahopStrategy::kThreeByte;
  if (L <= kShortHaystackMax) return TetrahopStrategy::kShortHaystack;
  if (n <= kNextByteNeedleMax) return TetrahopStrategy::kNextByte;
  return TetrahopStrategy::kPair;
}

const unsigned char* Tetrahop(const unsigned char* haystack, const unsigned char* needle,
                              uint32_t L, uint32_t n) {
  switch (TetrahopChoose(L, n)) {
    case TetrahopStrategy::kNone:
      return nullptr;
    case TetrahopStrategy::kTwoByte:
      return TwoByte(haystack, needle, L);
    case TetrahopStrategy::kThreeByte:
      return ThreeByte(haystack, needle, L);
    case TetrahopStrategy::kShortHaystack:
      return ShortHaystack(haystack, needle, L, n);
    case TetrahopStrategy::kNextByte: {
      uint32_t next[256];
      BuildNextByte(next, needle, n);
      return NextByte(haystack, needle, L, n, next);
    }
    case TetrahopStrategy::kPair: {
      uint32_t next[256];
      uint32_t last[256];
      uint8_t pair[65536];
      BuildNextByte(next, needle, n);
      BuildLastByte(last, needle, n);
      BuildPair(pair, needle, n);
      return Pair(haystack, needle, L, n, next, last, pair);
    }
  }
  return nullptr;
}

bool TetrahopBuildTables(const unsigned char* needle, uint32_t n, TetrahopTables* out) {
  if (n < 2 || n > kNeedleMax) return false;
  BuildNextByte(out->next_byte, needle, n);
  BuildLastByte(out->last_byte, needle, n);
  BuildPair(out->pair, needle, n);
  return true;
}

const unsigned char* TetrahopWithTables(const unsigned char* haystack, const unsigned char* needle,
                                        uint32_t L, uint32_t n, const TetrahopTables& tables) {
  switch (TetrahopChoose(L, n)) {
    case TetrahopStrategy::kNone:
      return nullptr;
    case TetrahopStrategy::kTwoByte:
      return TwoByte(haystack, needle, L);
    case TetrahopStrategy::kThreeByte:
      return ThreeByte(haystack, needle, L);
    case TetrahopStrategy::kShortHaystack:
      return ShortHaystack(haystack, needle, L, n);
    case TetrahopStrategy::kNextByte:
      return NextByte(haystack, needle, L, n, tables.next_byte);
    case TetrahopStrategy::kPair:
      return Pair(haystack, needle, L, n, tables.next_byte, tables.last_byte, tables.pair);
  }
  return nullptr;
}

}  // namespace brisalma
