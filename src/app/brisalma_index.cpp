// brisalma-index: an index of one file's lines, with which brisalma-grep
// answers repeated searches of it without reading it whole.
#include "driver/index/index_main.h"

int main(int argc, char** argv) { return brisalma::IndexMain(argc, argv); }
