// The request to stop scanning before the input's end, seen by every worker.
#pragma once

#include <atomic>

namespace brisalma {

// Why the run stops early; the first reason given stays.
enum class ScanStop : int {
  kNone = 0,
  kFuzzyTooLong = 1,  // a worker met the fuzzy regime's 127-byte xgram
  kInterrupted = 2,   // the driver was asked to stop (a signal)
  kDumpFailed = 3,    // the dump could not be written: no later record can be kept
};

// One value for the whole process, so that a signal handler can reach it.
// Workers load it relaxed at every xgram they hand over or examine: the stop
// only has to be seen soon, and a record is queued whole or not at all, so no
// ordering with the records is needed.  The pass's end orders every record
// before the driver's next step.
extern std::atomic<int> g_scan_stop;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

inline bool ScanStopRequested() { return g_scan_stop.load(std::memory_order_relaxed) != 0; }

inline ScanStop ScanStopReason() {
  return static_cast<ScanStop>(g_scan_stop.load(std::memory_order_relaxed));
}

// Asks every worker to stop at its next xgram, unless a stop was asked for
// already.  Async-signal-safe.
inline void RequestScanStop(ScanStop why) {
  int none = 0;
  g_scan_stop.compare_exchange_strong(none, static_cast<int>(why), std::memory_order_relaxed);
}

// The threads a stop must reach: one that waits in a write to a pipe that
// nobody reads hears of no flag, only of a signal sent to it.  A thread
// that may write records or console lines notes itself for as long as it
// lives (the team's members, the main thread); the note lasts until the
// returned slot is given back with ForgetStopReachable.
int NoteStopReachable();
void ForgetStopReachable(int slot);

// Sends SIG to every noted thread but the calling one, so that a write it
// waits in returns (EINTR, or the bytes it wrote so far) and the thread
// sees the stop.  Async-signal-safe.
void ReachNotedThreads(int sig);

// For tests that stop a scan and go on in the same process.
inline void ClearScanStop() { g_scan_stop.store(0, std::memory_order_relaxed); }

}  // namespace brisalma
