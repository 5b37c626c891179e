// Counting the lines of a stretch the scanner passes over without looking at
// them one by one: when a prefilter shows that no line of a stretch can be a
// hit, the run's counters must still grow as if the per-line walk had seen
// every line.  The walk counts every LF in its total and hands over (checks)
// the lines of 1 to limit - 1 bytes before the LF, CR counted; so a stretch
// needs its LFs, its empty lines and its lines of limit bytes or more.
//
// It lives with the matchers, not in the scanner: like them it is a pure
// function of a byte range, knows lines but nothing of files, blocks or
// threads, and shares their vector filter's choice of instructions.
//
// Use: one LineCounter per run (or per line copy limit), prepared before the
// first block and only read afterwards, shared by all workers; no scratch,
// no allocation.
#pragma once

#include <cstdint>

#include "match/pair_scan.h"

namespace brisalma {

struct LineCounts {
  uint64_t lines = 0;       // LF bytes: the walk's total
  uint64_t empty = 0;       // lines of 0 bytes before their LF
  uint64_t long_lines = 0;  // lines of at least the limit's bytes before their LF
  // The lines the walk would hand to its line step.
  uint64_t checked() const { return lines - empty - long_lines; }
};

// How CountLines reads.  kAuto picks the best the CPU runs.
enum class LineCountPath : uint8_t { kAuto, kPortable, kSse2, kAvx2 };

struct LineCounter {
  uint32_t limit;  // the walk's line copy limit, at least 1
  VectorIsa isa;   // kNone: CountLinesPlain
};

// Fills *OUT for lines of LIMIT bytes or more to count as long.  Returns
// false when LIMIT is 0 or PATH names instructions this CPU cannot run.
bool LineCounterPrepare(uint32_t limit, LineCounter* out,
                        LineCountPath path = LineCountPath::kAuto);

// Counts the lines of STRETCH (LEN bytes), which begins at the start of a
// line: each LF ends one line, whose length is the number of bytes between
// the previous LF (or the stretch's start) and it.  Bytes after the last LF
// belong to no counted line.  Reads stretch bytes 0 to LEN - 1 only.
LineCounts CountLines(const LineCounter& counter, const unsigned char* stretch, uint32_t len);

// The same, one byte at a time: the reference of the tests.
LineCounts CountLinesPlain(const unsigned char* stretch, uint32_t len, uint32_t limit);

// Number of LF bytes in BEGIN .. END, of any length: what line numbers
// need.
uint64_t CountLineFeeds(const unsigned char* begin, const unsigned char* end);

}  // namespace brisalma
