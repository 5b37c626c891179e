/*
 * Keeps overlong lines in an unlinked temporary file and reads and searches them back through a
 * bounded window. A store is opened, then appended to at its end, and it shrinks by being emptied
 * or by moving its tail to the front. A reader caches one window of a line and refills it with
 * pread, so it does not depend on the descriptor's file position. The hit search asks the reader
 * for overlapping windows. A reader copies its LongLine, so one made before Clear or a successful
 * DropBefore would read at stale offsets.
 */
#include "driver/grep/long_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/fail.h"

namespace brisalma {
namespace grep {

LineStore::~LineStore() {
  if (fd_ >= 0) close(fd_);
}

bool LineStore::Open() {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  const char* tmpdir = std::getenv("TMPDIR");
  dir_ = tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp";
  fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // Not every file system has O_TMPFILE: a name, removed at once.
    std::string name = dir_ + "/brisalma-grep-XXXXXX";
    // mkostemp writes the chosen name over the X's in place, and unlink needs that filled-in name.
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(name.c_str());
  }
  if (fd_ < 0) {
    error_ = "cannot create a temporary file in '" + dir_ + "': " + std::strerror(errno);
    failed_ = true;
    return false;
  }
  size_ = 0;
  return true;
}

// Needs a successful Open first. size_ advances with each partial write, so after a failure it
// still counts the bytes that did get written.
bool LineStore::Append(const unsigned char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(size_));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk.
      error_ = "cannot write a temporary file in '" + dir_ +
               "': " + std::strerror(w < 0 ? errno : ENOSPC);
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    size_ += static_cast<uint64_t>(w);
  }
  return true;
}

void LineStore::Clear() {
  if (fd_ < 0 || size_ == 0) return;
  // If truncation fails, size_ stays, and the next Append goes after the old bytes.
  if (ftruncate(fd_, 0) == 0) size_ = 0;
}

bool LineStore::DropBefore(uint64_t from) {
  // With size_ 100, FROM 60 moves 40 bytes to 0..40, clear of their source; FROM 40 is refused, as
  // 60 bytes would run into it.
  if (fd_ < 0 || from == 0 || from > size_ || size_ - from > from) return false;
  // The bytes kept do not overlap where they go.
  const size_t chunk = size_t{1} << 20;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[chunk]);
  if (!buf) MemoryExhausted();
  for (uint64_t at = from; at < size_;) {
    const size_t want = size_ - at < chunk ? static_cast<size_t>(size_ - at) : chunk;
    const ssize_t n = pread(fd_, buf.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A failure midway leaves size_ and the bytes from FROM on untouched, so the old offsets still
    // hold.
    if (n <= 0) return false;
    for (size_t done = 0; done < static_cast<size_t>(n);) {
      const ssize_t w = pwrite(fd_, buf.get() + done, static_cast<size_t>(n) - done,
                               static_cast<off_t>(at - from + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    at += static_cast<uint64_t>(n);
  }
  if (ftruncate(fd_, static_cast<off_t>(size_ - from)) != 0) return false;
  size_ -= from;
  return true;
}

LongLineReader::LongLineReader(const LongLine& line, size_t window, bool null_data)
    : line_(line), window_(window), swap_(null_data && line.from_input) {
  buf_.reset(new (std::nothrow) unsigned char[window_]);
  if (!buf_) MemoryExhausted();
}

// FROM must not exceed the line's length, or the subtraction below wraps.
const unsigned char* LongLineReader::At(uint64_t from, size_t n, size_t* avail) {
  if (from >= begin_ && from < end_ && (end_ - from >= n || end_ == line_.len)) {
    *avail = static_cast<size_t>(end_ - from);
    return buf_.get() + (from - begin_);
  }
  const uint64_t want = line_.len - from < window_ ? line_.len - from : window_;
  size_t got = 0;
  while (got < want) {
    const ssize_t r = pread(line_.fd, buf_.get() + got, static_cast<size_t>(want) - got,
                            static_cast<off_t>(line_.at + from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      // The buffer may be partly overwritten by now, so the window is marked empty and the next
      // call reads afresh.
      begin_ = end_ = 0;
      return nullptr;
    }
    got += static_cast<size_t>(r);
  }
  if (swap_) {
    for (size_t k = 0; k < got; ++k)
      buf_[k] = buf_[k] == '\n' ? 0 : buf_[k] == 0 ? static_cast<unsigned char>('\n') : buf_[k];
  }
  begin_ = from;
  end_ = from + got;
  *avail = got;
  return buf_.get();
}

namespace {
size_t Longest(const LinePattern* patterns, uint32_t count) {
  size_t n = 0;
  for (uint32_t k = 0; k < count; ++k) n = patterns[k].len > n ? patterns[k].len : n;
  return n;
}
}  // namespace

LongLineHits::LongLineHits(const LinePattern* patterns, uint32_t count, bool words,
                           LongLineReader& r, uint64_t len)
    : patterns_(patterns),
      count_(count),
      words_(words),
      r_(r),
      len_(len),
      reach_(Longest(patterns, count) + 1) {}

size_t LongLineHits::WindowMargin(const LinePattern* patterns, uint32_t count) {
  // Twice what Next asks for at a time: for a longest pattern of 5, 28 bytes against 14.
  return 4 * (Longest(patterns, count) + 2);
}

int LongLineHits::Next(uint64_t origin, uint64_t p, uint64_t* at, size_t* len) {
  if (count_ == 0 || (count_ == 1 && patterns_[0].len == 0)) return 0;
  for (;;) {
    // A byte before P, for the word test of a hit there; the window holds
    // enough after it to settle more than P.
    const uint64_t w0 = p > 0 ? p - 1 : 0;
    // Enough that each round advances: with reach_ 6 and P 100, W0 is 99, W1 at least 113, and the
    // next P at least 108.
    const size_t least = 2 * reach_ + 2;
    size_t avail = 0;
    const unsigned char* const b =
        r_.At(w0, len_ - w0 < least ? static_cast<size_t>(len_ - w0) : least, &avail);
    if (b == nullptr) return -1;
    const uint64_t w1 = w0 + avail;
    const unsigned char* const from = b + (p - w0);
    const unsigned char* const e = b + avail;
    const bool at_end = w1 == len_;
    const unsigned char* hit = nullptr;
    size_t n = 0;
    if (!words_) {
      hit = FindFirstOf(patterns_, count_, from, e, &n);
    } else if (count_ > 1) {
      // Once the window has slid past ORIGIN, its first byte is real preceding text, so the search
      // is no longer told that the line begins there.
      const uint64_t s = origin > w0 ? origin : w0;
      hit = patterns_->set->FindFirstWord(from, b + (s - w0), e, s == origin, at_end, false, &n);
    } else {
      hit = FindWordHit(*patterns_, from, b, e, w0 == 0, at_end);
      n = patterns_->len;
    }
    if (hit != nullptr) {
      const uint64_t h = w0 + static_cast<uint64_t>(hit - b);
      // With reach_ 6 and W1 113, a hit at 107 is taken, while one at 108 is dropped and found
      // again from the next P, 108.
      if (at_end || h + reach_ <= w1) {
        *at = h;
        *len = n;
        return 1;
      }
    } else if (at_end) {
      return 0;
    }
    // What starts up to W1 - REACH is settled; the rest in the next window.
    p = w1 - reach_ + 1;
  }
}

}  // namespace grep
}  // namespace brisalma
