#include "common/fail.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/contract.h"

namespace brisalma {

void Fail(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::vfprintf(stdout, format, args);
  va_end(args);
  // A console that cannot be written would swallow the reason.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) std::vfprintf(stderr, format, again);
  va_end(again);
  std::exit(code);
}

void StopFromWorker(FILE* dump, int code, const char* message) {
  // exit() would flush the dump without its lock while another worker may be
  // halfway through a record.  Holding the lock, the other workers wait at
  // their next write; _exit then ends them without running any handler that
  // could race with them.
  flockfile(dump);
  std::fflush(dump);
  std::fputs(message, stdout);
  std::fflush(stdout);
  _exit(code);
}

void ContractBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace brisalma
