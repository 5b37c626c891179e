#include "driver/block.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/contract.h"
#include "driver/interrupt.h"
#include "driver/report.h"
#include "scan/scanner.h"
#include "scan/stop.h"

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

// Reads COUNT bytes into DST, fewer only where the input ends or the run is
// interrupted (the caller looks at the stop first), and sets *GOT to the
// count read; false on a read error.  Each read of the descriptor waits for
// input or an interrupt first, so a pipe that stays empty cannot hold an
// interrupted run; a stream without a descriptor is read by stdio.
bool ReadUpTo(FILE* input, unsigned char* dst, uint64_t count, uint64_t* got) {
  uint64_t done = 0;
  const int fd = fileno(input);
  if (fd >= 0) {
    while (done < count && WaitForInput(fd)) {
      const ssize_t n = read(fd, dst + done, static_cast<size_t>(count - done));
      if (n > 0)
        done += static_cast<uint64_t>(n);
      else if (n == 0)
        break;
      else if (errno != EAGAIN && errno != EINTR)
        return false;
    }
  } else {
    for (;;) {
      done += std::fread(dst + done, 1, count - done, input);
      if (done == count || std::feof(input)) break;
      if (errno != EINTR) return false;
      std::clearerr(input);
      if (ScanStopRequested()) break;
    }
  }
  *got = done;
  return true;
}

// The team's read of COUNT bytes at OFFSET of FD into DST: the members claim
// pieces of it and pread each in full.
struct ReadJob {
  int fd;
  uint64_t offset;
  unsigned char* dst;
  uint64_t count;
  uint64_t piece;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> short_read{false};
};

