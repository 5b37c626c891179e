// What the libraries preloaded into runs share: the definition a symbol
// they stand in for would have had, the one file they act on, and the mark
// that tells a test they acted.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace preload {

// The next definition of NAME after the preloaded one.
template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A file by its device and inode.
struct FileId {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The file the environment variable VAR names, followed as stat follows it
// (so /proc/self/fd/0 is the run's standard input); not known when VAR is
// unset or names nothing.
inline FileId NamedBy(const char* var) {
  FileId id;
  struct stat st;
  const char* path = std::getenv(var);
  if (path != nullptr && stat(path, &st) == 0) id = {true, st.st_dev, st.st_ino};
  return id;
}

// Whether FD is open on the file ID.
inline bool IsOpenOn(int fd, const FileId& id) {
  struct stat st;
  return id.known && fstat(fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

// The first call creates the file the environment variable VAR names.
inline void MarkOnce(const char* var) {
  static std::atomic<bool> marked{false};
  if (marked.exchange(true)) return;
  const char* mark = std::getenv(var);
  const int m = mark != nullptr ? open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
  if (m >= 0) close(m);
}

}  // namespace preload
