// brisalma-index's command line: build an index of a file, or verify one.
#pragma once

namespace brisalma {

// The whole program; returns its exit status.
int IndexMain(int argc, char** argv);

}  // namespace brisalma
