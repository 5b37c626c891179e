// Where the stream road gets its bytes: read(2) of the input as it is, or
// the input decoded.  An input whose size is not known beforehand (a pipe)
// and a compressed file (whose decoded size is not known) are both read
// this way, block by block, so their blocks, records and counts are those
// of the plain file with the same bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/decode/format.h"

namespace brisalma {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Some bytes, at most COUNT, into DST, waiting until there are some:
  // their count, 0 at the input's end, -1 on a failure (see Failure) or
  // when the source's stop asks (see Stop), only once every good byte
  // before it was given.
  virtual ssize_t ReadSome(unsigned char* dst, size_t count) = 0;
  // Whether ReadSome would return at once.
  virtual bool Ready() = 0;
  // After ReadSome returned -1: what went wrong, as a message's tail
  // ("Input/output error", "gzip data damaged or cut short at byte 1234").
  virtual std::string Failure() const = 0;
  // COUNT bytes, fewer only at the end or on a stop; sets *GOT; false on a
  // failure.
  bool ReadUpTo(unsigned char* dst, uint64_t count, uint64_t* got);
};

// How a source waits for its input, the interrupt it listens to, and how
// many threads it may decode on.
struct SourceSettings {
  // Waits until FD can be read, false when the run is to stop; null: plain
  // reads, which wait in the kernel.
  bool (*wait)(int fd) = nullptr;
  // Polled while waiting for decoded bytes: true ends the wait as a stop.
  bool (*stop)() = nullptr;
  // Decoding threads: units decoded at once where the format has them
  // (BGZF blocks, zstd frames), the threads of liblzma's decoder for xz.
  // One decodes serially on one thread beside the caller's.
  int threads = 1;
};

// Reads the first bytes of FD (a pipe, a FIFO, a terminal: not seekable)
// until they tell whether the input is compressed: then a source that
// decodes it, else one that hands the bytes read back first and reads on.
// DECODE false: never decodes.  Null only when the first read fails (errno
// set).
std::unique_ptr<ByteSource> OpenStreamSource(int fd, bool decode, const SourceSettings& s);

// The format of the file FD from OFFSET on (pread, the offset unchanged):
// kPlain unless it decodes from there.
Format DetectFile(int fd, int64_t offset);

// A source that decodes the file FD from OFFSET on (preads) as FORMAT.
std::unique_ptr<ByteSource> OpenDecoder(int fd, int64_t offset, Format format,
                                        const SourceSettings& s);

// The same over bytes already in memory (tests): IN must outlive it.
std::unique_ptr<ByteSource> OpenMemoryDecoder(const unsigned char* in, size_t len, Format format,
                                              const SourceSettings& s, size_t read_size);

}  // namespace brisalma
