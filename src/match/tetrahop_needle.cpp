/*
 * Joins two searches behind one prepared needle: the vector filter runs first, and the
 * table-driven code finishes from the first window start it left unexamined.
 */
#include "match/tetrahop_needle.h"

#include <cstring>

#include "common/sizes.h"
#include "match/tetrahop.h"

namespace brisalma {

bool TetrahopPrepare(const unsigned char* needle, uint32_t n, TetrahopNeedle* out,
                     TetrahopPath path) {
  if (n < 2 || n > static_cast<uint32_t>(kPatternMax)) return false;
  VectorIsa isa = VectorIsa::kNone;
  switch (path) {
    case TetrahopPath::kAuto:
      isa = BestVectorIsa();
      break;
    case TetrahopPath::kPortable:
      break;
    case TetrahopPath::kSse2:
      isa = VectorIsa::kSse2;
      break;
    case TetrahopPath::kAvx2:
      isa = VectorIsa::kAvx2;
      break;
  }
  // Comes before any write to *out, so a refused call leaves it untouched; a forced path is
  // refused, not narrowed.
  if (!VectorIsaRuns(isa)) return false;

  TetrahopNeedle& t = *out;
  t.n = n;
  t.isa = isa;
  // Cannot fail here, since n already passed the same 2 to 126 check.
  TetrahopBuildTables(needle, n, &t.tables);
  std::memset(t.probe.needle, 0, sizeof t.probe.needle);
  std::memcpy(t.probe.needle, needle, n);
  t.probe.n = n;
  t.probe.fold = false;
  ChooseRarePair(needle, n, false, &t.probe.pos1, &t.probe.pos2);
  return true;
}

const unsigned char* TetrahopSearch(const TetrahopNeedle& needle, const unsigned char* haystack,
                                    uint32_t L) {
  uint32_t from = 0;
  if (needle.isa != VectorIsa::kNone) {
    // With SSE2, L = 100, n = 5 and the farther position 4, the last load round is at 80, so from
    // becomes 96 and the 4 bytes left hold no window.
    const unsigned char* hit = PairScan(needle.isa, needle.probe, haystack, L, &from);
    if (hit != nullptr) return hit;
  }
  // After the vector loop the rest is shorter than two vectors and a
  // needle: Tetrahop's table-free strategies take it.
  return TetrahopWithTables(haystack + from, needle.probe.needle, L - from, needle.n,
                            needle.tables);
}

}  // namespace brisalma
