#include "scan/walk.h"

#include <cstring>

#include "match/caseless_search.h"
#include "match/levenshtein_bits.h"
#include "match/line_count.h"
#include "match/wildcard_bits.h"
#include "scan/line_feeds.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';

// ---- The walk in place ----
//
// The bit-parallel matchers need neither a NUL after the line nor its
// letters lowered, so the lines are handed over where they lie in the block:
// nothing is copied.  The decisions and counters are those of the plain walk
// (tests/reference/plain_walk.h), which the tests hold this one to.

// The wildcards decision on the raw bytes: the bit-parallel matcher folds
// case itself.
struct WildcardBitsStep {
  void operator()(const ScanPlan& plan, WorkerState& w, const unsigned char* line, int32_t len,
                  WorkerCounters& counters) const {
    ++counters.checked;
    if (WildcardBitsMatch(plan.wildcard, line, static_cast<uint32_t>(len))) {
      QueueTwoArgRecord(plan.settings, w.records, line, static_cast<size_t>(len));
      ++counters.dumped;
    }
  }
};

// FuzzyCheck's outcomes (tests/reference/fuzzy_check.h) without its rows:
// the stop and the length prefilter decide what counts as checked, the
// bit-parallel test gives the distance.
struct DistanceBitsStep {
  void operator()(const ScanPlan& plan, WorkerState& w, const unsigned char* line, int32_t len,
                  WorkerCounters& counters) const {
    const RunSettings& st = plan.settings;
    if (len >= kFuzzyStopLength) {
      HandOverBeforeStop(st, w.records);
      RequestScanStop(ScanStop::kFuzzyTooLong);
      return;
    }
    const int32_t diff = len > st.pattern_len ? len - st.pattern_len : st.pattern_len - len;
    if (static_cast<uint32_t>(diff) > plan.distance.limit) return;
    ++counters.checked;
    if (LevenshteinBitsWithin(plan.distance, line, static_cast<uint32_t>(len))) {
      QueueFuzzyRecord(st, w.records, line, static_cast<size_t>(len));
      ++counters.dumped;
    }
  }
};

// Hands each line of BUF[FIRST..LAST] that the plain walk would examine to
// STEP: its first byte in the block and its length, one CR before the LF
// removed.
template <typename LineStep>
void WalkInPlace(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
                 WorkerState& w, WorkerCounters& counters, LineStep step) {
  if (first > last) return;
  const size_t limit = static_cast<size_t>(plan.settings.line_copy_limit);
  const unsigned char* p = buf + first;  // start of the current line
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  uint64_t lines = 0;
  // False, and the line not examined, once the run is to stop: this worker
  // or another one asked for it.
  auto line_ends_at = [&](const unsigned char* lf) {
    ++lines;
    size_t t = static_cast<size_t>(lf - p);
    const unsigned char* const line = p;
    p = lf + 1;
    if (t == 0 || t >= limit) return true;
    if (ScanStopRequested()) return false;
    if (line[t - 1] == kCR) --t;
    step(plan, w, line, static_cast<int32_t>(t), counters);
    return true;
  };
  EachLineFeed(p, end, line_ends_at);
  counters.total += lines;
}

// Lines passed over without a look, counted as the walk would have counted
// them: every LF in the total, the lines of 1 to limit - 1 bytes as checked.
inline void CountPassedOver(const ScanPlan& plan, const unsigned char* from,
                            const unsigned char* to, WorkerCounters& counters) {
  if (to <= from) return;
  const LineCounts n = CountLines(plan.lines, from, static_cast<uint32_t>(to - from));
  counters.total += n.lines;
  counters.checked += n.checked();
}

// Lines in a row whose hit left nothing to pass over before the walk in
// place takes the next stretch: there the literal is in most lines and the
// search only costs time.
constexpr int kDenseRun = 8;
// The stretch the walk in place then takes, up to the next LF.
constexpr size_t kDenseStretch = 16 * 1024;

// Every line a wildcard pattern matches holds its literal, so only the lines
// where the literal turns up go to the matcher; the lines between are
// counted and passed over.
void WalkWildcardsPrefiltered(const ScanPlan& plan, const unsigned char* buf, uint32_t first,
                              uint32_t last, WorkerState& w, WorkerCounters& counters) {
  if (first > last) return;
  const size_t limit = static_cast<size_t>(plan.settings.line_copy_limit);
  const unsigned char* p = buf + first;  // start of a line
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  const WildcardBitsStep step;
  int dense = 0;
  while (p < end) {
    if (dense >= kDenseRun) {
      dense = 0;
      const size_t left = static_cast<size_t>(end - p);
      const void* lf = left > kDenseStretch
                           ? std::memchr(p + kDenseStretch, kLF, left - kDenseStretch)
                           : nullptr;
      const unsigned char* const stop = lf ? static_cast<const unsigned char*>(lf) : end - 1;
      WalkInPlace(plan, buf, static_cast<uint32_t>(p - buf), static_cast<uint32_t>(stop - buf), w,
                  counters, step);
      if (ScanStopRequested()) return;
      p = stop + 1;
      continue;
    }
    const unsigned char* const hit =
        CaselessSearch(plan.literal, p, static_cast<uint32_t>(end - p));
    if (hit == nullptr) {
      CountPassedOver(plan, p, end, counters);
      return;
    }
    const void* before = memrchr(p, kLF, static_cast<size_t>(hit - p));
    const unsigned char* const line = before ? static_cast<const unsigned char*>(before) + 1 : p;
    dense = line == p ? dense + 1 : 0;
    CountPassedOver(plan, p, line, counters);
    const void* lf = std::memchr(hit, kLF, static_cast<size_t>(end - hit));
    if (lf == nullptr) return;  // bytes after the last LF are never examined
    const unsigned char* const at = static_cast<const unsigned char*>(lf);
    ++counters.total;
    p = at + 1;
    size_t t = static_cast<size_t>(at - line);
    if (t == 0 || t >= limit) continue;
    if (ScanStopRequested()) return;  // the run is to stop: this line is not examined
    if (line[t - 1] == kCR) --t;
    step(plan, w, line, static_cast<int32_t>(t), counters);
  }
}

}  // namespace

void WalkWildcards(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
                   WorkerState& worker, WorkerCounters& counters) {
  if (plan.has_literal)
    WalkWildcardsPrefiltered(plan, buf, first, last, worker, counters);
  else
    WalkInPlace(plan, buf, first, last, worker, counters, WildcardBitsStep{});
}

void WalkFuzzy(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               WorkerState& worker, WorkerCounters& counters) {
  WalkInPlace(plan, buf, first, last, worker, counters, DistanceBitsStep{});
}

}  // namespace brisalma
