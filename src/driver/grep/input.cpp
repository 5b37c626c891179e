#include "driver/grep/input.h"

#include <poll.h>

#include <cerrno>

#include "common/fail.h"

namespace brisalma {
namespace grep {
namespace {

// True when a read from FD would not block now: a pipe's writer has more.
bool MoreAtOnce(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

bool InputReader::Fill(int fd, InputBuffer& w, size_t* filled, bool* eof, const std::string& name) {
  if (source_ != nullptr) return FillDecoded(w, filled, eof);
  if (regular_) return FillRegular(fd, w, filled, eof, name);
  while (*filled < w.cap) {
    // What was found so far is shown before a wait for the writer, which
    // may take as long as the writer likes (tail -f).
    if (out_.Pending() && !MoreAtOnce(fd)) out_.Flush();
    const ssize_t n = reads_.Read(fd, w.buf + *filled, w.cap - *filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    const size_t got = static_cast<size_t>(n);
    unsigned char* const fresh = w.buf + *filled;
    binary_.Translate(fresh, got);
    *filled += got;
    // A NUL ends a line too, once it makes the input binary.
    if ((std::memchr(fresh, kLF, got) != nullptr ||
         (binary_.watching() && std::memchr(fresh, 0, got) != nullptr)) &&
        !MoreAtOnce(fd))
      return true;
  }
  return true;
}

// A regular file that the team cannot read in rounds (its size is unknown,
// it came up short, or a line too long for any round is being passed
// over) is read at its own offset, one pread at a time, to its end.  Like a
// pipe's, the reads start small and grow: a file of /proc/sys refuses to
// fill the buffer at once.
bool InputReader::FillRegular(int fd, InputBuffer& w, size_t* filled, bool* eof,
                              const std::string& name) {
  while (*filled < w.cap) {
    const ssize_t n = reads_.Read(fd, w.buf + *filled, w.cap - *filled, static_cast<int64_t>(pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    binary_.Translate(w.buf + *filled, static_cast<size_t>(n));
    *filled += static_cast<size_t>(n);
    pos_ += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace grep
}  // namespace brisalma
