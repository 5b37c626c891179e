#pragma once

namespace brisalma {

// The whole program: banner, command line, start-up, reading and scanning the
// input, the report.  Returns the exit code of a run that ends normally;
// failures end the process from inside with their own code.
int Run(int argc, char** argv);

}  // namespace brisalma
