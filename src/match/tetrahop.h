#pragma once

#include <cstdint>

namespace brisalma {

// Returns the leftmost occurrence of NEEDLE (N bytes, 2 to 126) in HAYSTACK
// (L bytes), or nullptr.  Byte for byte, case-sensitive, no notion of lines.
// Reads haystack bytes 0..L-1 and needle bytes 0..N-1 only; keeps nothing
// between calls, so any number of threads may call it at once.
const unsigned char* Tetrahop(const unsigned char* haystack, const unsigned char* needle,
                              uint32_t L, uint32_t n);

// Tetrahop's shift tables for one needle, each entry describing the needle's
// last occurrence: next_byte for the byte after a window, last_byte for a
// window's last byte (the needle's own last byte left out), pair for a
// window's last two bytes (a + 256 * b).  About 66 KB.
struct TetrahopTables {
  uint32_t next_byte[256];
  uint32_t last_byte[256];
  uint8_t pair[65536];
};

// Fills *OUT for NEEDLE (N bytes, 2 to 126); false for any other N.
bool TetrahopBuildTables(const unsigned char* needle, uint32_t n, TetrahopTables* out);

// Tetrahop with its tables built beforehand from the same NEEDLE and N: the
// same strategies and the same result, without the table work and the 66 KB
// frame of every call.
const unsigned char* TetrahopWithTables(const unsigned char* haystack, const unsigned char* needle,
                                        uint32_t L, uint32_t n, const TetrahopTables& tables);

// The strategy Tetrahop picks for a needle of N bytes in a haystack of L.
enum class TetrahopStrategy { kNone, kTwoByte, kThreeByte, kShortHaystack, kNextByte, kPair };
TetrahopStrategy TetrahopChoose(uint32_t L, uint32_t n);

}  // namespace brisalma
