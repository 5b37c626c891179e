#include "driver/block.h"

#include <cstring>

#include "common/fail.h"
#include "driver/report.h"
#include "scan/scanner.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr uint32_t kBlockLast = kBlockSize - 1;
const char* const kSpinner[] = {"|", "/", "-", "\\"};
constexpr uint32_t kSpinnerSteps = sizeof kSpinner / sizeof kSpinner[0];
// The progress line shows the last 14 characters of the padded figure: its
// lower 11 digits and their three commas, enough for 99 GB per tick.
constexpr int kProgressFigureWidth = 14;

[[noreturn]] void FailTooLongLine() {
  Fail(kExitFailure,
       "Brisalma: Failure! Too long line encountered. Increase Master-Buffer size.\n");
}

}  // namespace

bool SplitBlock(const unsigned char* block, uint32_t* carry, Portion portions[kWorkers]) {
  if (block[kBlockLast] == kLF) {
    *carry = 0;
  } else {
    const void* lf = memrchr(block, kLF, kBlockLast);
    if (lf == nullptr) return false;  // no LF in the whole block
    *carry = kBlockLast - static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
  }
  uint32_t start = 0;
  for (uint32_t p = 1; p < kWorkers; ++p) {
    const uint32_t from = p * kPortionStride - 1;
    uint32_t window = kBoundaryWindow;
    if (window > kBlockSize - from) window = kBlockSize - from;
    const void* lf = std::memchr(block + from, kLF, window);
    if (lf == nullptr) return false;
    const uint32_t q = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
    portions[p - 1] = Portion{start, q};
    start = q + 1;
  }
  const uint32_t end = kBlockLast - *carry;
  if (start >= end) return false;
  portions[kWorkers - 1] = Portion{start, end};
  return true;
}

void ReadExactly(FILE* input, unsigned char* dst, uint64_t count, const char* name) {
  if (std::fread(dst, 1, count, input) != count)
    Fail(kExitFailure, "Brisalma: Can't read %s file.\n", name);
}

BlockLoopEnd RunBlockLoop(FILE* input, uint64_t file_size, unsigned char* master,
                          const RunSettings& settings, WorkerState* workers,
                          WorkerCounters* counters, int64_t clock_start) {
  uint64_t r = file_size;
  uint32_t c = 0;
  uint32_t blocks = 0;
  Portion portions[kWorkers];
  char figure[kFormatBufferSize];
  do {
    ReadExactly(input, master + c, kBlockSize - c, settings.input_name);
    r = r + c - kBlockSize;

    const uint64_t rate = (file_size - r) / TicksSince(clock_start);
    std::printf("%s; %s bytes/clock\r", kSpinner[blocks % kSpinnerSteps],
                FormatPaddedGrouped(rate, figure) + (kPaddedGroupedWidth - kProgressFigureWidth));
    ++blocks;
    std::fflush(stdout);

    if (!SplitBlock(master, &c, portions)) FailTooLongLine();
    ParallelPass(settings, master, portions, workers, counters);
    // A block that passed the split has a carry-over of at most 458,750
    // bytes, so source and destination never overlap.
    std::memcpy(master, master + kBlockSize - c, c);
  } while (r >= kBlockSize - c);
  return BlockLoopEnd{c, r};
}

}  // namespace brisalma
