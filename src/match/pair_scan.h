// The candidate filter under the vector searches: two needle positions whose
// bytes are rare in ordinary text are compared against 16 or 32 window starts
// at once, and only the windows that pass both are verified in full.  Used by
// the prepared exact needle and by the wildcard regime's literal search; the
// instruction set is chosen once, when the caller prepares its needle.
#pragma once

#include <cstdint>

namespace brisalma {

// The vector instructions a search runs on, narrowest first.  kNone is the
// portable path.
enum class VectorIsa : uint8_t { kNone, kSse2, kAvx2 };

// The widest instruction set this CPU (and its operating system) can run:
// what every prepare call takes for its automatic choice.  In the test
// build's capped programs (tests/isa), no wider than their cap.
VectorIsa BestVectorIsa();
// Whether ISA can run here, that is, is no wider than BestVectorIsa; kNone
// always can.
bool VectorIsaRuns(VectorIsa isa);

// A rank of how often a byte turns up in ordinary text and word lists (0 =
// hardly ever, 255 = most often).  Fixed, not measured from the input: the
// choice must not depend on what the run reads.
uint8_t ByteCommonness(unsigned char c);

// The two needle positions the filter compares, chosen by ByteCommonness
// (letters counted in both cases when FOLD): the rarest byte, then the rarest
// byte of another value, else of another position.  With N = 1 both are 0.
void ChooseRarePair(const unsigned char* needle, uint32_t n, bool fold, uint32_t* pos1,
                    uint32_t* pos2);

// A needle ready for PairScan.  With FOLD, NEEDLE holds no A-Z (the caller
// lowered them) and a window matches when it equals the needle after A-Z are
// lowered; without, byte for byte.
struct PairProbe {
  unsigned char needle[128];
  uint32_t n;  // 1 to 126
  uint32_t pos1, pos2;
  bool fold;
};

// Searches window starts 0, 1, 2, ... of HAYSTACK (L bytes) for as long as
// the vector loads stay inside the haystack.  Returns the leftmost window
// there that holds the needle; otherwise nullptr, with *RESUME the first
// window start not yet examined (every earlier one holds no needle).  Reads
// haystack bytes 0 to L - 1 only.  ISA must be kSse2 or kAvx2 and must run
// on this CPU.
const unsigned char* PairScan(VectorIsa isa, const PairProbe& probe, const unsigned char* haystack,
                              uint32_t L, uint32_t* resume);

}  // namespace brisalma
