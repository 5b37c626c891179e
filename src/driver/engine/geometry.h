// The shape of the blocks the engine reads, the rule that cuts a block into
// its portions, and how reading and scanning an input ends: what the
// engine's block loops share with the programs that run them.
#pragma once

#include <cstdint>

#include "common/portion.h"
#include "common/sizes.h"

namespace brisalma {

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

// How reading and scanning the input ended.
enum class InputEnd {
  kDone,         // every byte read and scanned
  kLineTooLong,  // a block could not be split (SplitBlock returned false)
  kShortRead,    // a read delivered fewer bytes than the file size promised
  kReadError,    // reading an input of unknown size failed
  kStopped,      // the scan layer's stop was requested (ScanStopReason says why)
};

}  // namespace brisalma
