#include "driver/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fail.h"

namespace brisalma {

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only, so that whatever is written to a console that was closed
    // fails: the run then ends as with any console that cannot be written.
    // The lower descriptors are open by now, so the new one is FD.
    if (open("/dev/null", O_RDONLY) != fd) _exit(kExitFailure);
  }
  // A reader that quits early (head, less) must not end the run with the
  // dump half written; the failed write is noticed instead.
  signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) the write fails with EFBIG, and the
  // dump is cut back to its last whole record, rather than the signal ending
  // the run inside one.
  signal(SIGXFSZ, SIG_IGN);
}

int ConsoleExitCode(int code) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
  std::fputs("Brisalma: Can't write standard output.\n", stderr);
  return code == kExitOk ? kExitFailure : code;
}

}  // namespace brisalma
