#include "match/pair_scan.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#define BRISALMA_X86_VECTORS 1
#endif

#include <cstring>

#include "common/ascii.h"

namespace brisalma {
namespace {

// Built from rough classes rather than from a measured corpus: what matters
// is that letters, space and line ends are common, control bytes rare, and
// that the order among English letters is about right.  Computed by the
// compiler, so the table is ready before any code runs.
struct CommonnessTable {
  uint8_t rank[256];
  constexpr CommonnessTable() : rank{} {
    for (int c = 0; c < 256; ++c) rank[c] = 20;  // control bytes
    rank[0] = 5;
    for (int c = 0x80; c < 0x100; ++c) rank[c] = 60;  // UTF-8 lead and tail bytes
    for (int c = 0xC2; c <= 0xC3; ++c) rank[c] = 90;
    for (int c = 0x80; c < 0xC0; ++c) rank[c] = 80;
    for (int c = '!'; c <= '~'; ++c) rank[c] = 70;  // punctuation
    for (int c = '0'; c <= '9'; ++c) rank[c] = 120;
    const char* punct = ".,-'\"()/:;_=";
    for (int k = 0; punct[k] != 0; ++k)
      rank[static_cast<unsigned char>(punct[k])] = static_cast<uint8_t>(170 - 5 * k);
    // Lower-case letters from most to least frequent; upper case a good deal
    // rarer but in the same order.
    const char* letters = "etaoinsrhldcumfpgwybvkxjqz";
    for (int k = 0; letters[k] != 0; ++k) {
      const unsigned char c = static_cast<unsigned char>(letters[k]);
      rank[c] = static_cast<uint8_t>(250 - 4 * k);
      rank[c - 0x20] = static_cast<uint8_t>(150 - 2 * k);
    }
    rank[0x20] = 255;  // space
    rank[0x0A] = 200;  // LF
    rank[0x0D] = 110;  // CR
    rank[0x09] = 130;  // tab
  }
};

constexpr CommonnessTable kCommonness;

// Rank of the bytes a folded needle byte stands for: a letter is both cases.
inline uint32_t Rank(unsigned char c, bool fold) {
  if (fold && IsAlpha(c)) {
    const unsigned char lo = static_cast<unsigned char>(c | 0x20);
    return uint32_t{kCommonness.rank[lo]} + kCommonness.rank[lo - 0x20];
  }
  return fold ? 2u * kCommonness.rank[c] : kCommonness.rank[c];
}

inline bool ProbeEquals(const unsigned char* w, const PairProbe& p) {
  if (!p.fold) return std::memcmp(w, p.needle, p.n) == 0;
  for (uint32_t k = 0; k < p.n; ++k)
    if (ToLowerAscii(w[k]) != p.needle[k]) return false;
  return true;
}

inline unsigned int Ctz(uint32_t v) { return static_cast<unsigned int>(__builtin_ctz(v)); }

// OR-ing 0x20 into a byte maps exactly the two cases of one letter onto the
// lower one; for a needle byte that is no letter the OR mask is 0.
inline unsigned char FoldMask(const PairProbe& p, uint32_t pos) {
  return (p.fold && IsAlpha(p.needle[pos])) ? 0x20 : 0x00;
}

#if defined(BRISALMA_X86_VECTORS)
const unsigned char* ScanSse2(const PairProbe& p, const unsigned char* H, uint32_t L,
                              uint32_t* resume) {
  const uint32_t far = p.pos1 > p.pos2 ? p.pos1 : p.pos2;
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(p.needle[p.pos1]));
  const __m128i v2 = _mm_set1_epi8(static_cast<char>(p.needle[p.pos2]));
  const __m128i m1 = _mm_set1_epi8(static_cast<char>(FoldMask(p, p.pos1)));
  const __m128i m2 = _mm_set1_epi8(static_cast<char>(FoldMask(p, p.pos2)));
  const unsigned char* h1 = H + p.pos1;
  const unsigned char* h2 = H + p.pos2;
  const uint32_t last_window = L - p.n;  // L >= n is checked by the caller
  uint32_t i = 0;
  if (L >= far + 16) {
    const uint32_t stop = L - far - 16;  // last i whose loads end inside
    for (; i <= stop; i += 16) {
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i)), m1);
      const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h2 + i)), m2);
      uint32_t mask = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v1), _mm_cmpeq_epi8(b, v2))));
      while (mask != 0) {
        const uint32_t w = i + Ctz(mask);
        if (w > last_window) break;
        if (ProbeEquals(H + w, p)) return H + w;
        mask &= mask - 1;
      }
    }
  }
  *resume = i;
  return nullptr;
}

