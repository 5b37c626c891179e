// Fixed sizes of the whole program, each with the reason for its value.
// Tests build inputs around these values; nothing else in the tree spells
// them out.
#pragma once

#include <cstdint>

namespace brisalma {

// ---- The block and its portions ----

// One block: the bytes read per pass of the block loop (7 MB).  Users see it
// as one progress line per block and as the longest line the run accepts;
// every figure below that divides the block depends on it.
constexpr uint32_t kBlockSize = 0x700000;  // 7,340,032
// The start-up line names the Master-Buffer in whole megabytes.
constexpr unsigned long kMasterMegabytes = kBlockSize >> 20;  // 7
// The block starts at a multiple of 64 (a cache line) inside its allocation.
constexpr uint32_t kMasterAlign = 64;
// The allocation behind the Master-Buffer: the block plus 65 bytes, so the
// block can start at the next multiple of 64 strictly above the allocation
// and still leave one byte beyond its end.
constexpr uint32_t kMasterAllocSize = kBlockSize + kMasterAlign + 1;  // 7,340,097

// Every full block is cut into this many portions, whatever the core count:
// the dump of a run must not depend on the machine, and sixteen portions keep
// up to sixteen cores busy.
constexpr int kWorkers = 16;
// Nominal distance between portion ends: an even share of the block.
constexpr uint32_t kPortionStride = kBlockSize / kWorkers;  // 0x70000 = 458,752
static_assert(kPortionStride * kWorkers == kBlockSize, "portions tile the block");
// How far from a nominal end the split looks for the portion's closing LF.
// The figure is part of what users see: a line that ends further than this
// past a nominal end stops the run with the too-long-line message, and the
// tests pin that edge.  Being longer than the stride, the window lets one
// long line cover the next nominal end as well; that portion is then empty.
constexpr uint32_t kBoundaryWindow = 535192;
static_assert(kBoundaryWindow > kPortionStride, "one line may swallow a whole portion");

// The team reads a file's block, or its last part, in pieces and scans each
// piece right after its read, while the bytes are still in the reader's
// cache.  About four pieces per member keep the members busy to the end of
// a block whatever its lines cost, as long as a piece stays above
// kPieceMin; at most kReadPiece, so that a piece fits in the cache of one
// core.  The records of a piece wait in a slot of the ordered hand-over
// (kPieceSlotSize) until the pieces before it have handed theirs over.
constexpr int kPiecesPerMember = 4;
constexpr uint32_t kReadPiece = 1 << 18;  // 256 KB
// Also the smallest portion of a last part read from a pipe: a smaller part
// is scanned by one thread, which costs less than waking the others.
constexpr uint32_t kPieceMin = 1 << 16;  // 64 KB
constexpr int kMaxPieces = kPiecesPerMember * kWorkers + 8;
constexpr uint32_t kPieceSlotSize = 1 << 15;  // 32 KB
// A block whose records pass this made the pieces wait for each other:
// "**" on 64 MB took 367 ms read and scanned at once, 201 ms split and
// scanned by portions that hand over unordered.  After such a block the
// next one goes the second way.  The team's flow of blocks holds that many
// records of each block in flight beyond its slots, so a block below the
// bar never waits for its turn: the densest blocks of "ze" on the 1 GiB
// text give 0.96 MB.  Three blocks' worth, with their slots, keep the flow
// within the 16 MiB bound; a bar 64 times higher took 116 to 131 MB where
// every line is a record.
constexpr int64_t kDenseBlockOutput = int64_t{1152} << 10;  // 1,179,648

// ---- Reading an input whose size says nothing ----

// Its first read asks for this many bytes, as grep's do, and each read
// that comes back full asks twice as many the next time, up to what the
// caller has room for.  A pseudo file answers a small read (/proc/sys
// refuses reads of 4 MiB or more), and a fast writer soon gets reads as
// large as a whole block would ask: from `cat FILE |` (0.8 MB per read on
// average, on Linux 7.3), Brisalma-monad read 256 MB in 405 reads where
// asking for each block's rest took 324, in the same time.
constexpr uint32_t kFirstRead = 96 * 1024;

// ---- The pattern ----

// The pattern: at most this many bytes, plus a NUL, in every regime.  The
// exact search keeps pattern positions in one-byte table entries (up to
// n - 1 = 125), and the distance matrix has one column per pattern byte and
// one for the border (kMatrixDim).
constexpr int32_t kPatternMax = 126;

// ---- Line limits (lengths before the LF, a CR counted) ----

// Exact regime: a hit xgram of this many bytes or more is passed over without
// a count.  Its records are taken from the block itself, so no buffer sets the
// figure; it is the limit the program has always reported, and the usage text
// quotes it.
constexpr uint32_t kExactXgramLimit = 21168;

// Line copy limits of the per-line walk: a line this long or longer is
// counted in the total and not examined.  The wildcards regime examines lines
// of up to 21169 bytes.
constexpr int32_t kTwoArgLineCopyLimit = 21170;
// The fuzzy regime must still see a line of 127 bytes, on which it stops the
// run (kFuzzyStopLength); longer lines are passed over.
constexpr int32_t kFuzzyStopLength = 127;
constexpr int32_t kFuzzyLineCopyLimit = kFuzzyStopLength + 1;  // 128

// Wildcards regime: the longest line the matcher ever sees.
constexpr int32_t kWildcardLineMax = kTwoArgLineCopyLimit - 1;  // 21169

// ---- Fuzzy regime ----

// Matrix side: row m for the first m line bytes (a checked line has at most
// 126), column j for the first j pattern bytes, and row and column 0 for the
// border.
constexpr int32_t kMatrixDim = kPatternMax + 1;  // 127
static_assert(kMatrixDim == kFuzzyStopLength, "every checked line has a row per byte");

// ---- Output ----

// Each worker's queue of records: room for the longest record (about 21 KB)
// with an input name of a few kilobytes; a record that would not fit even in
// an empty queue is built in one piece and written on its own.
constexpr uint32_t kRecordQueueSize = 1 << 16;

// The dump stream's buffer.  Every flush is a write system call made under
// the stream's lock while the other workers wait for it: 256 KB makes
// flushes rare and costs little beside the 7 MB block.
constexpr uint32_t kDumpBufferSize = 1 << 18;

// A page of memory, as the page cache and anonymous mappings use it.
constexpr uint32_t kPageSize = 4096;

}  // namespace brisalma
