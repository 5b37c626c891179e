#include "driver/engine/reads.h"

#include <unistd.h>

#include <cerrno>

namespace brisalma {

ssize_t GrowingReads::Read(int fd, unsigned char* dst, size_t count, int64_t offset) {
  for (;;) {
    const size_t want = count < ask_ ? count : ask_;
    const ssize_t n = offset < 0 ? read(fd, dst, want) : pread(fd, dst, want, offset);
    if (n < 0 && errno == ENOMEM && want > 1) {
      // Refused as too large, not for want of memory: a read of half the
      // size is answered, or refused in turn.
      most_ = want / 2;
      ask_ = most_;
      continue;
    }
    if (n > 0 && static_cast<size_t>(n) == ask_ && ask_ < most_)
      ask_ = ask_ < most_ / 2 ? 2 * ask_ : most_;
    return n;
  }
}

}  // namespace brisalma
