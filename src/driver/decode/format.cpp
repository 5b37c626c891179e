#include "driver/decode/format.h"

#include <lzma.h>

#include <cstdint>
#include <cstring>

namespace brisalma {
namespace {

// Each check answers for its own format: kPlain when the bytes rule it out.
Verdict Gzip(const unsigned char* p, size_t n) {
  // ID1 ID2 CM=deflate FLG (its top three bits reserved) MTIME XFL OS.
  static const unsigned char kMagic[] = {0x1f, 0x8b, 0x08};
  const size_t m = n < 3 ? n : 3;
  if (std::memcmp(p, kMagic, m) != 0) return Verdict::kPlain;
  if (n < 4) return Verdict::kNeedMore;
  if ((p[3] & 0xe0) != 0) return Verdict::kPlain;
  return n < 10 ? Verdict::kNeedMore : Verdict::kCompressed;
}

Verdict Zstd(const unsigned char* p, size_t n) {
  static const unsigned char kFrame[] = {0x28, 0xb5, 0x2f, 0xfd};
  const size_t m = n < 4 ? n : 4;
  if (std::memcmp(p, kFrame, m) == 0) {
    if (n < 5) return Verdict::kNeedMore;
    // The frame header descriptor's bit 3 is reserved and must be 0.
    return (p[4] & 0x08) == 0 ? Verdict::kCompressed : Verdict::kPlain;
  }
  // A skippable frame: magic 0x184D2A5? little-endian, then its size.
  if (n >= 1 && (p[0] & 0xf0) != 0x50) return Verdict::kPlain;
  static const unsigned char kSkip[] = {0x2a, 0x4d, 0x18};
  const size_t k = n < 4 ? (n > 1 ? n - 1 : 0) : 3;
  if (std::memcmp(p + 1, kSkip, k) != 0) return Verdict::kPlain;
  return n < 8 ? Verdict::kNeedMore : Verdict::kCompressed;
}

Verdict Xz(const unsigned char* p, size_t n) {
  // Magic, two stream flag bytes (the first 0, the check type below 16),
  // and the CRC-32 of the flags.
  static const unsigned char kMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
  const size_t m = n < 6 ? n : 6;
  if (std::memcmp(p, kMagic, m) != 0) return Verdict::kPlain;
  if (n < 8) return Verdict::kNeedMore;
  if (p[6] != 0 || p[7] >= 16) return Verdict::kPlain;
  if (n < 12) return Verdict::kNeedMore;
  const uint32_t crc = lzma_crc32(p + 6, 2, 0);
  const uint32_t stored =
      uint32_t{p[8]} | uint32_t{p[9]} << 8 | uint32_t{p[10]} << 16 | uint32_t{p[11]} << 24;
  return crc == stored ? Verdict::kCompressed : Verdict::kPlain;
}

Verdict Bzip2(const unsigned char* p, size_t n) {
  // "BZh" and a block size digit are common text; the block magic (the
  // digits of pi) or the end-of-stream magic (of sqrt(pi)) must follow.
  static const unsigned char kHead[] = {'B', 'Z', 'h'};
  const size_t m = n < 3 ? n : 3;
  if (std::memcmp(p, kHead, m) != 0) return Verdict::kPlain;
  if (n < 4) return Verdict::kNeedMore;
  if (p[3] < '1' || p[3] > '9') return Verdict::kPlain;
  static const unsigned char kBlock[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const unsigned char kEnd[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  const size_t k = n - 4 < 6 ? n - 4 : 6;
  if (std::memcmp(p + 4, kBlock, k) != 0 && std::memcmp(p + 4, kEnd, k) != 0)
    return Verdict::kPlain;
  return n < 10 ? Verdict::kNeedMore : Verdict::kCompressed;
}

Verdict Lz4(const unsigned char* p, size_t n) {
  static const unsigned char kMagic[] = {0x04, 0x22, 0x4d, 0x18};
  const size_t m = n < 4 ? n : 4;
  if (std::memcmp(p, kMagic, m) != 0) return Verdict::kPlain;
  if (n < 6) return Verdict::kNeedMore;
  // FLG: version 01, bit 1 reserved; BD: bits 7 and 3-0 reserved, a block
  // size code of 4 to 7.
  const unsigned flg = p[4], bd = p[5];
  if ((flg >> 6) != 1 || (flg & 0x02) != 0) return Verdict::kPlain;
  if ((bd & 0x8f) != 0 || ((bd >> 4) & 7) < 4) return Verdict::kPlain;
  return n < 7 ? Verdict::kNeedMore : Verdict::kCompressed;
}

}  // namespace

Verdict Detect(const unsigned char* p, size_t n, bool eof, Format* format) {
  if (n == 0) return eof ? Verdict::kPlain : Verdict::kNeedMore;
  struct Check {
    Format format;
    Verdict (*check)(const unsigned char*, size_t);
  };
  static const Check kChecks[] = {{Format::kGzip, Gzip},
                                  {Format::kZstd, Zstd},
                                  {Format::kXz, Xz},
                                  {Format::kBzip2, Bzip2},
                                  {Format::kLz4, Lz4}};
  bool more = false;
  for (const Check& c : kChecks) {
    const Verdict v = c.check(p, n);
    if (v == Verdict::kCompressed) {
      *format = c.format;
      return v;
    }
    more = more || v == Verdict::kNeedMore;
  }
  *format = Format::kPlain;
  return more && !eof ? Verdict::kNeedMore : Verdict::kPlain;
}

const char* FormatName(Format f) {
  switch (f) {
    case Format::kGzip:
      return "gzip";
    case Format::kZstd:
      return "zstd";
    case Format::kXz:
      return "xz";
    case Format::kBzip2:
      return "bzip2";
    case Format::kLz4:
      return "lz4";
    case Format::kPlain:
      break;
  }
  return "plain";
}

}  // namespace brisalma
