// Brisalma: sixteen portions per block, scanned by the run's team of threads.
#include "driver/run.h"

int main(int argc, char** argv) { return brisalma::Run(argc, argv); }
