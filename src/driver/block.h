#pragma once

#include <cstdint>
#include <cstdio>

#include "common/counters.h"
#include "common/portion.h"
#include "common/settings.h"
#include "scan/worker.h"

namespace brisalma {

// Cuts a full block (kBlockSize bytes) at line feeds into kWorkers portions.
// On success sets *CARRY to the bytes after the block's last LF and fills
// PORTIONS; returns false when a line is too long for the Master-Buffer: the
// block holds no LF, no LF lies in a boundary window, or the last portion
// would hold nothing but its closing LF.  Touches only the bytes it searches.
bool SplitBlock(const unsigned char* block, uint32_t* carry, Portion portions[kWorkers]);

// What the block loop leaves for the final read and serial scan.
struct BlockLoopEnd {
  uint32_t carry;   // carry-over bytes at the start of the Master-Buffer
  uint64_t unread;  // input bytes not yet read
};

// Reads an input of at least one block, block by block into MASTER, prints a
// progress line per block and runs the parallel pass on each.  Ends the
// process on a failure.
BlockLoopEnd RunBlockLoop(FILE* input, uint64_t file_size, unsigned char* master,
                          const RunSettings& settings, WorkerState* workers,
                          WorkerCounters* counters, int64_t clock_start);

// Reads exactly COUNT bytes or ends the process: a short read would scan
// stale bytes as if they were the file.
void ReadExactly(FILE* input, unsigned char* dst, uint64_t count, const char* name);

}  // namespace brisalma
