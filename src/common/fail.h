// The one failure path of every program of the tree: its messages carry the
// program's name and go where the program tells them (Brisalma's console is
// standard output, brisalma-grep's messages go to standard error as grep's
// do), and a failed allocation ends any program in its own words.
#pragma once

#include <cstdio>

namespace brisalma {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitFuzzyTooLong = 2;

// Who is speaking, set once by the entry point before anything can fail.
struct ProgramVoice {
  const char* name;
  // Messages on standard output (and on standard error too when standard
  // output cannot be written, so that the reason is never swallowed by a
  // console that went away); else on standard error alone.
  bool on_stdout;
  // The whole text and the exit code of a run that cannot get memory.
  const char* memory_message;
  int memory_code;
};

// Brisalma and Brisalma-monad: the console's voice.
constexpr ProgramVoice kBrisalmaVoice{
    "Brisalma", true, "\nBrisalma: Needed memory allocation denied!\n\n", kExitFailure};

// Sets the voice, and makes a failed operator new end the run through
// MemoryExhausted, so that no allocation ends it with an abort.
void SetProgramVoice(const ProgramVoice& voice);
const ProgramVoice& Voice();

// Prints the printf-style message on the program's channel, as it stands.
void Tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "NAME: " and the message on the program's channel; the LFs that
// begin the message (which end a progress line) come before the name.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Warn's message, then the end of the process with CODE.  Nothing is closed
// explicitly; the normal end of the process flushes the dump file, so the
// records written so far stay in it.
[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The end of a run that cannot get memory, from any thread: the voice's
// message and code.  On standard error it is written without stdio, whose
// buffers a failing malloc may have left half made.
[[noreturn]] void MemoryExhausted();

}  // namespace brisalma
