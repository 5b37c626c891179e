// Preloaded into a run (LD_PRELOAD): every pread and read of one file, the
// one SHORT_READS_FILE names, returns at most half the bytes asked for, so
// each read of more than a byte comes back short and the rest must be asked
// for again.  With SHORT_READS_END, the file also seems to end after that
// many bytes, as one that shrank after it was measured.  The first read it cuts creates the file
// SHORT_READS_MARK names, so a test can tell that the cut reached the program's reads (it cannot
// where a program reads through stdio, whose own reads bypass the symbols preloaded here).  Reads
// of any other descriptor pass unchanged: the runtime's reads of /proc and /sys must see what they
// always see.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

struct Target {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t end = -1;  // -1: the file's own end
};

const Target& TheTarget() {
  static const Target target = [] {
    Target t;
    struct stat st;
    const char* path = std::getenv("SHORT_READS_FILE");
    if (path != nullptr && stat(path, &st) == 0) {
      t.known = true;
      t.dev = st.st_dev;
      t.ino = st.st_ino;
      if (const char* end = std::getenv("SHORT_READS_END")) t.end = std::atoll(end);
    }
    return t;
  }();
  return target;
}

// COUNT as cut for a read of FD at OFFSET (-1: at its position).
size_t Cut(int fd, size_t count, off_t offset) {
  const Target& t = TheTarget();
  struct stat st;
  if (count < 2 || !t.known || fstat(fd, &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino)
    return count;
  if (t.end >= 0) {
    const off_t at = offset >= 0 ? offset : lseek(fd, 0, SEEK_CUR);
    if (at >= t.end) return 0;
    if (static_cast<off_t>(count) > t.end - at) count = static_cast<size_t>(t.end - at);
    if (count < 2) return count;
  }
  static std::atomic<bool> marked{false};
  if (!marked.exchange(true)) {
    const char* mark = std::getenv("SHORT_READS_MARK");
    const int m = mark != nullptr ? open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (m >= 0) close(m);
  }
  return count / 2;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buf, Cut(fd, count, offset), offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return next(fd, buf, Cut(fd, count, static_cast<off_t>(offset)), offset);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buf, Cut(fd, count, -1));
}

}  // extern "C"
