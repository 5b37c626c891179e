// brisalma-grep: Brisalma's engine behind grep's command line, for
// pipelines, many files and scripts.
#include <unistd.h>

#include <cstdlib>

#include "driver/grep/run.h"

namespace {

// As for Brisalma: the pass's threads wait between blocks while the main
// thread reads the next one, and left spinning they slow that read down.
// The runtime reads the setting before main runs, so the program starts
// itself once more with it; a user's own setting is kept, and if the new
// start fails the run goes on as it is.
void PreferSleepingThreads(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  PreferSleepingThreads(argv);
  return brisalma::grep::Run(argc, argv);
}
