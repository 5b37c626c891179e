// The decoders and the decoded source against the plain bytes: every
// format, serial and on several threads, over units much smaller than the
// source's reads and reads much smaller than the units; damaged and cut
// inputs; a first header that only looks like one.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/decode/decoder.h"
#include "driver/decode/format.h"
#include "driver/decode/source.h"
#include "driver/decode/units.h"

namespace brisalma {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lines of words, some long, some empty, as a word list or a text has them.
std::string Text(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string t;
  while (t.size() < size) {
    const int words = static_cast<int>(rng() % 12);
    for (int w = 0; w < words; ++w) {
      const int len = 1 + static_cast<int>(rng() % 9);
      for (int k = 0; k < len; ++k) t += static_cast<char>('a' + rng() % 26);
      t += ' ';
    }
    t += '\n';
  }
  t.resize(size);
  return t;
}

// The chunk lengths a test cuts its text into: many tiny ones and a few
// larger, from a seed.
std::vector<size_t> Cuts(size_t total, uint32_t seed, size_t most) {
  std::mt19937 rng(seed);
  std::vector<size_t> cuts;
  size_t done = 0;
  while (done < total) {
    size_t n = rng() % 8 == 0 ? rng() % most : rng() % 200;
    if (n == 0) n = 1;
    if (n > total - done) n = total - done;
    cuts.push_back(n);
    done += n;
  }
  return cuts;
}

void PutLE(Bytes* b, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// ---- Fixtures made with the libraries; each knows how many units it has ----

struct Fixture {
  Format format;
  Bytes bytes;
  size_t units;
};

// One BGZF block as bgzip writes it: a gzip member whose extra field's BC
// subfield holds the member's length less one.
void AppendBgzfBlock(Bytes* out, const unsigned char* p, size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes deflated(deflateBound(&z, n) + 16);
  z.next_in = const_cast<unsigned char*>(p);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = deflated.data();
  z.avail_out = static_cast<uInt>(deflated.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  const size_t bsize = 18 + deflated.size() + 8;
  const unsigned char head[] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};
  out->insert(out->end(), head, head + sizeof head);
  PutLE(out, bsize - 1, 2);
  out->insert(out->end(), deflated.begin(), deflated.end());
  PutLE(out, crc32(0, p, static_cast<uInt>(n)), 4);
  PutLE(out, n, 4);
}

Fixture Bgzf(const std::string& text, uint32_t seed) {
  Fixture f{Format::kGzip, {}, 0};
  size_t at = 0;
  for (size_t n : Cuts(text.size(), seed, 70000)) {
    AppendBgzfBlock(&f.bytes, reinterpret_cast<const unsigned char*>(text.data()) + at, n);
    at += n;
    ++f.units;
  }
  AppendBgzfBlock(&f.bytes, nullptr, 0);  // the end-of-file block
  ++f.units;
  return f;
}

// Gzip members without the BC field: one decoder reads them in turn.
Fixture GzipMembers(const std::string& text, int members) {
  Fixture f{Format::kGzip, {}, static_cast<size_t>(members)};
  const size_t step = text.size() / members + 1;
  for (size_t at = 0; at < text.size(); at += step) {
    const size_t n = std::min(step, text.size() - at);
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, n) + 64);
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())) + at;
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    f.bytes.insert(f.bytes.end(), out.begin(), out.end());
  }
  return f;
}

// zstd frames with their checksums, a skippable frame between some.
Fixture ZstdFrames(const std::string& text, uint32_t seed, size_t most) {
  Fixture f{Format::kZstd, {}, 0};
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  size_t at = 0;
  int k = 0;
  for (size_t n : Cuts(text.size(), seed, most)) {
    if (++k % 5 == 0) {
      PutLE(&f.bytes, 0x184D2A53, 4);
      PutLE(&f.bytes, 3, 4);
      f.bytes.insert(f.bytes.end(), {'x', 'y', 'z'});
      ++f.units;
    }
    Bytes out(ZSTD_compressBound(n));
    const size_t m = ZSTD_compress2(c, out.data(), out.size(), text.data() + at, n);
    EXPECT_FALSE(ZSTD_isError(m));
    f.bytes.insert(f.bytes.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(m));
    at += n;
    ++f.units;
  }
  ZSTD_freeCCtx(c);
  return f;
}

