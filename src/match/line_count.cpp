#include "match/line_count.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#define BRISALMA_X86_VECTORS 1
#endif

namespace brisalma {
namespace {

// How long lines are found, by the limit:
//  kEveryLf (below 64): every LF's line is measured;
//  kFirstLf (64 to 127): a line that begins and ends inside one 64-byte
//    chunk is shorter than the limit, so only each chunk's first LF can end
//    a long line;
//  kAfterGap (128 and more): a line of 127 bytes or more holds a whole
//    chunk without an LF, so only the first LF after such a chunk can end a
//    long line, and chunks that hold LFs cost two population counts.
enum class Mode { kEveryLf, kFirstLf, kAfterGap };

// The counts so far and what the next 64 bytes need from the ones before.
struct Tally {
  LineCounts counts;
  uint64_t after_lf = 1;    // the last byte was an LF, or there was none
  uint64_t line_start = 0;  // kEveryLf, kFirstLf: where the current line began
  // kAfterGap: the last chunk that held an LF, and where the line after the
  // run of chunks without one began.
  uint64_t last_mask = 0, last_base = 0;
  bool in_gap = false;
  uint64_t gap_line_start = 0;
};

// Adds the LFs of the 64 bytes at offset BASE, bit k of MASK for byte BASE + k.
template <Mode kMode>
inline void Add(Tally& t, uint64_t mask, uint64_t base, uint32_t limit) {
  t.counts.lines += static_cast<uint64_t>(__builtin_popcountll(mask));
  t.counts.empty += static_cast<uint64_t>(__builtin_popcountll(mask & ((mask << 1) | t.after_lf)));
  t.after_lf = mask >> 63;
  if (kMode == Mode::kAfterGap) {
    if (mask == 0) {
      if (!t.in_gap) {
        t.in_gap = true;
        t.gap_line_start =
            t.last_mask == 0 ? 0 : t.last_base + 64 - uint64_t(__builtin_clzll(t.last_mask));
      }
      return;
    }
    if (t.in_gap) {
      const uint64_t first = base + static_cast<uint64_t>(__builtin_ctzll(mask));
      if (first - t.gap_line_start >= limit) ++t.counts.long_lines;
      t.in_gap = false;
    }
    t.last_mask = mask;
    t.last_base = base;
  } else if (kMode == Mode::kFirstLf) {
    // Without branches, as LFs come at no steady rate.
    const uint64_t any = mask != 0;
    const uint64_t first = base + static_cast<uint64_t>(__builtin_ctzll(mask | (1ull << 63)));
    t.counts.long_lines += any & static_cast<uint64_t>(first - t.line_start >= limit);
    const uint64_t after_last = base + 64 - static_cast<uint64_t>(__builtin_clzll(mask | 1));
    t.line_start += (after_last - t.line_start) & (0 - any);
  } else {
    for (uint64_t m = mask; m != 0; m &= m - 1) {
      const uint64_t at = base + static_cast<uint64_t>(__builtin_ctzll(m));
      if (at - t.line_start >= limit) ++t.counts.long_lines;
      t.line_start = at + 1;
    }
  }
}

// The bytes after the last whole 64: LFs found one by one.  A long line
// that ends here still holds a whole chunk without an LF before them.
template <Mode kMode>
inline LineCounts Finish(Tally& t, const unsigned char* p, uint64_t from, uint32_t len,
                         uint32_t limit) {
  uint64_t mask = 0;
  for (uint64_t k = from; k < len; ++k) mask |= uint64_t{p[k] == '\n'} << (k - from);
  if (from < len) Add<kMode>(t, mask, from, limit);
  return t.counts;
}

#if defined(BRISALMA_X86_VECTORS)
template <Mode kMode>
LineCounts CountSse2(const unsigned char* p, uint32_t len, uint32_t limit) {
  Tally t;
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t i = 0;
  for (; i + 64 <= len; i += 64) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))} << (16 * k);
    }
    Add<kMode>(t, mask, i, limit);
  }
  return Finish<kMode>(t, p, i, len, limit);
}

template <Mode kMode>
__attribute__((target("avx2"))) LineCounts CountAvx2(const unsigned char* p, uint32_t len,
                                                     uint32_t limit) {
  Tally t;
  const __m256i lf = _mm256_set1_epi8('\n');
  uint64_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const uint64_t mask =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf))) |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)))} << 32;
    Add<kMode>(t, mask, i, limit);
  }
  return Finish<kMode>(t, p, i, len, limit);
}

template <Mode kMode>
LineCounts CountVector(VectorIsa isa, const unsigned char* p, uint32_t len, uint32_t limit) {
  return isa == VectorIsa::kAvx2 ? CountAvx2<kMode>(p, len, limit)
                                 : CountSse2<kMode>(p, len, limit);
}
#endif  // BRISALMA_X86_VECTORS

}  // namespace

bool LineCounterPrepare(uint32_t limit, LineCounter* out, LineCountPath path) {
  if (limit == 0) return false;
  VectorIsa isa = VectorIsa::kNone;
  switch (path) {
    case LineCountPath::kAuto:
      isa = BestVectorIsa();
      break;
    case LineCountPath::kPortable:
      break;
    case LineCountPath::kSse2:
      isa = VectorIsa::kSse2;
      break;
    case LineCountPath::kAvx2:
      isa = VectorIsa::kAvx2;
      break;
  }
  if (!VectorIsaRuns(isa)) return false;
  out->limit = limit;
  out->isa = isa;
  return true;
}

LineCounts CountLines(const LineCounter& counter, const unsigned char* stretch, uint32_t len) {
#if defined(BRISALMA_X86_VECTORS)
  if (counter.isa != VectorIsa::kNone) {
    const uint32_t limit = counter.limit;
    if (limit >= 128) return CountVector<Mode::kAfterGap>(counter.isa, stretch, len, limit);
    if (limit >= 64) return CountVector<Mode::kFirstLf>(counter.isa, stretch, len, limit);
    return CountVector<Mode::kEveryLf>(counter.isa, stretch, len, limit);
  }
#endif
  return CountLinesPlain(stretch, len, counter.limit);
}

LineCounts CountLinesPlain(const unsigned char* stretch, uint32_t len, uint32_t limit) {
  LineCounts c;
  uint32_t t = 0;
  for (uint32_t k = 0; k < len; ++k) {
    if (stretch[k] != '\n') {
      ++t;
      continue;
    }
    ++c.lines;
    if (t == 0)
      ++c.empty;
    else if (t >= limit)
      ++c.long_lines;
    t = 0;
  }
  return c;
}

uint64_t CountLineFeeds(const unsigned char* begin, const unsigned char* end) {
  uint64_t n = 0;
#ifdef __SSE2__
  // Each compare adds 1 to a byte lane; 63 rounds of four stay below 256
  // before the lanes are summed.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - begin >= 64) {
    size_t rounds = static_cast<size_t>(end - begin) / 64;
    if (rounds > 63) rounds = 63;
    __m128i acc = zero;
    for (size_t r = 0; r < rounds; ++r, begin += 64) {
      const __m128i* p = reinterpret_cast<const __m128i*>(begin);
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p), lf));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), lf));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 2), lf));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), lf));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    n += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; begin < end; ++begin) n += *begin == '\n';
  return n;
}

}  // namespace brisalma
