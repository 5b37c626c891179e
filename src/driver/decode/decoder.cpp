#include "driver/decode/decoder.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <new>

namespace brisalma {
namespace {

// The length of the gzip header at P, or 0 while it is not all in the N
// bytes there.
size_t GzipHeaderLength(const unsigned char* p, size_t n) {
  if (n < 10) return 0;
  const unsigned flags = p[3];
  size_t at = 10;
  if (flags & 0x04) {  // FEXTRA
    if (n < at + 2) return 0;
    at += 2 + (size_t{p[at]} | size_t{p[at + 1]} << 8);
  }
  for (unsigned zero_ended : {0x08u, 0x10u}) {  // FNAME, FCOMMENT
    if ((flags & zero_ended) == 0) continue;
    if (at >= n) return 0;
    const void* nul = std::memchr(p + at, 0, n - at);
    if (nul == nullptr) return 0;
    at = static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) + 1;
  }
  if (flags & 0x02) at += 2;  // FHCRC
  return at <= n ? at : 0;
}

// Members one after another; between two of them only another gzip header
// may follow (gzip -dc also stops at trailing zeros; we refuse anything).
class GzipDecoder final : public Decoder {
 public:
  DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                      size_t* out_len, bool in_end) override {
    for (;;) {
      if (between_) {
        if (*in_len == 0) return in_end ? DecodeStatus::kEnd : DecodeStatus::kOk;
        // ISA-L parses the header itself, but not one that comes in parts
        // (a BGZF extra field cut between two reads is taken for damage):
        // it gets each header whole.
        if (GzipHeaderLength(*in, *in_len) == 0)
          return in_end ? DecodeStatus::kError : DecodeStatus::kOk;
        Start();
      }
      s_.next_in = const_cast<unsigned char*>(*in);
      s_.avail_in = static_cast<uint32_t>(*in_len > UINT32_MAX ? UINT32_MAX : *in_len);
      const size_t given = s_.avail_in;
      s_.next_out = *out;
      s_.avail_out = static_cast<uint32_t>(*out_len > UINT32_MAX ? UINT32_MAX : *out_len);
      const size_t room = s_.avail_out;
      const int r = isal_inflate(&s_);
      const size_t used = given - s_.avail_in, made = room - s_.avail_out;
      *in += used;
      *in_len -= used;
      *out += made;
      *out_len -= made;
      if (r < 0) return DecodeStatus::kError;
      if (s_.block_state == ISAL_BLOCK_FINISH) {
        between_ = true;
        continue;
      }
      if (used == 0 && made == 0) {
        // Nothing moved: more input is needed, or room, or it is cut short.
        if (in_end && *out_len > 0 && *in_len == 0) return DecodeStatus::kError;
        return DecodeStatus::kOk;
      }
      if (*out_len == 0 || *in_len == 0) return DecodeStatus::kOk;
    }
  }

 private:
  void Start() {
    isal_inflate_init(&s_);
    s_.crc_flag = ISAL_GZIP;
    between_ = false;
  }
  inflate_state s_;
  bool between_ = true;  // at the start of a member
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  bool ok() const { return d_ != nullptr; }
  DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                      size_t* out_len, bool in_end) override {
    ZSTD_inBuffer ib{*in, *in_len, 0};
    ZSTD_outBuffer ob{*out, *out_len, 0};
    const size_t r = ZSTD_decompressStream(d_, &ob, &ib);
    *in += ib.pos;
    *in_len -= ib.pos;
    *out += ob.pos;
    *out_len -= ob.pos;
    if (ZSTD_isError(r)) return DecodeStatus::kError;
    // 0: a frame is decoded and flushed whole.
    if (ib.pos != 0 || ob.pos != 0) between_ = r == 0;
    if (in_end && *in_len == 0) {
      if (between_) return DecodeStatus::kEnd;
      if (ib.pos == 0 && ob.pos == 0 && *out_len > 0) return DecodeStatus::kError;
    }
    return DecodeStatus::kOk;
  }

 private:
  ZSTD_DStream* d_;
  bool between_ = true;
};

