#include "driver/decode/units.h"

#include <zstd.h>

#include <cstdint>

namespace brisalma {
namespace {

// A BGZF block: a gzip member with FEXTRA whose extra field holds the
// subfield 'B' 'C' of length 2, the member's size less one.
UnitScan Bgzf(const unsigned char* p, size_t avail, size_t* len, size_t* decoded) {
  if (avail < 12) return UnitScan::kNeedMore;
  if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (p[3] & 0x04) == 0) return UnitScan::kNone;
  const size_t xlen = size_t{p[10]} | size_t{p[11]} << 8;
  if (avail < 12 + xlen) return UnitScan::kNeedMore;
  for (size_t at = 12; at + 4 <= 12 + xlen;) {
    const size_t slen = size_t{p[at + 2]} | size_t{p[at + 3]} << 8;
    if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2 && at + 6 <= 12 + xlen) {
      const size_t bsize = (size_t{p[at + 4]} | size_t{p[at + 5]} << 8) + 1;
      // The header, at least an empty deflate block, and the trailer.
      if (bsize < 12 + xlen + 8 + 2) return UnitScan::kNone;
      if (avail < bsize) return UnitScan::kNeedMore;
      *len = bsize;
      // ISIZE, the member's last four bytes.
      const unsigned char* isize = p + bsize - 4;
      *decoded = size_t{isize[0]} | size_t{isize[1]} << 8 | size_t{isize[2]} << 16 |
                 size_t{isize[3]} << 24;
      return UnitScan::kWhole;
    }
    at += 4 + slen;
  }
  return UnitScan::kNone;
}

UnitScan Zstd(const unsigned char* p, size_t avail, size_t* len, size_t* decoded) {
  const size_t n = ZSTD_findFrameCompressedSize(p, avail);
  if (!ZSTD_isError(n)) {
    *len = n;
    const unsigned long long content = ZSTD_getFrameContentSize(p, n);
    *decoded = content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR
                   ? SIZE_MAX
                   : static_cast<size_t>(content);
    return UnitScan::kWhole;
  }
  // An error means the frame is not all there, or is damaged: the decoder
  // that gets it will tell which.  Without its header it is not yet known.
  return UnitScan::kNeedMore;
}

}  // namespace

UnitScan FirstUnit(Format format, const unsigned char* p, size_t avail, size_t* len,
                   size_t* decoded) {
  switch (format) {
    case Format::kGzip:
      return Bgzf(p, avail, len, decoded);
    case Format::kZstd:
      return Zstd(p, avail, len, decoded);
    default:
      return UnitScan::kNone;
  }
}

}  // namespace brisalma
