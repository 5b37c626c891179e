#include "scan/scanner.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "common/fail.h"
#include "match/fuzzy.h"
#include "match/tetrahop.h"
#include "match/wildcard.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';

const char* AsText(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// Records wait in the worker's queue and go to the shared dump stream under
// one taking of the stream's lock, each record still in one write of its own:
// sixteen workers that took the lock once per record would spend their time
// waiting for each other when hits are frequent.  Every record ends with its
// only LF, which is how the queue finds the ends again.
void FlushRecords(const RunSettings& st, WorkerState& w) {
  if (w.queued == 0) return;
  flockfile(st.dump);
  const char* p = w.queue;
  const char* const end = w.queue + w.queued;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    fwrite_unlocked(p, 1, static_cast<size_t>(lf - p) + 1, st.dump);
    p = lf + 1;
  }
  funlockfile(st.dump);
  w.queued = 0;
}

// Room for a record of SIZE bytes at the end of the queue, or nullptr when
// even an empty queue could not hold it.
char* ReserveRecord(const RunSettings& st, WorkerState& w, size_t size) {
  if (size > sizeof w.queue) return nullptr;
  if (w.queued + size > sizeof w.queue) FlushRecords(st, w);
  return w.queue + w.queued;
}

// Queues "[pattern] TEXT /input/\r\n".  TEXT is LEN bytes, cut at its first
// NUL as %s would cut it.
void WriteTwoArgRecord(const RunSettings& st, WorkerState& w, const unsigned char* text,
                       size_t len) {
  if (const void* nul = std::memchr(text, 0, len))
    len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
  const size_t name_len = std::strlen(st.input_name);
  const size_t plen = static_cast<size_t>(st.pattern_len);
  const size_t size = 1 + plen + 2 + len + 2 + name_len + 3;
  char* out = ReserveRecord(st, w, size);
  if (out == nullptr) {  // an input name of many kilobytes
    FlushRecords(st, w);
    std::fprintf(st.dump, "[%s] %.*s /%s/\r\n", AsText(st.pattern), static_cast<int>(len),
                 AsText(text), st.input_name);
    return;
  }
  *out++ = '[';
  std::memcpy(out, st.pattern, plen);
  out += plen;
  *out++ = ']';
  *out++ = ' ';
  std::memcpy(out, text, len);
  out += len;
  *out++ = ' ';
  *out++ = '/';
  std::memcpy(out, st.input_name, name_len);
  out += name_len;
  std::memcpy(out, "/\r\n", 3);
  w.queued += static_cast<uint32_t>(size);
}

// Queues "TEXT\r\n"; TEXT is cut at its first NUL.
void WriteFuzzyRecord(const RunSettings& st, WorkerState& w, const unsigned char* text,
                      size_t len) {
  if (const void* nul = std::memchr(text, 0, len))
    len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
  char* out = ReserveRecord(st, w, len + 2);
  std::memcpy(out, text, len);
  std::memcpy(out + len, "\r\n", 2);
  w.queued += static_cast<uint32_t>(len + 2);
}

// Exact regime: ask Tetrahop for the next hit in the rest of the range, then
// take the xgram around it.  Tetrahop builds its tables in every call, so it is
// called once per hit over the whole rest, never once per line.
void ScanExact(const RunSettings& st, const unsigned char* buf, uint32_t first, uint32_t last,
               WorkerState& w, WorkerCounters& counters) {
  const uint32_t n = static_cast<uint32_t>(st.pattern_len);
  uint32_t pos = first;
  while (pos < last) {
    const unsigned char* hit = Tetrahop(buf + pos, st.pattern, last - pos + 1, n);
    if (hit == nullptr) return;
    const uint32_t h = static_cast<uint32_t>(hit - buf);
    const void* lf = std::memchr(buf + h, kLF, last - h + 1);
    // A hit in a final fragment without LF (serial scan only) is not an
    // xgram: bytes after the last LF are never reported, in any regime.
    if (lf == nullptr) return;
    const uint32_t e = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - buf);
    // The xgram starts after the last LF before the hit, never before pos.
    const void* before = memrchr(buf + pos, kLF, h - pos);
    const uint32_t s =
        before ? static_cast<uint32_t>(static_cast<const unsigned char*>(before) - buf) + 1 : pos;
    uint32_t len = e - s;
    pos = e + 1;
    if (len >= kExactXgramLimit) continue;
    if (len > 0 && buf[e - 1] == kCR) --len;
    ++counters.dumped;
    WriteTwoArgRecord(st, w, buf + s, len);
  }
}

struct WildcardStep {
  static constexpr bool kReadsLowercase = true;
  void operator()(const RunSettings& st, WorkerState& w, int32_t t,
                  WorkerCounters& counters) const {
    ++counters.checked;
    w.wildcard.pattern_len = st.pattern_len;
    w.wildcard.line_len = t;
    if (w.wildcard.Match(st.pattern, 0, w.lower_line, 0)) {
      WriteTwoArgRecord(st, w, w.raw_line, static_cast<size_t>(t));
      ++counters.dumped;
    }
  }
};

struct FuzzyStep {
  // The distance is taken on the bytes as read.
  static constexpr bool kReadsLowercase = false;
  void operator()(const RunSettings& st, WorkerState& w, int32_t t,
                  WorkerCounters& counters) const {
    switch (FuzzyCheck(w.fuzzy, w.raw_line, t, st.pattern, st.pattern_len, st.distance_limit)) {
      case FuzzyOutcome::kNotChecked:
        return;
      case FuzzyOutcome::kNoMatch:
        ++counters.checked;
        return;
      case FuzzyOutcome::kMatch:
        ++counters.checked;
        WriteFuzzyRecord(st, w, w.raw_line, static_cast<size_t>(t));
        ++counters.dumped;
        return;
      case FuzzyOutcome::kTooLong:
        FlushRecords(st, w);
        StopFromWorker(st.dump, kExitFuzzyTooLong,
                       "\nBrisalma: Incoming xgram exceeding the limit.\n");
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

// The per-line walk shared by the wildcards and fuzzy regimes: cuts the range
// at each LF, copies each xgram below the line copy limit into the worker's
// line copies, and hands it to STEP.  Over-long and empty xgrams count in the
// total only; bytes after the last LF are never examined.
template <typename LineStep>
void Walk(const RunSettings& st, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& w, WorkerCounters& counters, LineStep step) {
  FuzzyReset(w.fuzzy);
  if (first > last) return;
  const size_t limit = static_cast<size_t>(st.line_copy_limit);
  const unsigned char* p = buf + first;
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  unsigned char* const raw = w.raw_line;
  unsigned char* const lower = w.lower_line;
  while (p < end) {
    size_t t = CopyXgram<LineStep::kReadsLowercase>(p, end, limit, raw, lower);
    if (t == kNoLineFeed) return;
    ++counters.total;
    p += t + 1;
    if (t == 0 || t >= limit) continue;
    raw[t] = 0;
    lower[t] = 0;
    if (raw[t - 1] == kCR) {  // at most one CR goes
      --t;
      raw[t] = 0;
      lower[t] = 0;
    }
    step(st, w, static_cast<int32_t>(t), counters);
  }
}

}  // namespace

void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters) {
  switch (settings.regime) {
    case Regime::kExact:
      ScanExact(settings, buf, first, last, worker, counters);
      break;
    case Regime::kWildcards:
      Walk(settings, buf, first, last, worker, counters, WildcardStep{});
      break;
    case Regime::kFuzzy:
      Walk(settings, buf, first, last, worker, counters, FuzzyStep{});
      break;
  }
  FlushRecords(settings, worker);
}

}  // namespace brisalma
