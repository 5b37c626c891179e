// Brisalma-monad: the same sixteen portions per block, one after another on
// one thread.  Built from the same sources without OpenMP.
#include "driver/run.h"

int main(int argc, char** argv) { return brisalma::Run(argc, argv); }
