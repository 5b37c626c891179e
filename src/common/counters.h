#pragma once

#include <cstdint>

namespace brisalma {

// One worker's counts (or the serial scan's), summed by the run report after
// the last pass.  Plain values: only their worker writes them during a pass.
struct WorkerCounters {
  uint64_t total = 0;    // xgrams met by the per-line walk (every LF)
  uint64_t checked = 0;  // xgrams handed to a matcher
  uint64_t dumped = 0;   // dump records written

  WorkerCounters& operator+=(const WorkerCounters& more) {
    total += more.total;
    checked += more.checked;
    dumped += more.dumped;
    return *this;
  }
};

}  // namespace brisalma
