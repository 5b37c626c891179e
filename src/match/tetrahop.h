#pragma once

#include <cstdint>

namespace brisalma {

// Returns the leftmost occurrence of NEEDLE (N bytes, 2 to 126) in HAYSTACK
// (L bytes), or nullptr.  Byte for byte, case-sensitive, no notion of lines.
// Reads haystack bytes 0..L-1 and needle bytes 0..N-1 only; keeps nothing
// between calls, so any number of threads may call it at once.
const unsigned char* Tetrahop(const unsigned char* haystack, const unsigned char* needle,
                              uint32_t L, uint32_t n);

// The strategy Tetrahop picks for a needle of N bytes in a haystack of L.
enum class TetrahopStrategy { kNone, kTwoByte, kThreeByte, kShortHaystack, kNextByte, kPair };
TetrahopStrategy TetrahopChoose(uint32_t L, uint32_t n);

}  // namespace brisalma