class XzDecoder final : public Decoder {
 public:
  explicit XzDecoder(int threads) {
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = threads < 1 ? 1 : static_cast<uint32_t>(threads);
    // The threaded decoder falls back to one thread past this, and never
    // stops for memory.
    mt.memlimit_threading = uint64_t{1} << 30;
    mt.memlimit_stop = UINT64_MAX;
    ok_ = lzma_stream_decoder_mt(&s_, &mt) == LZMA_OK;
  }
  ~XzDecoder() override { lzma_end(&s_); }
  bool ok() const { return ok_; }
  DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                      size_t* out_len, bool in_end) override {
    s_.next_in = *in;
    s_.avail_in = *in_len;
    s_.next_out = *out;
    s_.avail_out = *out_len;
    const lzma_ret r = lzma_code(&s_, in_end ? LZMA_FINISH : LZMA_RUN);
    *in_len -= static_cast<size_t>(s_.next_in - *in);
    *in = s_.next_in;
    *out_len -= static_cast<size_t>(s_.next_out - *out);
    *out = s_.next_out;
    if (r == LZMA_STREAM_END) return DecodeStatus::kEnd;
    if (r == LZMA_OK) return DecodeStatus::kOk;
    // LZMA_BUF_ERROR with LZMA_FINISH: the input was cut short.
    return DecodeStatus::kError;
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

// Streams one after another (pbzip2 writes many); within one, the library
// goes from block to block.
class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() { ok_ = Start(); }
  ~Bzip2Decoder() override {
    if (open_) BZ2_bzDecompressEnd(&s_);
  }
  bool ok() const { return ok_; }
  DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                      size_t* out_len, bool in_end) override {
    for (;;) {
      if (!open_) {
        if (*in_len == 0) return in_end ? DecodeStatus::kEnd : DecodeStatus::kOk;
        if (!Start()) return DecodeStatus::kError;
      }
      s_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(*in));
      s_.avail_in = static_cast<unsigned>(*in_len > UINT32_MAX ? UINT32_MAX : *in_len);
      const size_t given = s_.avail_in;
      s_.next_out = reinterpret_cast<char*>(*out);
      s_.avail_out = static_cast<unsigned>(*out_len > UINT32_MAX ? UINT32_MAX : *out_len);
      const size_t room = s_.avail_out;
      const int r = BZ2_bzDecompress(&s_);
      const size_t used = given - s_.avail_in, made = room - s_.avail_out;
      *in += used;
      *in_len -= used;
      *out += made;
      *out_len -= made;
      if (r == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&s_);
        open_ = false;
        continue;
      }
      if (r != BZ_OK) return DecodeStatus::kError;
      if (used == 0 && made == 0) {
        if (in_end && *out_len > 0 && *in_len == 0) return DecodeStatus::kError;
        return DecodeStatus::kOk;
      }
      if (*out_len == 0 || *in_len == 0) return DecodeStatus::kOk;
    }
  }

 private:
  bool Start() {
    std::memset(&s_, 0, sizeof s_);
    open_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    return open_;
  }
  bz_stream s_;
  bool open_ = false;
  bool ok_ = false;
};

class Lz4Decoder final : public Decoder {
 public:
  Lz4Decoder() { ok_ = !LZ4F_isError(LZ4F_createDecompressionContext(&d_, LZ4F_VERSION)); }
  ~Lz4Decoder() override {
    if (ok_) LZ4F_freeDecompressionContext(d_);
  }
  bool ok() const { return ok_; }
  DecodeStatus Decode(const unsigned char** in, size_t* in_len, unsigned char** out,
                      size_t* out_len, bool in_end) override {
    size_t used = *in_len, made = *out_len;
    const size_t r = LZ4F_decompress(d_, *out, &made, *in, &used, nullptr);
    *in += used;
    *in_len -= used;
    *out += made;
    *out_len -= made;
    if (LZ4F_isError(r)) return DecodeStatus::kError;
    // 0: a frame is decoded and flushed whole.
    if (used != 0 || made != 0) between_ = r == 0;
    if (in_end && *in_len == 0) {
      if (between_) return DecodeStatus::kEnd;
      if (used == 0 && made == 0 && *out_len > 0) return DecodeStatus::kError;
    }
    return DecodeStatus::kOk;
  }

 private:
  LZ4F_dctx* d_ = nullptr;
  bool ok_ = false;
  bool between_ = true;
};

template <typename D, typename... Args>
std::unique_ptr<Decoder> Made(Args... args) {
  std::unique_ptr<D> d(new (std::nothrow) D(args...));
  if (d == nullptr || !d->ok()) return nullptr;
  return std::unique_ptr<Decoder>(d.release());
}

}  // namespace

std::unique_ptr<Decoder> MakeDecoder(Format format, int threads) {
  switch (format) {
    case Format::kGzip:
      return std::unique_ptr<Decoder>(new (std::nothrow) GzipDecoder);
    case Format::kZstd:
      return Made<ZstdDecoder>();
    case Format::kXz:
      return Made<XzDecoder>(threads);
    case Format::kBzip2:
      return Made<Bzip2Decoder>();
    case Format::kLz4:
      return Made<Lz4Decoder>();
    case Format::kPlain:
      break;
  }
  return nullptr;
}

bool DecodeWhole(Format format, const unsigned char* in, size_t len,
                 std::vector<unsigned char>* out, size_t expected) {
  size_t done = out->size();
  if (format == Format::kZstd && expected != SIZE_MAX) {
    // Frames that say their size decode in one call, straight into place:
    // no window of the stream decoder's, no copy out of it.
    out->resize(done + expected);
    const size_t n = ZSTD_decompress(out->data() + done, expected, in, len);
    return !ZSTD_isError(n) && n == expected;
  }
  const std::unique_ptr<Decoder> d = MakeDecoder(format, 1);
  if (d == nullptr) return false;
  // A size that is not known is guessed (text shrinks by 3 to 5) and grown
  // by half as often as needed; a known one is made at once, a byte more
  // so that the decoder sees room to tell a unit that lies about its size.
  size_t room = expected != SIZE_MAX ? expected + 1 : 4 * len + 65536;
  for (;;) {
    if (out->size() - done < 1 || out->size() < done + room) out->resize(done + room);
    unsigned char* o = out->data() + done;
    size_t left = out->size() - done;
    const DecodeStatus s = d->Decode(&in, &len, &o, &left, true);
    done = static_cast<size_t>(o - out->data());
    if (s == DecodeStatus::kError) return false;
    if (s == DecodeStatus::kEnd) break;
    if (left == 0) room = (out->size() - done) + out->size() / 2 + 65536;
  }
  out->resize(done);
  return true;
}

}  // namespace brisalma