__attribute__((target("avx2"))) const unsigned char* ScanAvx2(const PairProbe& p,
                                                              const unsigned char* H, uint32_t L,
                                                              uint32_t* resume) {
  const uint32_t far = p.pos1 > p.pos2 ? p.pos1 : p.pos2;
  const __m256i v1 = _mm256_set1_epi8(static_cast<char>(p.needle[p.pos1]));
  const __m256i v2 = _mm256_set1_epi8(static_cast<char>(p.needle[p.pos2]));
  const __m256i m1 = _mm256_set1_epi8(static_cast<char>(FoldMask(p, p.pos1)));
  const __m256i m2 = _mm256_set1_epi8(static_cast<char>(FoldMask(p, p.pos2)));
  const unsigned char* h1 = H + p.pos1;
  const unsigned char* h2 = H + p.pos2;
  const uint32_t last_window = L - p.n;
  uint32_t i = 0;
  // Two vectors per round: the test for any candidate at all is one branch
  // per 64 window starts.
  if (L >= far + 64) {
    const uint32_t stop = L - far - 64;
    for (; i <= stop; i += 64) {
      const __m256i a0 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + i)), m1);
      const __m256i b0 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + i)), m2);
      const __m256i a1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + i + 32)), m1);
      const __m256i b1 =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + i + 32)), m2);
      const __m256i c0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, v1), _mm256_cmpeq_epi8(b0, v2));
      const __m256i c1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, v1), _mm256_cmpeq_epi8(b1, v2));
      if (_mm256_testz_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c0, c1))) continue;
      uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(c0)) |
                      (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(c1))} << 32);
      while (mask != 0) {
        const uint32_t w = i + static_cast<uint32_t>(__builtin_ctzll(mask));
        if (w > last_window) break;
        if (ProbeEquals(H + w, p)) return H + w;
        mask &= mask - 1;
      }
    }
  }
  if (L >= far + 32 && i <= L - far - 32) {
    const __m256i a =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + i)), m1);
    const __m256i b =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + i)), m2);
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, v1), _mm256_cmpeq_epi8(b, v2))));
    while (mask != 0) {
      const uint32_t w = i + Ctz(mask);
      if (w > last_window) break;
      if (ProbeEquals(H + w, p)) return H + w;
      mask &= mask - 1;
    }
    i += 32;
  }
  *resume = i;
  return nullptr;
}

#endif  // BRISALMA_X86_VECTORS

VectorIsa CpuVectorIsa() {
#if defined(BRISALMA_X86_VECTORS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return VectorIsa::kAvx2;
  return VectorIsa::kSse2;  // part of every x86-64
#else
  return VectorIsa::kNone;
#endif
}

#if defined(BRISALMA_VECTOR_ISA_CAP)
// Only the test build defines the cap (tests/isa), as kNone or kSse2, to run
// the narrower bodies through whole programs on a CPU that has wider ones.
// It is applied here alone, so every prepare call's automatic choice and
// VectorIsaRuns follow it.
constexpr VectorIsa kVectorIsaCap = VectorIsa::BRISALMA_VECTOR_ISA_CAP;
#define BRISALMA_CAP_NAME_(cap) #cap
#define BRISALMA_CAP_NAME(cap) BRISALMA_CAP_NAME_(cap)
// Named in the program's bytes, from the object that holds this
// BestVectorIsa: a test reads it to tell that a capped program links this
// one and not the shipped one.
[[gnu::used]] const char kVectorIsaCapMark[] =
    "brisalma-vector-isa-cap=" BRISALMA_CAP_NAME(BRISALMA_VECTOR_ISA_CAP);
#endif

}  // namespace

VectorIsa BestVectorIsa() {
  const VectorIsa isa = CpuVectorIsa();
#if defined(BRISALMA_VECTOR_ISA_CAP)
  if (isa > kVectorIsaCap) return kVectorIsaCap;
#endif
  return isa;
}

bool VectorIsaRuns(VectorIsa isa) {
  switch (isa) {
    case VectorIsa::kNone:
      return true;
    case VectorIsa::kSse2:
      return BestVectorIsa() != VectorIsa::kNone;
    case VectorIsa::kAvx2:
      return BestVectorIsa() == VectorIsa::kAvx2;
  }
  return false;
}

uint8_t ByteCommonness(unsigned char c) { return kCommonness.rank[c]; }

void ChooseRarePair(const unsigned char* needle, uint32_t n, bool fold, uint32_t* pos1,
                    uint32_t* pos2) {
  uint32_t a = 0;
  for (uint32_t k = 1; k < n; ++k)
    if (Rank(needle[k], fold) < Rank(needle[a], fold)) a = k;
  // Another byte value if there is one: two equal bytes filter no better
  // than one.  Ties go to the later position, which keeps the two apart in
  // needles such as 'aaaaab'.
  uint32_t b = n;
  for (uint32_t k = 0; k < n; ++k) {
    if (k == a) continue;
    if (b == n) {
      b = k;
      continue;
    }
    const bool same_k = needle[k] == needle[a];
    const bool same_b = needle[b] == needle[a];
    if (same_k != same_b) {
      if (!same_k) b = k;
    } else if (Rank(needle[k], fold) <= Rank(needle[b], fold)) {
      b = k;
    }
  }
  if (b == n) b = a;
  *pos1 = a;
  *pos2 = b;
}

const unsigned char* PairScan(VectorIsa isa, const PairProbe& probe, const unsigned char* haystack,
                              uint32_t L, uint32_t* resume) {
  *resume = 0;
  if (L < probe.n) return nullptr;
#if defined(BRISALMA_X86_VECTORS)
  if (isa == VectorIsa::kAvx2) return ScanAvx2(probe, haystack, L, resume);
  if (isa == VectorIsa::kSse2) return ScanSse2(probe, haystack, L, resume);
#else
  (void)isa;
  (void)haystack;
#endif
  return nullptr;
}

}  // namespace brisalma
