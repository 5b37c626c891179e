// Where a format's independent units end, found without decoding them, so
// that several threads can decode units of one input at once: BGZF blocks
// (each gzip member says its own length in its BC extra field) and zstd
// frames (their headers and block headers give the frame's length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/decode/format.h"

namespace brisalma {

// The bytes that P (AVAIL of them) begins with, read as units of FORMAT:
enum class UnitScan {
  kWhole,     // *LEN: the length of the first unit, all of it within AVAIL;
              // *DECODED: what it says it decodes to (SIZE_MAX: it does not)
  kNeedMore,  // the first unit runs past AVAIL
  kNone,      // not a unit that ends by its headers (a gzip member not BGZF)
};
UnitScan FirstUnit(Format format, const unsigned char* p, size_t avail, size_t* len,
                   size_t* decoded);

// Whether FORMAT can have units found this way at all.
inline bool HasUnits(Format f) { return f == Format::kGzip || f == Format::kZstd; }

}  // namespace brisalma
