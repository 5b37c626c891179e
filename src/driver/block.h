#pragma once

#include <cstdint>
#include <cstdio>

#include "common/counters.h"
#include "common/portion.h"
#include "common/settings.h"
#include "common/sizes.h"
#include "driver/engine/geometry.h"
#include "scan/plan.h"
#include "scan/team.h"
#include "scan/worker.h"

namespace brisalma {

class ByteSource;

// Prints the progress line of block BLOCKS (counted from 0) on PROGRESS,
// BYTES_READ bytes read so far.
void PrintProgress(FILE* progress, uint32_t blocks, uint64_t bytes_read, int64_t clock_start);

// What the block loop leaves for the final read and serial scan.
struct BlockLoopEnd {
  InputEnd status;
  uint32_t carry;   // carry-over bytes at the start of the Master-Buffer
  uint64_t unread;  // input bytes not yet read
  uint32_t blocks;  // blocks read, the failing one included
};

// Reads an input of at least one block (FILE_SIZE bytes in all), block by
// block into MASTER (geometry.block_size bytes), prints a progress line per
// block on PROGRESS and runs the parallel pass on each with WORKERS and
// COUNTERS (kWorkers of each).  With a TEAM of two or more and a file
// descriptor, the members read each block (preads, from the stream's
// position on) and scan it piece by piece as they read, the records in file
// order, and the progress line follows the block's scan; otherwise one read
// fills the block and the pass follows its progress line.  A null TEAM is
// the calling thread alone.  Stops at the first failure, with no record of
// the failing block in the dump; the progress line of a block that cannot
// be split has been printed, that of a short read has not.
BlockLoopEnd RunBlockLoop(const BlockGeometry& geometry, FILE* input, uint64_t file_size,
                          unsigned char* master, Team* team, const ScanPlan& plan,
                          WorkerState* workers, WorkerCounters* counters, int64_t clock_start,
                          FILE* progress);

// The whole input: the block loop when FILE_SIZE is at least one block, then
// the final read behind the carry-over and the scan of that last part: on
// the team, read and scanned piece by piece as the blocks are, into the
// SERIAL counters, or cut at LFs, portion k with worker k's state and
// COUNTERS[k]; or, when it is small or there is no team, by the calling
// thread with worker 0's state and the SERIAL counters.  The records are
// handed over in file order: the dump is that of one serial scan.
InputEnd ScanInput(const BlockGeometry& geometry, FILE* input, uint64_t file_size,
                   unsigned char* master, Team* team, const ScanPlan& plan, WorkerState* workers,
                   WorkerCounters* counters, WorkerCounters* serial, int64_t clock_start,
                   FILE* progress);

// The same for an input whose size is not known beforehand (a pipe, a FIFO,
// a character device, a file that reports no size): read block by block
// until it ends, each block filled by reads that start small and grow (see
// GrowingReads), never by one read of a whole block.  A block that cannot
// be filled is the input's last part and goes to the serial scan, so the
// blocks, records, counters and progress lines are those of a measured
// file with the same bytes.  Sets *BYTES_READ to the bytes read, also when
// it fails.  SOURCE, when given, brings the bytes in place of INPUT's
// reads (a compressed input, decoded).
InputEnd ScanStream(const BlockGeometry& geometry, FILE* input, unsigned char* master, Team* team,
                    const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters,
                    WorkerCounters* serial, int64_t clock_start, FILE* progress,
                    uint64_t* bytes_read, ByteSource* source = nullptr);

}  // namespace brisalma
