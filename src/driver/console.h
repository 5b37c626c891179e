// The process's standard descriptors and the console, which is secondary to
// the dump: a console that cannot be written never costs a record.
#pragma once

namespace brisalma {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// neither the input nor the dump can take one of them, and makes a write to
// a console whose reader has gone fail instead of ending the process.  Call
// before anything else is opened.
void PrepareStandardStreams();

// CODE, or kExitFailure with a message on standard error when a write to
// standard output failed during the run.
int ConsoleExitCode(int code);

}  // namespace brisalma
