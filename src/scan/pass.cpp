#include "scan/scanner.h"

namespace brisalma {

// One parallel region per block with one sections construct: section k scans
// portion k with worker k's state and counters.  No thread count is set; the
// team has the OpenMP default size.  Compiled without OpenMP the pragmas are
// ignored and the sixteen sections run in order on the calling thread.
void ParallelPass(const ScanPlan& plan, const unsigned char* block,
                  const Portion portions[kWorkers], WorkerState* workers,
                  WorkerCounters* counters) {
  static_assert(kWorkers == 16, "the sections below are one per worker");
#define BRISALMA_SECTION(k) \
  Scan(plan, block, portions[k].first, portions[k].last, workers[k], counters[k])
#pragma omp parallel
  {
#pragma omp sections
    {
#pragma omp section
      BRISALMA_SECTION(0);
#pragma omp section
      BRISALMA_SECTION(1);
#pragma omp section
      BRISALMA_SECTION(2);
#pragma omp section
      BRISALMA_SECTION(3);
#pragma omp section
      BRISALMA_SECTION(4);
#pragma omp section
      BRISALMA_SECTION(5);
#pragma omp section
      BRISALMA_SECTION(6);
#pragma omp section
      BRISALMA_SECTION(7);
#pragma omp section
      BRISALMA_SECTION(8);
#pragma omp section
      BRISALMA_SECTION(9);
#pragma omp section
      BRISALMA_SECTION(10);
#pragma omp section
      BRISALMA_SECTION(11);
#pragma omp section
      BRISALMA_SECTION(12);
#pragma omp section
      BRISALMA_SECTION(13);
#pragma omp section
      BRISALMA_SECTION(14);
#pragma omp section
      BRISALMA_SECTION(15);
    }
  }
#undef BRISALMA_SECTION
}

}  // namespace brisalma
