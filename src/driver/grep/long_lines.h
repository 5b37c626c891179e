// Lines too long for brisalma-grep's buffer (more than a block), which are
// never held whole in memory: a file's are read again from the file when
// they are printed; a stream's pass through an unlinked temporary file,
// kept there while they may still be printed (as a selected line, or as
// context before or after one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

// Where a line too long for the buffer can be read again.
struct LongLine {
  int fd = -1;       // the input, or the temporary file; -1: kept nowhere
  uint64_t at = 0;   // the offset of its first byte there
  uint64_t len = 0;  // its bytes, without the LF
  bool has_lf = false;
  // Its bytes as the input holds them, rather than as the buffer did
  // (-z swaps line ends in the buffer).
  bool from_input = false;
};

// The temporary file of a run, made at its first use: in $TMPDIR when that
// is set and not empty, else in /tmp (a TMPDIR that cannot take it is an
// error, not a reason to write elsewhere, as for sort).  It is made with
// O_TMPFILE, or where the file system has none, as a named file removed
// at once: no name of it is left behind, whatever ends the run.
class LineStore {
 public:
  LineStore() = default;
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  // Makes the file when it is not made yet; false, with error() saying
  // why, when it cannot be (once it could not, it is not tried again).
  bool Open();
  // Appends N bytes; false, with error() saying why, when they could not
  // all be written.
  bool Append(const unsigned char* data, size_t n);
  // Drops every line kept: the file is emptied.
  void Clear();
  // Drops the bytes before FROM, which no line still to be printed holds,
  // when they are at least as many as those after it, which move to the
  // start of the file (their offsets less FROM): so the file never grows
  // past twice what it keeps, plus the line being kept.  True when they
  // moved.
  bool DropBefore(uint64_t from);
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Why the last Open or Append failed: "cannot create a temporary file in
  // '/dir': reason".
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool failed_ = false;
  std::string dir_;
  std::string error_;
};

// Reads a LongLine back a window at a time.
class LongLineReader {
 public:
  // NULL_DATA: -z, whose line ends the buffer held swapped.
  LongLineReader(const LongLine& line, size_t window, bool null_data);
  // The bytes of the line from FROM on, as the buffer held them: at least
  // N of them (N at most the window; fewer at the line's end), *AVAIL in
  // all, read again only when the window does not hold them.  nullptr when
  // they cannot be read, with errno set (0: the file is shorter now).
  const unsigned char* At(uint64_t from, size_t n, size_t* avail);

 private:
  LongLine line_;
  size_t window_;
  bool swap_;
  std::unique_ptr<unsigned char[]> buf_;
  uint64_t begin_ = 0;  // what buf_ holds: the line's bytes BEGIN_ .. END_
  uint64_t end_ = 0;
};

// The hits of a line too long for the buffer, as FindFirstOf finds them in
// a line held whole (FindFirstWordOf with WORDS), in the windows of a
// LongLineReader: a hit is taken only once the window reaches past it by
// the longest pattern and a byte, so that neither a longer hit at its
// start nor an earlier one lies beyond the window's end.  The reader's
// window must exceed WindowMargin.
class LongLineHits {
 public:
  // COUNT exact patterns, prepared by LinePatternsPrepare; LEN: the line's.
  LongLineHits(const LinePattern* patterns, uint32_t count, bool words, LongLineReader& r,
               uint64_t len);
  // The least window the search takes for those patterns.
  static size_t WindowMargin(const LinePattern* patterns, uint32_t count);
  // The next hit at or after P: its offset in the line in *AT, its length
  // in *LEN.  ORIGIN (at most P) is where the line counts as beginning for
  // several words: grep's search after a hit does not look before it.  1
  // for a hit, 0 for none, -1 when the line could not be read (errno).
  int Next(uint64_t origin, uint64_t p, uint64_t* at, size_t* len);

 private:
  const LinePattern* patterns_;
  uint32_t count_;
  bool words_;
  LongLineReader& r_;
  uint64_t len_;
  size_t reach_;  // the longest pattern and the byte after a hit
};

}  // namespace grep
}  // namespace brisalma
