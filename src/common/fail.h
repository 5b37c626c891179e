#pragma once

#include <cstdio>

namespace brisalma {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitFuzzyTooLong = 2;

// The one failure path of the main thread: prints the printf-style message
// on standard output (and on standard error too when standard output cannot
// be written) and ends the process with CODE.  Nothing is closed explicitly; the normal
// end of the process flushes the dump file, so the records written so far
// stay in it.
[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The stop of the fuzzy regime on a 127-byte xgram, callable from any worker
// while others still write records.  Takes the dump stream's lock first, so
// no record is cut in half, flushes what is buffered, prints MESSAGE and ends
// the process at once with CODE.
[[noreturn]] void StopFromWorker(FILE* dump, int code, const char* message);

}  // namespace brisalma
