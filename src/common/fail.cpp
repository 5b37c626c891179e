#include "common/fail.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/contract.h"

namespace brisalma {

namespace {

ProgramVoice g_voice = kBrisalmaVoice;

void TellList(const char* format, va_list args) {
  if (!g_voice.on_stdout) {
    std::vfprintf(stderr, format, args);
    return;
  }
  va_list again;
  va_copy(again, args);
  std::vfprintf(stdout, format, args);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) std::vfprintf(stderr, format, again);
  va_end(again);
}

void TellOnce(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TellOnce(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TellList(format, args);
  va_end(args);
}

void WarnList(const char* format, va_list args) {
  size_t lfs = 0;
  while (format[lfs] == '\n') ++lfs;
  TellOnce("%.*s%s: ", static_cast<int>(lfs), format, g_voice.name);
  TellList(format + lfs, args);
}

void OnFailedNew() { MemoryExhausted(); }

}  // namespace

void SetProgramVoice(const ProgramVoice& voice) {
  g_voice = voice;
  std::set_new_handler(OnFailedNew);
}

const ProgramVoice& Voice() { return g_voice; }

void Tell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TellList(format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WarnList(format, args);
  va_end(args);
}

void Fail(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WarnList(format, args);
  va_end(args);
  std::exit(code);
}

void MemoryExhausted() {
  const char* m = g_voice.memory_message;
  if (g_voice.on_stdout) {
    // The console's lines and the dump's records written so far stay, as at
    // any failure of the run (stdio takes its memory from malloc, never
    // from operator new, so it is not the allocation that failed here).
    Tell("%s", m);
    std::exit(g_voice.memory_code);
  }
  if (write(STDERR_FILENO, m, std::strlen(m)) < 0) {
    // Nothing more to tell it with.
  }
  _exit(g_voice.memory_code);
}

void ContractBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace brisalma
