// Brisalma: sixteen portions per block, scanned in parallel (OpenMP).
#include "driver/run.h"

int main(int argc, char** argv) { return brisalma::Run(argc, argv); }
