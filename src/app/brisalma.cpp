// Brisalma: sixteen portions per block, scanned in parallel (OpenMP).
#include <unistd.h>

#include <cstdlib>

#include "driver/run.h"

namespace {

// Between two blocks the team's threads wait while the main thread reads the
// next 7 MB.  Left to spin, as the runtime does by default, they slowed that
// read and the pass itself so much that the parallel program ran slower than
// the single-thread one on a 15-core virtual machine (0.64 s against 0.41 s on
// 574 MB of text; 0.17 to 0.23 s with sleeping threads).  Waking them once per
// block costs far less.  The runtime reads its settings before main runs, and
// a setenv made before the C library starts is undone by it, so the program
// starts itself again once with the setting in its environment.  A user's own
// OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept; if the new start fails, the run
// goes on with the runtime's default.
void PreferSleepingThreads(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  PreferSleepingThreads(argv);
  return brisalma::Run(argc, argv);
}