void RunRead(void* context, int) {
  ReadJob& job = *static_cast<ReadJob*>(context);
  for (;;) {
    const uint64_t from = job.next.fetch_add(job.piece, std::memory_order_relaxed);
    if (from >= job.count) return;
    const uint64_t to = from + job.piece < job.count ? from + job.piece : job.count;
    for (uint64_t at = from; at < to;) {
      const ssize_t n = pread(job.fd, job.dst + at, to - at, static_cast<off_t>(job.offset + at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // an error, or the file ended early
        job.short_read.store(true, std::memory_order_relaxed);
        return;
      }
      at += static_cast<uint64_t>(n);
    }
  }
}

// Exactly COUNT bytes of INPUT into DST, from *OFFSET on, which moves past
// them: by the team's preads where INPUT has a descriptor, else by the
// stream.  False on a short read.
bool ReadBlock(Team* team, FILE* input, int64_t* offset, unsigned char* dst, uint64_t count) {
  const int fd = *offset >= 0 ? fileno(input) : -1;
  if (team == nullptr || fd < 0) return ReadExactly(input, dst, count);
  ReadJob job;
  job.fd = fd;
  job.offset = static_cast<uint64_t>(*offset);
  job.dst = dst;
  job.count = count;
  // Enough pieces for every member to take a few, each large enough that a
  // read costs little beside its copy.
  job.piece = kReadPiece;
  if (count <= job.piece)
    RunRead(&job, 0);
  else
    team->Run(RunRead, &job);
  *offset += static_cast<int64_t>(count);
  return !job.short_read.load(std::memory_order_relaxed);
}

// The dump stream as the ordered hand-over's sink.
void WriteToDump(void* dump, const char* data, size_t size) {
  std::fwrite(data, 1, size, static_cast<FILE*>(dump));
}

// The input's last LEN bytes, at the start of MASTER: cut at LFs and scanned
// on the team with the records handed over in file order, or by the calling
// thread alone with the SERIAL counters when the part is small.
void ScanLastPart(const BlockGeometry& g, Team* team, const ScanPlan& plan, unsigned char* master,
                  uint32_t len, WorkerState* workers, WorkerCounters* counters,
                  WorkerCounters* serial) {
  Portion portions[kWorkers];
  const int count = team != nullptr && team->size() > 1
                        ? CutAtLineFeeds(master, len, g.last_part_portion_min, portions)
                        : 1;
  if (count == 1) {
    Scan(plan, master, 0, len - 1, workers[0], *serial);
    return;
  }
  OrderedOutput ordered(kWorkers, kRecordQueueSize, WriteToDump, plan.settings.dump);
  OrderedPass(team, plan, master, portions, count, workers, counters, &ordered);
}

// The progress line of block BLOCKS (counted from 0), BYTES_READ bytes read
// so far.
void PrintProgress(FILE* progress, uint32_t blocks, uint64_t bytes_read, int64_t clock_start) {
  char figure[kFormatBufferSize];
  const uint64_t rate = bytes_read / TicksSince(clock_start);
  std::fprintf(progress, "%s; %s bytes/clock\r", kSpinner[blocks % kSpinnerSteps],
               FormatPaddedGrouped(rate, figure) + (kPaddedGroupedWidth - kProgressFigureWidth));
  std::fflush(progress);
}

// Splits the full block in MASTER, runs the parallel pass on it and moves
// the carry-over (*CARRY bytes afterwards) to the start.
InputEnd PassBlock(const BlockGeometry& g, unsigned char* master, uint32_t* carry, Team* team,
                   const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters) {
  Portion portions[kWorkers];
  if (!SplitBlock(g, master, carry, portions)) return InputEnd::kLineTooLong;
  ParallelPass(team, plan, master, portions, workers, counters);
  if (ScanStopRequested()) return InputEnd::kStopped;
  // In the shipped geometry the carry-over is at most 458,750 bytes (the
  // last portion holds more than its LF), so the two ranges never overlap;
  // memmove keeps other geometries safe as well.
  std::memmove(master, master + g.block_size - *carry, *carry);
  return InputEnd::kDone;
}

// The block loop from *OFFSET (moved along with the reads).
BlockLoopEnd RunBlocks(const BlockGeometry& g, FILE* input, int64_t* offset, uint64_t file_size,
                       unsigned char* master, Team* team, const ScanPlan& plan,
                       WorkerState* workers, WorkerCounters* counters, int64_t clock_start,
                       FILE* progress) {
  uint64_t r = file_size;
  uint32_t c = 0;
  uint32_t blocks = 0;
  do {
    const bool read_ok = ReadBlock(team, input, offset, master + c, g.block_size - c);
    if (ScanStopRequested()) return BlockLoopEnd{InputEnd::kStopped, c, r, blocks};
    if (!read_ok) return BlockLoopEnd{InputEnd::kShortRead, c, r, blocks + 1};
    r = r + c - g.block_size;
    PrintProgress(progress, blocks, file_size - r, clock_start);
    ++blocks;
    const InputEnd passed = PassBlock(g, master, &c, team, plan, workers, counters);
    if (passed != InputEnd::kDone) return BlockLoopEnd{passed, c, r, blocks};
  } while (r >= g.block_size - c);
  return BlockLoopEnd{InputEnd::kDone, c, r, blocks};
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
                          unsigned char* master, Team* team, const ScanPlan& plan,
                          WorkerState* workers, WorkerCounters* counters, int64_t clock_start,
                          FILE* progress) {
  BRISALMA_EXPECTS(IsUsable(g) && file_size >= g.block_size);
  int64_t offset = ftello(input);
  return RunBlocks(g, input, &offset, file_size, master, team, plan, workers, counters, clock_start,
                   progress);
}

InputEnd ScanInput(const BlockGeometry& g, FILE* input, uint64_t file_size, unsigned char* master,
                   Team* team, const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters,
                   WorkerCounters* serial, int64_t clock_start, FILE* progress) {
  int64_t offset = ftello(input);
  uint32_t c = 0;
  uint64_t r = file_size;
  if (file_size >= g.block_size) {
    const BlockLoopEnd end = RunBlocks(g, input, &offset, file_size, master, team, plan, workers,
                                       counters, clock_start, progress);
    if (end.status != InputEnd::kDone) return end.status;
    c = end.carry;
    r = end.unread;
  }
  if (r != 0) {
    // r < block_size - c here, so carry-over and rest fit in the block.
    const bool read_ok = ReadBlock(team, input, &offset, master + c, r);
    if (ScanStopRequested()) return InputEnd::kStopped;
    if (!read_ok) return InputEnd::kShortRead;
    ScanLastPart(g, team, plan, master, static_cast<uint32_t>(c + r), workers, counters, serial);
  }
  return ScanStopRequested() ? InputEnd::kStopped : InputEnd::kDone;
}

InputEnd ScanStream(const BlockGeometry& g, FILE* input, unsigned char* master, Team* team,
                    const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters,
                    WorkerCounters* serial, int64_t clock_start, FILE* progress,
                    uint64_t* bytes_read) {
  BRISALMA_EXPECTS(IsUsable(g));
  *bytes_read = 0;
  uint32_t c = 0;
  for (uint32_t blocks = 0;; ++blocks) {
    const uint32_t want = g.block_size - c;
    uint64_t got = 0;
    const bool read_ok = ReadUpTo(input, master + c, want, &got);
    *bytes_read += got;
    if (ScanStopRequested()) return InputEnd::kStopped;
    if (!read_ok) return InputEnd::kReadError;
    if (got < want) {
      // As after the last block of a measured file: nothing read, nothing
      // scanned (a carry-over left is a last line without LF).
      if (got != 0)
        ScanLastPart(g, team, plan, master, static_cast<uint32_t>(c + got), workers, counters,
                     serial);
      return ScanStopRequested() ? InputEnd::kStopped : InputEnd::kDone;
    }
    PrintProgress(progress, blocks, *bytes_read, clock_start);
    const InputEnd passed = PassBlock(g, master, &c, team, plan, workers, counters);
    if (passed != InputEnd::kDone) return passed;
  }
}

}  // namespace brisalma
