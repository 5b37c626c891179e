// The input in hand: the buffer it is read into, what its scans found, and
// the reads that fill the buffer when the team does not read it in rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "driver/decode/source.h"
#include "driver/engine/reads.h"
#include "driver/grep/binary.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"

namespace brisalma {
namespace grep {

// The buffer BUF[0 .. CAP) and where it lies in the input.
struct InputBuffer {
  unsigned char* buf = nullptr;
  size_t cap = 0;
  uint64_t offset = 0;  // input offset of buf[0], from where the search began
  uint64_t lines = 0;   // lines before buf[0] (kept when numbering)

  // The first N of the *FILLED bytes are done with: the rest moves to the
  // front.
  void Drop(size_t n, size_t* filled) {
    offset += n;
    std::memmove(buf, buf + n, *filled - n);
    *filled -= n;
  }
};

// What the scans of one input found.
struct Found {
  uint64_t selected = 0;
  uint64_t examined = 0;  // lines handed to a matcher
  uint64_t skipped = 0;   // lines past the regime's limit
  // The input offset (from where the search began) just after the line
  // that ended the search, when a line did (-m, -q, -l).
  uint64_t stop = UINT64_MAX;
};

// What --stats reports, summed over the inputs.
struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t selected = 0;
  uint64_t examined = 0;
  uint64_t skipped = 0;
};

// Reads an input into the window, one read at a time: a stream, or a
// regular file at its own offset that the team does not read in rounds.
class InputReader {
 public:
  // BINARY translates what is read (-z, a binary input's NULs).
  InputReader(const Options& o, Stdout& out, const BinaryInput& binary)
      : o_(o), out_(out), binary_(binary) {}

  // A new input: a regular file read from offset POS on, or a stream.
  void Start(bool regular, uint64_t pos) {
    reads_ = GrowingReads();
    regular_ = regular;
    pos_ = pos;
  }
  bool regular() const { return regular_; }
  // A regular file's offset of the next read.
  uint64_t pos() const { return pos_; }
  // N bytes were read past it by other means (the team's rounds).
  void Advance(uint64_t n) { pos_ += n; }

  // Fills W behind *FILLED: a regular file until the buffer is full or the
  // file ends; a pipe or terminal also stops as soon as a line is complete
  // and the writer has nothing more at once, so that lines are not held
  // back waiting for seven megabytes.  Sets *EOF at the input's end; false
  // on a read error, its message (naming NAME) given.
  bool Fill(int fd, InputBuffer& w, size_t* filled, bool* eof, const std::string& name);

  // --decompress (decoded.cpp): after Start, reads a compressed input (or
  // a stream, its first bytes looked at) through a source that decodes it,
  // on THREADS less one; true when a regular file is so read, as a stream.
  bool StartDecoding(int fd, int threads);
  // After the input: a damaged one's message (naming NAME, once its lines
  // are printed on OUT), true then.
  bool EndDecoding(Stdout& out, const std::string& name);

 private:
  bool FillRegular(int fd, InputBuffer& w, size_t* filled, bool* eof, const std::string& name);
  bool FillDecoded(InputBuffer& w, size_t* filled, bool* eof);

  const Options& o_;
  Stdout& out_;
  const BinaryInput& binary_;
  GrowingReads reads_;
  std::unique_ptr<ByteSource> source_;  // the input's, when decoded
  bool source_failed_ = false;          // its decoding failed
  bool regular_ = false;
  uint64_t pos_ = 0;
};

}  // namespace grep
}  // namespace brisalma
