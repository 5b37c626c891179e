#include "scan/exact.h"

#include <cstring>

#include "match/tetrahop_needle.h"
#include "scan/printer.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';

}  // namespace

// The needle's tables were built once for the run, so one search per hit
// over the rest of the range costs nothing beyond the search itself.
void ScanExact(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
               uint32_t reach, WorkerState& w, WorkerCounters& counters) {
  const RunSettings& st = plan.settings;
  uint32_t pos = first;
  // A pattern that starts with an LF has a hit at the LF of an empty last
  // line, when the search may look past the range.
  while (pos <= last && pos < reach) {
    const unsigned char* hit = TetrahopSearch(plan.needle, buf + pos, reach - pos + 1);
    if (hit == nullptr || ScanStopRequested()) return;
    const uint32_t h = static_cast<uint32_t>(hit - buf);
    // A hit that starts after the range is the next range's.
    if (h > last) return;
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
    QueueTwoArgRecord(st, w.records, buf + s, len);
  }
}

}  // namespace brisalma
