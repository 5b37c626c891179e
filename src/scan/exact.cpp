#include "scan/exact.h"

#include <cstring>

#include "match/tetrahop_needle.h"
#include "scan/line_walks.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr unsigned char kCR = '\r';

}  // namespace

// The needle's tables were built once for the run, so one search per hit
// over the rest of the range costs nothing beyond the search itself.
void ScanExact(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               uint32_t reach, WorkerState& w, WorkerCounters& counters) {
  const RunSettings& st = plan.settings;
  const unsigned char* const end = buf + static_cast<size_t>(last) + 1;
  const unsigned char* const reach_end = buf + static_cast<size_t>(reach) + 1;
  // A pattern that starts with an LF has a hit at the LF of an empty last
  // line, when the search may look past the range.
  auto find = [&](const unsigned char* p) -> const unsigned char* {
    if (p >= reach_end - 1) return nullptr;
    const unsigned char* hit = TetrahopSearch(plan.needle, p, static_cast<uint32_t>(reach_end - p));
    // A hit that starts after the range is the next range's.
    if (hit == nullptr || ScanStopRequested() || hit >= end) return nullptr;
    return hit;
  };
  auto record = [&](const unsigned char* line, const unsigned char* lf) {
    // A hit in a final fragment without LF (serial scan only) is not an
    // xgram: bytes after the last LF are never reported, in any regime.
    if (lf == nullptr) return false;
    size_t len = static_cast<size_t>(lf - line);
    if (len >= kExactXgramLimit) return true;
    if (len > 0 && lf[-1] == kCR) --len;
    ++counters.dumped;
    QueueTwoArgRecord(st, w.records, line, len);
    return true;
  };
  if (first <= last) EachHitLine(buf + first, end, find, record);
}

}  // namespace brisalma
