// Preloaded into a run (LD_PRELOAD): the first flock of a descriptor open
// on Brisalma.txt first renames the file RENAME_BEFORE_LOCK names over
// Brisalma.txt, as another run that replaced the dump would between this
// run's open and its lock; it then creates RENAME_BEFORE_LOCK_MARK, so a
// test can tell that it acted.  Every other call passes unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  static std::atomic<bool> done{false};
  const char* from = std::getenv("RENAME_BEFORE_LOCK");
  struct stat opened, named;
  if (from != nullptr && !done.load() && fstat(fd, &opened) == 0 &&
      stat("Brisalma.txt", &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino && !done.exchange(true) && rename(from, "Brisalma.txt") == 0) {
    if (const char* mark = std::getenv("RENAME_BEFORE_LOCK_MARK")) {
      const int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (m >= 0) close(m);
    }
  }
  return real(fd, operation);
}
