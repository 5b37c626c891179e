// Fixed sizes of the whole program, in one place.  Tests build inputs around
// these values; nothing else in the tree spells them out.
#pragma once

#include <cstdint>

namespace brisalma {

// One block: the bytes read per pass of the block loop (7 MB).
constexpr uint32_t kBlockSize = 0x700000;  // 7,340,032
// The allocation behind the Master-Buffer: the block plus 65 bytes, so the
// block can start at the next multiple of 64 strictly above the allocation
// and still leave one byte beyond its end.
constexpr uint32_t kMasterAllocSize = kBlockSize + 65;  // 7,340,097
constexpr uint32_t kMasterAlign = 64;
constexpr unsigned long kMasterMegabytes = 7;

// Every full block is cut into this many portions, whatever the core count.
constexpr int kWorkers = 16;
// Nominal distance between portion ends, and how far past a nominal end the
// closing line feed may lie.
constexpr uint32_t kPortionStride = 0x70000;  // 458,752
constexpr uint32_t kBoundaryWindow = 535192;

// The pattern: at most this many bytes, plus a NUL.
constexpr int32_t kPatternMax = 126;

// Exact regime: a hit xgram of this many bytes or more (CR counted) is
// passed over.  The usage text quotes the same figure.
constexpr uint32_t kExactXgramLimit = 21168;

// Per-line walk: line copies hold a line of up to 21169 bytes and its NUL.
constexpr uint32_t kLineCopySize = 21172;
constexpr uint32_t kLineCopySlack = 16;
// line copy limit = 21042 * two-argument flag + 128
constexpr int32_t kLineCopyLimitStep = 21042;
constexpr int32_t kLineCopyLimitBase = 128;

// Each worker's queue of records: room for the longest record with an input
// name of a few kilobytes; a record that would not fit even in an empty queue
// is formatted by the stream itself.
constexpr uint32_t kRecordQueueSize = 1 << 16;

// The dump stream's buffer.
constexpr uint32_t kDumpBufferSize = 1 << 18;

// Fuzzy regime: matrix side, and the line length that ends the run.
constexpr int32_t kMatrixDim = 127;
constexpr int32_t kFuzzyStopLength = 127;
constexpr uint32_t kPrevLineSize = 128;

// Wildcards regime: the longest line the matcher ever sees.
constexpr int32_t kWildcardLineMax = kLineCopyLimitStep + kLineCopyLimitBase - 1;  // 21169

}  // namespace brisalma
