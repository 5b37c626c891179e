#include "scan/walk.h"

#include <cstring>

#include "match/caseless_search.h"
#include "match/levenshtein_bits.h"
#include "match/line_count.h"
#include "match/wildcard_bits.h"
#include "scan/line_walks.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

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
  uint64_t lines = 0;
  // False, and the line not examined, once the run is to stop: this worker
  // or another one asked for it.
  auto examine = [&](const unsigned char* line, size_t t, bool) {
    ++lines;
    if (t == 0 || t >= limit) return true;
    if (ScanStopRequested()) return false;
    if (line[t - 1] == kCR) --t;
    step(plan, w, line, static_cast<int32_t>(t), counters);
    return true;
  };
  EachLine(buf + first, buf + static_cast<size_t>(last) + 1, false, examine);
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

// Every line a wildcard pattern matches holds its literal, so only the lines
// where the literal turns up go to the matcher; the lines between are
// counted and passed over.
void WalkWildcardsPrefiltered(const ScanPlan& plan, const unsigned char* buf, uint32_t first,
                              uint32_t last, WorkerState& w, WorkerCounters& counters) {
  if (first > last) return;
  const size_t limit = static_cast<size_t>(plan.settings.line_copy_limit);
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  const WildcardBitsStep step;
  auto find = [&](const unsigned char* p) {
    return CaselessSearch(plan.literal, p, static_cast<uint32_t>(end - p));
  };
  auto pass_over = [&](const unsigned char* from, const unsigned char* to) {
    CountPassedOver(plan, from, to, counters);
  };
  auto examine = [&](const unsigned char* line, const unsigned char* lf) {
    if (lf == nullptr) return false;  // bytes after the last LF are never examined
    ++counters.total;
    size_t t = static_cast<size_t>(lf - line);
    if (t == 0 || t >= limit) return true;
    if (ScanStopRequested()) return false;  // the run is to stop: this line is not examined
    if (line[t - 1] == kCR) --t;
    step(plan, w, line, static_cast<int32_t>(t), counters);
    return true;
  };
  auto walk = [&](const unsigned char* from, const unsigned char* to) {
    WalkInPlace(plan, buf, static_cast<uint32_t>(from - buf), static_cast<uint32_t>(to - 1 - buf),
                w, counters, step);
    return !ScanStopRequested();
  };
  EachPrefilteredLine(buf + first, end, find, pass_over, examine, walk);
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
