#include "reference/plain_walk.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';

// A line step is handed each xgram the walk examines: LEN bytes (CR removed)
// in the line copies of the PlainWalkState, NUL-terminated.  It owns whatever
// state it keeps from one xgram to the next, and BeginRange resets that state
// at the start of every scan range, empty or not.

// Asks the wildcard matcher about the lowercased copy; records show the raw
// one.  The matcher keeps nothing from one xgram to the next.
struct WildcardStep {
  static constexpr bool kReadsLowercase = true;
  void BeginRange(PlainWalkState&) const {}
  void operator()(const RunSettings& st, PlainWalkState& p, WorkerState& w, int32_t len,
                  WorkerCounters& counters) const {
    ++counters.checked;
    if (p.wildcard.Match(st.pattern, st.pattern_len, p.lower_line, len)) {
      QueueTwoArgRecord(st, w.records, p.raw_line, static_cast<size_t>(len));
      ++counters.dumped;
    }
  }
};

// The distance is taken on the bytes as read, line and pattern both.  The
// fuzzy state reuses the rows of the previous xgram of the same range only.
struct FuzzyStep {
  static constexpr bool kReadsLowercase = false;
  void BeginRange(PlainWalkState& p) const {
    FuzzySetBorder(p.fuzzy);
    FuzzyReset(p.fuzzy);
  }
  void operator()(const RunSettings& st, PlainWalkState& p, WorkerState& w, int32_t len,
                  WorkerCounters& counters) const {
    switch (FuzzyCheck(p.fuzzy, p.raw_line, len, st.pattern, st.pattern_len, st.distance_limit)) {
      case FuzzyOutcome::kNotChecked:
        return;
      case FuzzyOutcome::kNoMatch:
        ++counters.checked;
        return;
      case FuzzyOutcome::kMatch:
        ++counters.checked;
        QueueFuzzyRecord(st, w.records, p.raw_line, static_cast<size_t>(len));
        ++counters.dumped;
        return;
      case FuzzyOutcome::kTooLong:
        // Every worker stops at its next xgram and hands over what it
        // found; the driver then ends the run.
        HandOverBeforeStop(st, w.records);
        RequestScanStop(ScanStop::kFuzzyTooLong);
        return;
    }
  }
};

constexpr size_t kNoLineFeed = ~size_t{0};

// Copies the xgram that starts at P into the line copies (RAW, and LOWER with
// A-Z lowered when LOWERCASE), as far as LIMIT, and returns its length before
// the LF; kNoLineFeed when no LF lies before END.  Reads nothing at or past
// END.  Sixteen bytes go per step while they fit, so the copies may receive
// up to 15 bytes past the LF (they have the slack for it) and the caller
// overwrites the LF with a NUL.
template <bool kLowercase>
inline size_t CopyXgram(const unsigned char* p, const unsigned char* end, size_t limit,
                        unsigned char* raw, unsigned char* lower) {
  size_t t = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i upper_end = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i case_bit = _mm_set1_epi8(0x20);
  while (t < limit && static_cast<size_t>(end - p) - t >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + t), v);
    if (kLowercase) {  // ToLowerAscii on sixteen bytes
      const __m128i is_upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), upper_end);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + t),
                       _mm_add_epi8(v, _mm_and_si128(is_upper, case_bit)));
    }
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    if (found != 0) return t + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    t += 16;
  }
#endif
  const void* hit = std::memchr(p + t, kLF, static_cast<size_t>(end - p) - t);
  if (hit == nullptr) return kNoLineFeed;
  const size_t len = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
  const size_t stop = len < limit ? len : limit;
  for (; t < stop; ++t) {
    raw[t] = p[t];
    if (kLowercase) lower[t] = ToLowerAscii(p[t]);
  }
  return len;
}

template <typename LineStep>
void Walk(const RunSettings& st, const unsigned char* buf, uint32_t first, uint32_t last,
          PlainWalkState& plain, WorkerState& w, WorkerCounters& counters, LineStep step) {
  step.BeginRange(plain);
  if (first > last) return;
  constexpr bool kLowercase = LineStep::kReadsLowercase;
  const size_t limit = static_cast<size_t>(st.line_copy_limit);
  const unsigned char* p = buf + first;
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  unsigned char* const raw = plain.raw_line;
  unsigned char* const lower = plain.lower_line;
  while (p < end) {
    size_t t = CopyXgram<kLowercase>(p, end, limit, raw, lower);
    if (t == kNoLineFeed) return;
    ++counters.total;
    p += t + 1;
    if (t == 0 || t >= limit) continue;
    raw[t] = 0;
    if (kLowercase) lower[t] = 0;
    if (raw[t - 1] == kCR) {  // at most one CR goes
      --t;
      raw[t] = 0;
      if (kLowercase) lower[t] = 0;
    }
    if (ScanStopRequested()) return;
    step(st, plain, w, static_cast<int32_t>(t), counters);
  }
}

}  // namespace

void WalkWildcardsPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                        uint32_t last, PlainWalkState& plain, WorkerState& worker,
                        WorkerCounters& counters) {
  Walk(settings, buf, first, last, plain, worker, counters, WildcardStep{});
}

void WalkFuzzyPlain(const RunSettings& settings, const unsigned char* buf, uint32_t first,
                    uint32_t last, PlainWalkState& plain, WorkerState& worker,
                    WorkerCounters& counters) {
  Walk(settings, buf, first, last, plain, worker, counters, FuzzyStep{});
}

}  // namespace brisalma
