#include "common/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/contract.h"

namespace brisalma {

namespace {

void TellList(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  std::vfprintf(stdout, format, args);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) std::vfprintf(stderr, format, again);
  va_end(again);
}

}  // namespace

void Tell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TellList(format, args);
  va_end(args);
}

void Fail(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TellList(format, args);
  va_end(args);
  std::exit(code);
}

void ContractBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace brisalma
