// brisalma-grep: Brisalma's engine behind grep's command line, for
// pipelines, many files and scripts.
#include "driver/grep/run.h"

int main(int argc, char** argv) { return brisalma::grep::Run(argc, argv); }
