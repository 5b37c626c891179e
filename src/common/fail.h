#pragma once

#include <cstdio>

namespace brisalma {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitFuzzyTooLong = 2;

// Prints the printf-style message on standard output, and on standard error
// too when standard output cannot be written, so that the reason is never
// swallowed by a console that went away.
void Tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The one failure path of the main thread: Tell's message, then the end of
// the process with CODE.  Nothing is closed explicitly; the normal end of the
// process flushes the dump file, so the records written so far stay in it.
[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace brisalma