// xz of several blocks, as xz -T writes it.
Fixture XzBlocks(const std::string& text, uint64_t block_size) {
  Fixture f{Format::kXz, {}, 0};
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_mt mt{};
  mt.threads = 2;
  mt.block_size = block_size;
  mt.preset = 0;
  mt.check = LZMA_CHECK_CRC64;
  EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
  f.bytes.resize(text.size() + text.size() / 2 + 65536);
  s.next_in = reinterpret_cast<const uint8_t*>(text.data());
  s.avail_in = text.size();
  s.next_out = f.bytes.data();
  s.avail_out = f.bytes.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  f.bytes.resize(s.total_out);
  lzma_end(&s);
  // The index at the end says how many blocks there are.
  lzma_stream_flags footer;
  EXPECT_EQ(lzma_stream_footer_decode(&footer, f.bytes.data() + f.bytes.size() - 12), LZMA_OK);
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t pos = 0;
  const size_t index_at = f.bytes.size() - 12 - footer.backward_size;
  EXPECT_EQ(lzma_index_buffer_decode(&index, &memlimit, nullptr, f.bytes.data() + index_at, &pos,
                                     footer.backward_size),
            LZMA_OK);
  f.units = lzma_index_block_count(index);
  lzma_index_end(index, nullptr);
  return f;
}

// bzip2 with 100k blocks; a second stream after the first, as pbzip2 writes.
Fixture Bzip2Streams(const std::string& text) {
  Fixture f{Format::kBzip2, {}, 0};
  const size_t half = text.size() / 2;
  for (size_t at : {size_t{0}, half}) {
    const size_t n = at == 0 ? half : text.size() - half;
    Bytes out(n + n / 50 + 1024);
    unsigned len = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                       const_cast<char*>(text.data()) + at,
                                       static_cast<unsigned>(n), 1, 0, 0),
              BZ_OK);
    f.bytes.insert(f.bytes.end(), out.begin(), out.begin() + len);
    ++f.units;
  }
  return f;
}

// lz4 frames with content checksums, as lz4 writes them.
Fixture Lz4Frames(const std::string& text, uint32_t seed) {
  Fixture f{Format::kLz4, {}, 0};
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  size_t at = 0;
  for (size_t n : Cuts(text.size(), seed, 200000)) {
    Bytes out(LZ4F_compressFrameBound(n, &prefs));
    const size_t m = LZ4F_compressFrame(out.data(), out.size(), text.data() + at, n, &prefs);
    EXPECT_FALSE(LZ4F_isError(m));
    f.bytes.insert(f.bytes.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(m));
    at += n;
    ++f.units;
  }
  return f;
}

// Counts the units FirstUnit finds, as the parallel decoder cuts them.
size_t UnitsFound(const Fixture& f) {
  size_t at = 0, units = 0, len = 0, decoded = 0;
  while (at < f.bytes.size() && FirstUnit(f.format, f.bytes.data() + at, f.bytes.size() - at, &len,
                                          &decoded) == UnitScan::kWhole) {
    at += len;
    ++units;
  }
  return at == f.bytes.size() ? units : 0;
}

struct Read {
  std::string bytes;
  ssize_t last = 0;  // ReadSome's last result: 0 at the end, -1 on a failure
  std::string failure;
};

Read ReadAll(const Bytes& in, Format format, int threads, size_t read_size, size_t ask) {
  SourceSettings s;
  s.threads = threads;
  const std::unique_ptr<ByteSource> src =
      OpenMemoryDecoder(in.data(), in.size(), format, s, read_size);
  Read r;
  std::vector<unsigned char> buf(ask);
  for (;;) {
    r.last = src->ReadSome(buf.data(), buf.size());
    if (r.last <= 0) break;
    r.bytes.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(r.last));
  }
  if (r.last < 0) r.failure = src->Failure();
  // The end, or the failure, stays what it was.
  EXPECT_EQ(src->ReadSome(buf.data(), buf.size()), r.last < 0 ? -1 : 0);
  return r;
}

struct Made {
  const char* name;
  Fixture f;
};

std::vector<Made> AllFixtures(const std::string& text) {
  return {{"bgzf-tiny-blocks", Bgzf(text, 1)},
          {"gzip-3-members", GzipMembers(text, 3)},
          {"zstd-tiny-frames", ZstdFrames(text, 2, 5000)},
          {"zstd-large-frames", ZstdFrames(text, 3, 150000)},
          {"xz-blocks", XzBlocks(text, 20000)},
          {"bzip2-2-streams", Bzip2Streams(text)},
          {"lz4-frames", Lz4Frames(text, 4)}};
}

