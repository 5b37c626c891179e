// Reads of an input whose size says nothing: a pipe, a FIFO, a device, a
// file of /proc or /sys, or a file whose size is 0 or came up short.  The
// caller cannot know how much one read may ask for: a pseudo file may refuse
// a large read outright (/proc/sys refuses 4 MiB or more with ENOMEM) and
// still answer a small one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/sizes.h"

namespace brisalma {

// The reads of one input, each no larger than the input has shown it takes:
// the first asks for kFirstRead bytes, each read that comes back full lets
// the next ask twice as many, and a read refused as too large (ENOMEM) is
// asked again at half the size, the input never asked as much again.
class GrowingReads {
 public:
  // One read(2) of at most COUNT bytes of FD into DST, or pread(2) at
  // OFFSET when it is 0 or more: the call's result, with its errno.  Never
  // fails with ENOMEM unless even a read of one byte is refused; passes
  // EINTR and EAGAIN on to the caller.
  ssize_t Read(int fd, unsigned char* dst, size_t count, int64_t offset = -1);

 private:
  size_t ask_ = kFirstRead;  // what the next read may ask for
  size_t most_ = SIZE_MAX;   // less than the smallest read refused so far
};

}  // namespace brisalma
