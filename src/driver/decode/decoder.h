// One streaming decoder per format, each over its library, behind one
// interface: the caller hands it input and output room as they come, and it
// goes on across the format's own units (gzip members, zstd and lz4
// frames, xz and bzip2 streams) until the input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/decode/format.h"

namespace brisalma {

enum class DecodeStatus {
  kOk,     // went as far as input or output room allowed
  kEnd,    // the input ended (IN_END) at the end of a whole unit
  kError,  // damaged data, or input that ended inside a unit
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from *IN (*IN_LEN bytes) into *OUT (*OUT_LEN bytes of room),
  // moving both pointers past what was used and shrinking the counts.
  // IN_END: no input follows what is given.
  virtual DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                              size_t* out_len, bool in_end) = 0;
};

// A decoder of FORMAT (not kPlain).  THREADS is used by the formats whose
// library decodes on threads of its own (xz); 1 for the others.  Null when
// the library cannot make one (no memory).
std::unique_ptr<Decoder> MakeDecoder(Format format, int threads);

// Decodes the whole of IN (complete units only) and appends the bytes to
// *OUT; false when they do not decode to their end.  EXPECTED: what the
// units say they decode to, the room made at once (SIZE_MAX: not known).
bool DecodeWhole(Format format, const unsigned char* in, size_t len,
                 std::vector<unsigned char>* out, size_t expected = SIZE_MAX);

}  // namespace brisalma