TEST(Decode, FixturesHoldWhatTheirNamesSay) {
  const std::string text = Text(300000, 7);
  for (const Made& m : AllFixtures(text)) {
    SCOPED_TRACE(m.name);
    Format detected = Format::kPlain;
    ASSERT_EQ(Detect(m.f.bytes.data(), m.f.bytes.size(), true, &detected), Verdict::kCompressed);
    EXPECT_EQ(detected, m.f.format);
    EXPECT_GT(m.f.units, 1u);
    if (std::string(m.name).rfind("bgzf", 0) == 0 || m.f.format == Format::kZstd)
      EXPECT_EQ(UnitsFound(m.f), m.f.units);
    if (std::string(m.name).rfind("gzip", 0) == 0) EXPECT_EQ(UnitsFound(m.f), 0u);  // not BGZF
    std::vector<unsigned char> out;
    ASSERT_TRUE(DecodeWhole(m.f.format, m.f.bytes.data(), m.f.bytes.size(), &out));
    EXPECT_TRUE(std::string(out.begin(), out.end()) == text);
  }
}

// The parallel decoder against the serial one and the plain text: units of
// a few bytes to tens of kilobytes, read in steps from one byte to more
// than a job, taken by the caller in steps from one byte to a block.
TEST(Decode, EveryWayOfReadingGivesThePlainBytes) {
  const std::string text = Text(300000, 11);
  for (const Made& m : AllFixtures(text)) {
    for (int threads : {1, 2, 5}) {
      for (size_t read_size : {size_t{3}, size_t{61}, size_t{4096}, size_t{1} << 20}) {
        for (size_t ask : {size_t{7}, size_t{65536}, size_t{7340032}}) {
          // Tiny reads and tiny asks at once: slow, and no new layout.
          if (read_size < 100 && ask < 100) continue;
          SCOPED_TRACE(std::string(m.name) + " threads " + std::to_string(threads) + " reads " +
                       std::to_string(read_size) + " asks " + std::to_string(ask));
          const Read r = ReadAll(m.f.bytes, m.f.format, threads, read_size, ask);
          EXPECT_EQ(r.last, 0) << r.failure;
          EXPECT_TRUE(r.bytes == text) << r.bytes.size() << " bytes of " << text.size();
        }
      }
    }
  }
}

// A damaged or cut input: the bytes before the damage, then the failure,
// never a clean end.  Cut or followed by garbage, what it gives is a prefix
// of the plain text.  A flipped byte is found by the unit's check at the
// unit's end, after a streaming decoder gave what the unit decoded to, as
// gzip -dc does; units decoded whole on the threads give nothing of theirs
// before their check, so then too only plain bytes come out.
TEST(Decode, DamageEndsWithAFailureAfterAPrefixOfThePlainBytes) {
  const std::string text = Text(300000, 13);
  for (const Made& m : AllFixtures(text)) {
    const size_t n = m.f.bytes.size();
    struct Damage {
      const char* name;
      Bytes bytes;
    };
    Bytes flipped = m.f.bytes;
    flipped[n / 2] ^= 0x55;
    Bytes garbage = m.f.bytes;
    for (unsigned char c : std::string("trailing garbage\n")) garbage.push_back(c);
    const Damage damages[] = {{"cut in half", Bytes(m.f.bytes.begin(), m.f.bytes.begin() + n / 2)},
                              {"cut by one byte", Bytes(m.f.bytes.begin(), m.f.bytes.end() - 1)},
                              {"a byte flipped", flipped},
                              {"garbage after the end", garbage}};
    const bool whole_units = UnitsFound(m.f) > 0;
    for (const Damage& d : damages) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(m.name) + ", " + d.name + ", threads " + std::to_string(threads));
        const Read r = ReadAll(d.bytes, m.f.format, threads, 4096, 65536);
        EXPECT_EQ(r.last, -1);
        EXPECT_LE(r.bytes.size(), text.size());
        if (&d != &damages[2] || (whole_units && threads > 1))
          EXPECT_TRUE(text.compare(0, r.bytes.size(), r.bytes) == 0);
        EXPECT_NE(r.failure.find(std::string(FormatName(m.f.format)) +
                                 " data damaged or cut short at byte "),
                  std::string::npos)
            << r.failure;
        const uint64_t at = std::stoull(r.failure.substr(r.failure.rfind(' ') + 1));
        EXPECT_LE(at, d.bytes.size());
      }
    }
  }
}

