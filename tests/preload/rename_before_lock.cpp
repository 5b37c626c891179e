// Preloaded into a run (LD_PRELOAD): the first flock of a descriptor open
// on Brisalma.txt first renames the file RENAME_BEFORE_LOCK names over
// Brisalma.txt, as another run that replaced the dump would between this
// run's open and its lock; it then creates RENAME_BEFORE_LOCK_MARK, so a
// test can tell that it acted.  Every other call passes unchanged.
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "preload.h"

extern "C" int flock(int fd, int operation) {
  static const auto real = preload::Next<int (*)(int, int)>("flock");
  static std::atomic<bool> done{false};
  const char* from = std::getenv("RENAME_BEFORE_LOCK");
  struct stat named;
  if (from != nullptr && !done.load() && stat("Brisalma.txt", &named) == 0 &&
      preload::IsOpenOn(fd, {true, named.st_dev, named.st_ino}) && !done.exchange(true) &&
      rename(from, "Brisalma.txt") == 0)
    preload::MarkOnce("RENAME_BEFORE_LOCK_MARK");
  return real(fd, operation);
}
