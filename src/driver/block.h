#pragma once

#include <cstdint>
#include <cstdio>

#include "common/counters.h"
#include "common/portion.h"
#include "common/settings.h"
#include "common/sizes.h"
#include "scan/plan.h"
#include "scan/team.h"
#include "scan/worker.h"

namespace brisalma {

class ByteSource;

// The shape of a block: how many bytes one read brings, how far apart the
// nominal portion ends lie, and how far past each the split looks for the
// portion's closing LF.  The program uses kShippedGeometry; tests use blocks
// of a few kilobytes to reach many layouts with small inputs.
struct BlockGeometry {
  uint32_t block_size;
  uint32_t portion_stride;
  uint32_t boundary_window;
  // The team reads and scans a file in pieces of at least this many bytes,
  // and cuts the last part of a pipe's input into portions of at least this
  // size; a smaller input is scanned by one thread.
  uint32_t piece_min = kPieceMin;
  // After a block whose records grew the dump by more than this, the team
  // reads the next block before it splits and scans it, its portions
  // handing over unordered; the flow holds that many records of each block
  // in flight beyond its slots (see kDenseBlockOutput).
  int64_t dense_output = kDenseBlockOutput;
};

constexpr BlockGeometry kShippedGeometry{kBlockSize, kPortionStride, kBoundaryWindow};

// Every nominal end (p x stride - 1 for p = 1 .. kWorkers - 1) lies inside the
// block, and each window holds at least one byte.
constexpr bool IsUsable(const BlockGeometry& g) {
  return g.portion_stride > 0 && g.boundary_window > 0 &&
         static_cast<uint64_t>(kWorkers - 1) * g.portion_stride < g.block_size;
}
static_assert(IsUsable(kShippedGeometry), "the shipped geometry cuts its blocks");

// Cuts a full block (geometry.block_size bytes) at line feeds into kWorkers
// portions.  On success sets *CARRY to the bytes after the block's last LF and
// fills PORTIONS; returns false when a line is too long for the block: the
// block holds no LF, no LF lies in a boundary window, or the last portion
// would hold nothing but its closing LF.  Touches only the bytes it searches.
bool SplitBlock(const BlockGeometry& geometry, const unsigned char* block, uint32_t* carry,
                Portion portions[kWorkers]);

// Prints the progress line of block BLOCKS (counted from 0) on PROGRESS,
// BYTES_READ bytes read so far.
void PrintProgress(FILE* progress, uint32_t blocks, uint64_t bytes_read, int64_t clock_start);

// How reading and scanning the input ended.
enum class InputEnd {
  kDone,         // every byte read and scanned
  kLineTooLong,  // a block could not be split (SplitBlock returned false)
  kShortRead,    // a read delivered fewer bytes than the file size promised
  kReadError,    // reading an input of unknown size failed
  kStopped,      // the scan layer's stop was requested (ScanStopReason says why)
};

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