// Closing a source while its threads are ahead of the caller (decoded
// chunks waiting, jobs in flight) neither hangs nor races.
TEST(Decode, ClosedEarlyWhileDecodingAhead) {
  const std::string text = Text(4000000, 17);
  const Fixture fixtures[] = {Bgzf(text, 5), ZstdFrames(text, 6, 30000), GzipMembers(text, 2)};
  for (const Fixture& f : fixtures) {
    for (int threads : {1, 4}) {
      SourceSettings s;
      s.threads = threads;
      const std::unique_ptr<ByteSource> src =
          OpenMemoryDecoder(f.bytes.data(), f.bytes.size(), f.format, s, 4096);
      unsigned char buf[100];
      ASSERT_EQ(src->ReadSome(buf, sizeof buf), 100);
      EXPECT_EQ(std::string(buf, buf + 100), text.substr(0, 100));
    }
  }
}

// The first bytes: each format's real header is known, and text that
// begins as a magic does (BZh9, a lone 0x1f 0x8b) stays plain.
TEST(Decode, DetectionNeedsAWholeValidFirstHeader) {
  const std::string text = Text(5000, 19);
  struct Case {
    const char* name;
    Bytes bytes;
    bool eof;
    Verdict verdict;
    Format format;
  };
  const Fixture zstd = ZstdFrames(text, 1, 1000), xz = XzBlocks(text, 1000),
                bz = Bzip2Streams(text), lz4 = Lz4Frames(text, 1), gz = GzipMembers(text, 1);
  Bytes skippable;
  PutLE(&skippable, 0x184D2A5F, 4);
  PutLE(&skippable, 0, 4);
  Bytes xz_bad_crc = xz.bytes;
  xz_bad_crc[9] ^= 1;
  Bytes gz_reserved = gz.bytes;
  gz_reserved[3] |= 0x80;
  Bytes lz4_version = lz4.bytes;
  lz4_version[4] &= 0x3f;
  const Case cases[] = {
      {"gzip", gz.bytes, true, Verdict::kCompressed, Format::kGzip},
      {"zstd", zstd.bytes, true, Verdict::kCompressed, Format::kZstd},
      {"zstd skippable frame", skippable, true, Verdict::kCompressed, Format::kZstd},
      {"xz", xz.bytes, true, Verdict::kCompressed, Format::kXz},
      {"bzip2", bz.bytes, true, Verdict::kCompressed, Format::kBzip2},
      {"lz4", lz4.bytes, true, Verdict::kCompressed, Format::kLz4},
      {"BZh9 text", Of("BZh9 is how a bzip2 file starts\n"), true, Verdict::kPlain, Format::kPlain},
      {"BZh1 alone", Of("BZh1"), true, Verdict::kPlain, Format::kPlain},
      {"BZh1 alone, more to come", Of("BZh1"), false, Verdict::kNeedMore, Format::kPlain},
      {"bzip2 block magic, bad digit", Of("BZh0\x31\x41\x59\x26\x53\x59"), true, Verdict::kPlain,
       Format::kPlain},
      {"gzip magic then text", Of("\x1f\x8bhello"), true, Verdict::kPlain, Format::kPlain},
      {"gzip reserved flag", gz_reserved, true, Verdict::kPlain, Format::kPlain},
      {"gzip header cut", Bytes(gz.bytes.begin(), gz.bytes.begin() + 6), true, Verdict::kPlain,
       Format::kPlain},
      {"xz header CRC wrong", xz_bad_crc, true, Verdict::kPlain, Format::kPlain},
      {"lz4 wrong version", lz4_version, true, Verdict::kPlain, Format::kPlain},
      {"text", Of("abc\n"), false, Verdict::kPlain, Format::kPlain},
      {"empty", Bytes(), true, Verdict::kPlain, Format::kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Format f = Format::kPlain;
    const size_t n = std::min(c.bytes.size(), kDetectBytes);
    EXPECT_EQ(Detect(c.bytes.data(), n, c.eof, &f), c.verdict);
    if (c.verdict == Verdict::kCompressed) EXPECT_EQ(f, c.format);
  }
}

}  // namespace
}  // namespace brisalma
