#pragma once

namespace brisalma {
namespace grep {

// The whole of brisalma-grep: command line, inputs, output, exit status
// (0 a line selected, 1 none, 2 an error).
int Run(int argc, char** argv);

}  // namespace grep
}  // namespace brisalma
