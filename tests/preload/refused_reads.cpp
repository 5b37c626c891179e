// Preloaded into a run (LD_PRELOAD): every read and pread of one file, the
// one REFUSED_READS_FILE names, that asks for more than REFUSED_READS_OVER
// bytes fails with ENOMEM, as the kernel refuses a read of 4 MiB or more of
// a file of /proc/sys; smaller reads pass.  The name is followed as stat
// follows it, so /proc/self/fd/0 names the run's standard input, a pipe.
// The first read it refuses creates the file REFUSED_READS_MARK names, so a
// test can tell that the refusal reached the program's reads (it cannot
// where a program reads through stdio, whose own reads bypass the symbols
// preloaded here).  Reads of any other descriptor pass unchanged.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "preload.h"

namespace {

struct Target {
  preload::FileId file;
  size_t most = 0;  // the largest read that passes
};

const Target& TheTarget() {
  static const Target target = [] {
    Target t;
    const char* over = std::getenv("REFUSED_READS_OVER");
    if (over != nullptr) t.file = preload::NamedBy("REFUSED_READS_FILE");
    if (t.file.known) t.most = static_cast<size_t>(std::atoll(over));
    return t;
  }();
  return target;
}

// Whether a read of COUNT bytes of FD is refused; marks the first refusal.
bool Refused(int fd, size_t count) {
  const Target& t = TheTarget();
  if (count <= t.most || !preload::IsOpenOn(fd, t.file)) return false;
  preload::MarkOnce("REFUSED_READS_MARK");
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Refused(fd, count) ? -1 : next(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return Refused(fd, count) ? -1 : next(fd, buf, count, offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = preload::Next<ssize_t (*)(int, void*, size_t)>("read");
  return Refused(fd, count) ? -1 : next(fd, buf, count);
}

}  // extern "C"
