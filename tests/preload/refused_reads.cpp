// Preloaded into a run (LD_PRELOAD): every read and pread of one file, the
// one REFUSED_READS_FILE names, that asks for more than REFUSED_READS_OVER
// bytes fails with ENOMEM, as the kernel refuses a read of 4 MiB or more of
// a file of /proc/sys; smaller reads pass.  The name is followed as stat
// follows it, so /proc/self/fd/0 names the run's standard input, a pipe.
// The first read it refuses creates the file REFUSED_READS_MARK names, so a
// test can tell that the refusal reached the program's reads (it cannot
// where a program reads through stdio, whose own reads bypass the symbols
// preloaded here).  Reads of any other descriptor pass unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

struct Target {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  size_t most = 0;  // the largest read that passes
};

const Target& TheTarget() {
  static const Target target = [] {
    Target t;
    struct stat st;
    const char* path = std::getenv("REFUSED_READS_FILE");
    const char* over = std::getenv("REFUSED_READS_OVER");
    if (path != nullptr && over != nullptr && stat(path, &st) == 0) {
      t.known = true;
      t.dev = st.st_dev;
      t.ino = st.st_ino;
      t.most = static_cast<size_t>(std::atoll(over));
    }
    return t;
  }();
  return target;
}

// Whether a read of COUNT bytes of FD is refused; marks the first refusal.
bool Refused(int fd, size_t count) {
  const Target& t = TheTarget();
  struct stat st;
  if (!t.known || count <= t.most || fstat(fd, &st) != 0 || st.st_dev != t.dev ||
      st.st_ino != t.ino)
    return false;
  static std::atomic<bool> marked{false};
  if (!marked.exchange(true)) {
    const char* mark = std::getenv("REFUSED_READS_MARK");
    const int m = mark != nullptr ? open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (m >= 0) close(m);
  }
  errno = ENOMEM;
  return true;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Refused(fd, count) ? -1 : next(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return Refused(fd, count) ? -1 : next(fd, buf, count, offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return Refused(fd, count) ? -1 : next(fd, buf, count);
}

}  // extern "C"
