// The exact regime's needle, prepared once per run.
//
// Tetrahop (match/tetrahop.h) builds its shift tables in every call; a run
// with many hits calls it once per hit, so the tables are built here once,
// from the pattern, together with the choice of how to search: a vector
// candidate filter on a rare byte pair (AVX2 or SSE2, whichever the CPU
// runs) or Tetrahop's own five strategies as the portable path.  Every path
// returns Tetrahop's result: the leftmost occurrence.
//
// Use: one TetrahopNeedle per run, prepared before the first block and only
// read afterwards, shared by all workers (about 67 KB: keep it in static or
// start-up storage, not on a worker's stack).  TetrahopSearch needs no
// scratch and allocates nothing.
#pragma once

#include <cstdint>

#include "match/pair_scan.h"
#include "match/tetrahop.h"

namespace brisalma {

// How TetrahopSearch searches.  kAuto picks the best the CPU runs; the
// others exist so that tests can pit each path against the rest.
enum class TetrahopPath : uint8_t { kAuto, kPortable, kSse2, kAvx2 };

struct TetrahopNeedle {
  uint32_t n;     // needle length, 2 to 126
  VectorIsa isa;  // kNone: Tetrahop's strategies over the tables below
  TetrahopTables tables;
  // The needle and the two positions of the vector filter.
  PairProbe probe;
};

// Fills *OUT from NEEDLE (N bytes).  Returns false, leaving *OUT unusable,
// when N is outside 2..126 or PATH names instructions this CPU cannot run.
bool TetrahopPrepare(const unsigned char* needle, uint32_t n, TetrahopNeedle* out,
                     TetrahopPath path = TetrahopPath::kAuto);

// The leftmost occurrence of the prepared needle in HAYSTACK (L bytes), or
// nullptr: the same as Tetrahop(haystack, needle, L, n).  Reads haystack
// bytes 0 to L - 1 only; any number of threads may search one needle.
const unsigned char* TetrahopSearch(const TetrahopNeedle& needle, const unsigned char* haystack,
                                    uint32_t L);

}  // namespace brisalma
