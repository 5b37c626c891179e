#include "scan/scanner.h"

#include <cstring>

#include "driver/fail.h"
#include "match/fuzzy.h"
#include "match/tetrahop.h"
#include "match/wildcard.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';

const char* AsText(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// Exact regime: ask Tetrahop for the next hit in the rest of the range, then
// take the xgram around it.  Tetrahop builds its tables in every call, so it is
// called once per hit over the whole rest, never once per line.
void ScanExact(const RunSettings& st, const unsigned char* buf, uint32_t first,
               uint32_t last, WorkerState& w, WorkerCounters& counters) {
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
    uint32_t s = h;
    while (s > pos && buf[s - 1] != kLF) --s;
    const uint32_t len = e - s;
    pos = e + 1;
    if (len >= kExactXgramLimit) continue;
    std::memcpy(w.raw_line, buf + s, len);
    w.raw_line[len] = 0;
    if (len > 0 && w.raw_line[len - 1] == kCR) w.raw_line[len - 1] = 0;
    ++counters.dumped;
    std::fprintf(st.dump, "[%s] %s /%s/\r\n", AsText(st.pattern), AsText(w.raw_line),
                 st.input_name);
  }
}

struct WildcardStep {
  void operator()(const RunSettings& st, WorkerState& w, int32_t t,
                  WorkerCounters& counters) const {
    ++counters.checked;
    w.wildcard.pattern_len = st.pattern_len;
    w.wildcard.line_len = t;
    if (w.wildcard.Match(st.pattern, 0, w.lower_line, 0)) {
      std::fprintf(st.dump, "[%s] %s /%s/\r\n", AsText(st.pattern), AsText(w.raw_line),
                   st.input_name);
      ++counters.dumped;
    }
  }
};

struct FuzzyStep {
  void operator()(const RunSettings& st, WorkerState& w, int32_t t,
                  WorkerCounters& counters) const {
    switch (FuzzyCheck(w.fuzzy, w.raw_line, t, st.pattern_arg, st.pattern_len,
                       st.distance_limit)) {
      case FuzzyOutcome::kNotChecked:
        return;
      case FuzzyOutcome::kNoMatch:
        ++counters.checked;
        return;
      case FuzzyOutcome::kMatch:
        ++counters.checked;
        std::fprintf(st.dump, "%s\r\n", AsText(w.raw_line));
        ++counters.dumped;
        return;
      case FuzzyOutcome::kTooLong:
        StopFromWorker(st.dump, kExitFuzzyTooLong,
                       "\nBrisalma: Incoming xgram exceeding the limit.\n");
    }
  }
};

// The per-line walk shared by the wildcards and fuzzy regimes: one pass over
// the bytes builds both line copies; each finished xgram goes to STEP.
template <typename LineStep>
void Walk(const RunSettings& st, const unsigned char* buf, uint32_t first,
          uint32_t last, WorkerState& w, WorkerCounters& counters, LineStep step) {
  FuzzyReset(w.fuzzy);
  if (first > last) return;
  const int32_t limit = st.line_copy_limit;
  int32_t t = 0;
  for (uint64_t p = first; p <= last; ++p) {
    const unsigned char c = buf[p];
    if (t < limit) {
      w.raw_line[t] = c;
      w.lower_line[t] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
    }
    if (c != kLF) {
      ++t;
      continue;
    }
    ++counters.total;
    if (t != 0 && t < limit) {
      w.raw_line[t] = 0;
      w.lower_line[t] = 0;
      if (w.raw_line[t - 1] == kCR) {
        --t;
        w.raw_line[t] = 0;
        w.lower_line[t] = 0;
      }
      step(st, w, t, counters);
    }
    t = 0;
  }
}

}  // namespace

void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first,
          uint32_t last, WorkerState& worker, WorkerCounters& counters) {
  switch (settings.regime()) {
    case Regime::kExact:
      ScanExact(settings, buf, first, last, worker, counters);
      return;
    case Regime::kWildcards:
      Walk(settings, buf, first, last, worker, counters, WildcardStep{});
      return;
    case Regime::kFuzzy:
      Walk(settings, buf, first, last, worker, counters, FuzzyStep{});
      return;
  }
}

}  // namespace brisalma
