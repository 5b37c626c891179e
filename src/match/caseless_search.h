// The wildcards regime's prefilter: the leftmost occurrence of a literal in
// raw line bytes, ASCII letters in either case.  Every line a wildcard
// pattern matches holds the pattern's literal (WildcardLiteral), so the
// lines before the first occurrence need no matcher at all.
//
// Use: one CaselessNeedle per run, prepared from the literal before the
// first block and only read afterwards, shared by all workers; no scratch,
// no allocation.  CaselessSearchPlain is the plain reference the tests hold
// the vector search to.
//
// In a walk over a stretch that starts at a line start: search the rest of
// the stretch; the line holding a hit begins after the last LF before it,
// so the lines before that one can be passed over and counted with
// CountLines (match/line_count.h), the line itself goes to the matcher, and
// the search goes on after its LF.  With no hit, every line up to the
// stretch's last LF is passed over.  A literal holding an LF is in no line
// at all: such a pattern matches nothing.
#pragma once

#include <cstdint>

#include "match/pair_scan.h"

namespace brisalma {

// How CaselessSearch searches.  kAuto picks the best the CPU runs.
enum class CaselessPath : uint8_t { kAuto, kPortable, kSse2, kAvx2 };

struct CaselessNeedle {
  PairProbe probe;  // the literal with A-Z lowered, and the filter positions
  VectorIsa isa;    // kNone: the plain search
};

// Fills *OUT from LITERAL (N bytes, 1 to 126; any case).  Returns false when
// N is outside 1..126 or PATH names instructions this CPU cannot run.
bool CaselessPrepare(const unsigned char* literal, uint32_t n, CaselessNeedle* out,
                     CaselessPath path = CaselessPath::kAuto);

// The leftmost offset of HAYSTACK (L bytes) where the literal stands, each
// byte equal to it after A-Z are lowered on both sides (0x80-0xFF, NUL and
// all other bytes compare unchanged), or nullptr.  Reads haystack bytes 0 to
// L - 1 only.
const unsigned char* CaselessSearch(const CaselessNeedle& needle, const unsigned char* haystack,
                                    uint32_t L);

// The same, byte by byte, for LITERAL (N bytes, A-Z already lowered).
const unsigned char* CaselessSearchPlain(const unsigned char* haystack, uint32_t L,
                                         const unsigned char* literal, uint32_t n);

}  // namespace brisalma
