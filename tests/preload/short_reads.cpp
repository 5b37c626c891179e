// Preloaded into a run (LD_PRELOAD): every pread and read of one file, the
// one SHORT_READS_FILE names, returns at most half the bytes asked for, so
// each read of more than a byte comes back short and the rest must be asked
// for again.  With SHORT_READS_END, the file also seems to end after that
// many bytes, as one that shrank after it was measured.  The first read it cuts creates the file
// SHORT_READS_MARK names, so a test can tell that the cut reached the program's reads (it cannot
// where a program reads through stdio, whose own reads bypass the symbols preloaded here).  Reads
// of any other descriptor pass unchanged: the runtime's reads of /proc and /sys must see what they
// always see.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "preload.h"

namespace {

struct Target {
  preload::FileId file;
  off_t end = -1;  // -1: the file's own end
};

const Target& TheTarget() {
  static const Target target = [] {
    Target t;
    t.file = preload::NamedBy("SHORT_READS_FILE");
    const char* end = std::getenv("SHORT_READS_END");
    if (t.file.known && end != nullptr) t.end = std::atoll(end);
    return t;
  }();
  return target;
}

// COUNT as cut for a read of FD at OFFSET (-1: at its position).
size_t Cut(int fd, size_t count, off_t offset) {
  const Target& t = TheTarget();
  if (count < 2 || !preload::IsOpenOn(fd, t.file)) return count;
  if (t.end >= 0) {
    const off_t at = offset >= 0 ? offset : lseek(fd, 0, SEEK_CUR);
    if (at >= t.end) return 0;
    if (static_cast<off_t>(count) > t.end - at) count = static_cast<size_t>(t.end - at);
    if (count < 2) return count;
  }
  preload::MarkOnce("SHORT_READS_MARK");
  return count / 2;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buf, Cut(fd, count, offset), offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return next(fd, buf, Cut(fd, count, static_cast<off_t>(offset)), offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buf, Cut(fd, count, -1));
}

}  // extern "C"
