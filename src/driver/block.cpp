#include "driver/block.h"

#include <cstring>

#include "common/contract.h"
#include "driver/report.h"
#include "scan/scanner.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
const char* const kSpinner[] = {"|", "/", "-", "\\"};
constexpr uint32_t kSpinnerSteps = sizeof kSpinner / sizeof kSpinner[0];
// The progress line shows the last 14 characters of the padded figure: its
// lower 11 digits and their three commas, enough for 99 GB per tick.
constexpr int kProgressFigureWidth = 14;

// Exactly COUNT bytes, or false: a short read would scan stale bytes as if
// they were the file.
bool ReadExactly(FILE* input, unsigned char* dst, uint64_t count) {
  return std::fread(dst, 1, count, input) == count;
}

}  // namespace

bool SplitBlock(const BlockGeometry& g, const unsigned char* block, uint32_t* carry,
                Portion portions[kWorkers]) {
  BRISALMA_EXPECTS(IsUsable(g));
  const uint32_t last = g.block_size - 1;
  if (block[last] == kLF) {
    *carry = 0;
  } else {
    const void* lf = memrchr(block, kLF, last);
    if (lf == nullptr) return false;  // no LF in the whole block
    *carry = last - static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
  }
  uint32_t start = 0;
  for (uint32_t p = 1; p < kWorkers; ++p) {
    const uint32_t from = p * g.portion_stride - 1;
    uint32_t window = g.boundary_window;
    if (window > g.block_size - from) window = g.block_size - from;
    const void* lf = std::memchr(block + from, kLF, window);
    if (lf == nullptr) return false;
    const uint32_t q = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
    portions[p - 1] = Portion{start, q};
    start = q + 1;
  }
  const uint32_t end = last - *carry;
  if (start >= end) return false;
  portions[kWorkers - 1] = Portion{start, end};
  return true;
}

BlockLoopEnd RunBlockLoop(const BlockGeometry& g, FILE* input, uint64_t file_size,
                          unsigned char* master, const RunSettings& settings, WorkerState* workers,
                          WorkerCounters* counters, int64_t clock_start, FILE* progress) {
  BRISALMA_EXPECTS(IsUsable(g) && file_size >= g.block_size);
  uint64_t r = file_size;
  uint32_t c = 0;
  uint32_t blocks = 0;
  Portion portions[kWorkers];
  char figure[kFormatBufferSize];
  do {
    if (!ReadExactly(input, master + c, g.block_size - c))
      return BlockLoopEnd{InputEnd::kShortRead, c, r, blocks + 1};
    r = r + c - g.block_size;

    const uint64_t rate = (file_size - r) / TicksSince(clock_start);
    std::fprintf(progress, "%s; %s bytes/clock\r", kSpinner[blocks % kSpinnerSteps],
                 FormatPaddedGrouped(rate, figure) + (kPaddedGroupedWidth - kProgressFigureWidth));
    ++blocks;
    std::fflush(progress);

    if (!SplitBlock(g, master, &c, portions))
      return BlockLoopEnd{InputEnd::kLineTooLong, c, r, blocks};
    ParallelPass(settings, master, portions, workers, counters);
    // In the shipped geometry the carry-over is at most 458,750 bytes (the
    // last portion holds more than its LF), so the two ranges never overlap;
    // memmove keeps other geometries safe as well.
    std::memmove(master, master + g.block_size - c, c);
  } while (r >= g.block_size - c);
  return BlockLoopEnd{InputEnd::kDone, c, r, blocks};
}

InputEnd ScanInput(const BlockGeometry& g, FILE* input, uint64_t file_size, unsigned char* master,
                   const RunSettings& settings, WorkerState* workers, WorkerCounters* counters,
                   WorkerCounters* serial, int64_t clock_start, FILE* progress) {
  uint32_t c = 0;
  uint64_t r = file_size;
  if (file_size >= g.block_size) {
    const BlockLoopEnd end = RunBlockLoop(g, input, file_size, master, settings, workers, counters,
                                          clock_start, progress);
    if (end.status != InputEnd::kDone) return end.status;
    c = end.carry;
    r = end.unread;
  }
  if (r != 0) {
    // r < block_size - c here, so carry-over and rest fit in the block.
    if (!ReadExactly(input, master + c, r)) return InputEnd::kShortRead;
    Scan(settings, master, 0, static_cast<uint32_t>(c + r - 1), workers[0], *serial);
  }
  return InputEnd::kDone;
}

}  // namespace brisalma
