// The default thread count of the benchmark's yardsticks: every CPU this
// process may run on, so that under `bench/run --cpus LIST` they use the
// same CPUs as the programs they are timed beside.
#pragma once

#include <sched.h>

inline int CpusAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}
