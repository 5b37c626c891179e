#include "driver/block.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/contract.h"
#include "driver/interrupt.h"
#include "driver/report.h"
#include "scan/pass.h"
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

// ---- Reading and scanning a file on the team ----
//
// A block (or the file's last part) is cut into pieces at fixed offsets.  A
// member claims the next piece to scan, preads it (or finds that another
// member has), and scans the lines that end in it: from the byte after the
// last LF of the pieces before it to its own last LF.  The bytes it scans
// are mostly the ones it has just read, still in its cache, and reading and
// scanning overlap across the members instead of taking turns for the whole
// block.  The records of piece k go to slot k of an ordered hand-over, so
// the dump holds them in file order.
//
// Whether a block's records may stand is known only when all of it is read:
// a short read, or a block that cannot be split, keeps every record of the
// block out of the dump, as when the whole block is read before its scan.
// So the round is held until the member that completes the last read has
// checked the block and released it.  A member that must wait for the
// release first claims and does the reads nobody has claimed yet; reads
// never wait, so the release comes even when every member waits.

struct PieceJob {
  PieceJob() : out(kMaxPieces, kPieceSlotSize, PieceJob::ToDump, this) {}
  static void ToDump(void* job, const char* data, size_t size) {
    std::fwrite(data, 1, size, static_cast<PieceJob*>(job)->dump);
  }

  // Set for each block or last part.
  FILE* dump = nullptr;
  const ScanPlan* plan = nullptr;
  WorkerState* workers = nullptr;
  int fd = -1;
  uint64_t base = 0;  // file offset of master[0]
  unsigned char* master = nullptr;
  uint32_t present = 0;  // master[0 .. present) holds the carry-over already
  uint32_t len = 0;      // the bytes to scan: master[0 .. len)
  uint32_t piece = 0;
  int pieces = 0;
  int scanners = 0;
  const BlockGeometry* split = nullptr;  // a full block, checked when read
  bool scan = true;                      // false: the members only read

  std::atomic<int> next_scan{0};
  std::atomic<int> next_read{0};
  std::atomic<int> reads_done{0};
  std::atomic<bool> read_failed{false};
  std::atomic<bool> read[kMaxPieces];
  int64_t last_lf[kMaxPieces];  // of each piece, -1 when it holds none
  WorkerCounters counted[kMaxPieces];

  // The verdict, written by the member that releases the round.
  bool short_read = false;
  bool split_ok = true;
  uint32_t carry = 0;

  OrderedOutput out;
};

// Made at the first use and kept, like the worker states: the hand-over's
// slots take their pages only when records fill them.
PieceJob& Pieces() {
  static PieceJob* const job = new PieceJob();
  return *job;
}

void ReleaseRound(PieceJob& job) {
  job.short_read = job.read_failed.load(std::memory_order_relaxed);
  bool keep = !job.short_read;
  if (keep && job.split != nullptr) {
    Portion portions[kWorkers];
    job.split_ok = SplitBlock(*job.split, job.master, &job.carry, portions);
    keep = job.split_ok;
  }
  job.out.Release(keep);
}

void ReadPiece(PieceJob& job, int k) {
  const uint32_t from = static_cast<uint32_t>(k) * job.piece;
  const uint32_t to = from + job.piece < job.len ? from + job.piece : job.len;
  for (uint32_t at = from > job.present ? from : job.present; at < to;) {
    const ssize_t n = pread(job.fd, job.master + at, to - at, static_cast<off_t>(job.base + at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // an error, or the file ended early
      job.read_failed.store(true, std::memory_order_relaxed);
      break;
    }
    at += static_cast<uint32_t>(n);
  }
  const void* lf = memrchr(job.master + from, kLF, to - from);
  job.last_lf[k] = lf ? static_cast<const unsigned char*>(lf) - job.master : -1;
  job.read[k].store(true, std::memory_order_release);
  // The last read to finish sees every other one's bytes.
  if (job.reads_done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.pieces) ReleaseRound(job);
}

// Claims and does the reads of pieces 0 .. UPTO that nobody has claimed.
void ReadUpTo(PieceJob& job, int upto) {
  for (;;) {
    int k = job.next_read.load(std::memory_order_relaxed);
    if (k > upto || k >= job.pieces) return;
    if (job.next_read.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) ReadPiece(job, k);
  }
}

void ReadTheRest(void* job) {
  PieceJob& j = *static_cast<PieceJob*>(job);
  ReadUpTo(j, j.pieces - 1);
}

// Piece K has been claimed for reading, by this member or a running one.
void WaitForRead(const PieceJob& job, int k) {
  for (int spins = 0; !job.read[k].load(std::memory_order_acquire); ++spins) {
    if (spins < 2000)
      SpinPause();
    else
      std::this_thread::yield();  // more members than cores: let the reader run
  }
}

void RunPieceJob(void* context, int member) {
  PieceJob& job = *static_cast<PieceJob*>(context);
  if (member >= job.scanners) return;
  WorkerState& w = job.workers[member];
  for (;;) {
    const int k = job.next_scan.fetch_add(1, std::memory_order_relaxed);
    if (k >= job.pieces) return;
    ReadUpTo(job, k);
    WaitForRead(job, k);
    int64_t first = 0;
    for (int i = k - 1; i >= 0; --i) {
      WaitForRead(job, i);
      if (job.last_lf[i] >= 0) {
        first = job.last_lf[i] + 1;
        break;
      }
    }
    const int64_t last = job.last_lf[k];
    // Counted on this thread's stack, for the reason the pass gives.
    WorkerCounters counted;
    if (job.scan && last >= first && !job.read_failed.load(std::memory_order_relaxed)) {
      w.records.ordered = &job.out;
      w.records.portion = static_cast<uint32_t>(k);
      Scan(*job.plan, job.master, static_cast<uint32_t>(first), static_cast<uint32_t>(last), w,
           counted);
      w.records.ordered = nullptr;
    }
    job.counted[k] = counted;
    job.out.Finish(static_cast<uint32_t>(k));
  }
}

// The descriptor the team reads INPUT through from OFFSET on, or -1 where
// the block is read by one call and then scanned: without a team of two or
// more (one thread alone measured 4% slower reading and scanning piece by
// piece), or without an offset to pread at.
int TeamReads(const Team* team, int64_t offset, FILE* input) {
  return team != nullptr && team->size() > 1 && offset >= 0 ? fileno(input) : -1;
}

// Whether the team may scan each piece as soon as it is read.  A piece's
// lines are cut from the next piece's at an LF that need not end a portion,
// and the portions' own ends are known only when the block is whole, so a
// pattern whose hits run across lines is searched portion by portion after
// the read, as the monad searches it.
bool ScanWhileReading(const ScanPlan& plan) { return !plan.spans_lines; }

// Whether the last block gave so many records (the dump grew by more than
// the geometry's dense_output since *DUMPED, which moves on) that its
// pieces would wait on each other to hand them over in file order: then the
// next block is read, split and scanned in turn, its portions handing over
// unordered.  A dump whose position cannot be told is never dense.
bool DenseOutput(const BlockGeometry& g, FILE* dump, int64_t* dumped) {
  const int64_t now = ftello(dump);
  const bool dense = now >= 0 && *dumped >= 0 && now - *dumped > g.dense_output;
  *dumped = now;
  return dense;
}

// What the team's read and scan of one stretch found.
struct PiecesEnd {
  bool short_read;
  bool split_ok;   // a full block only
  uint32_t carry;  // a full block that could be split: its bytes after the last LF
};

// Reads master[PRESENT .. LEN) from INPUT's descriptor at *OFFSET on (moved
// past them) and scans master[0 .. LEN) on TEAM, adding the counters into
// COUNTERS (one per portion, PORTIONS of them, the pieces dealt out in
// order).  SPLIT: the stretch is a full block, which must split.  Without
// SCAN the members only read it (SPLIT is then null).
PiecesEnd ReadAndScan(const BlockGeometry& g, Team* team, int fd, int64_t* offset,
                      unsigned char* master, uint32_t present, uint32_t len,
                      const BlockGeometry* split, const ScanPlan& plan, WorkerState* workers,
                      WorkerCounters* counters, int portions, bool scan = true) {
  PieceJob& job = Pieces();
  job.scan = scan;
  job.dump = plan.settings.dump;
  job.plan = &plan;
  job.workers = workers;
  job.fd = fd;
  job.base = static_cast<uint64_t>(*offset) - present;
  job.master = master;
  job.present = present;
  job.len = len;
  job.split = split;
  job.scanners = team->size() < kWorkers ? team->size() : kWorkers;
  uint64_t piece = (uint64_t{len} + kPiecesPerMember * job.scanners - 1) /
                   (uint64_t{kPiecesPerMember} * job.scanners);
  if (piece > kReadPiece) piece = kReadPiece;
  if (piece < g.piece_min) piece = g.piece_min;
  const uint64_t fewest = (uint64_t{len} + kMaxPieces - 1) / kMaxPieces;
  if (piece < fewest) piece = fewest;
  job.piece = static_cast<uint32_t>(piece);
  job.pieces = static_cast<int>((len + piece - 1) / piece);
  job.next_scan.store(0, std::memory_order_relaxed);
  job.next_read.store(0, std::memory_order_relaxed);
  job.reads_done.store(0, std::memory_order_relaxed);
  job.read_failed.store(false, std::memory_order_relaxed);
  for (int k = 0; k < job.pieces; ++k) job.read[k].store(false, std::memory_order_relaxed);
  job.short_read = false;
  job.split_ok = true;
  job.carry = 0;
  job.out.BeginHeld(static_cast<uint32_t>(job.pieces), ReadTheRest, &job);
  if (job.pieces == 1)
    RunPieceJob(&job, 0);
  else
    team->Run(RunPieceJob, &job);
  for (int k = 0; k < job.pieces; ++k)
    counters[portions == 1 ? 0 : k * portions / job.pieces] += job.counted[k];
  *offset += static_cast<int64_t>(len - present);
  return PiecesEnd{job.short_read, job.split_ok, job.carry};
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
  const int count =
      team != nullptr && team->size() > 1 ? CutAtLineFeeds(master, len, g.piece_min, portions) : 1;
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
  const int fd = TeamReads(team, *offset, input);
  FILE* const dump = plan.settings.dump;
  int64_t dumped = fd >= 0 ? ftello(dump) : -1;
  const bool at_once_allowed = fd >= 0 && ScanWhileReading(plan);
  bool at_once = at_once_allowed;  // read and scanned together by the team
  do {
    if (at_once) {
      const PiecesEnd end = ReadAndScan(g, team, fd, offset, master, c, g.block_size, &g, plan,
                                        workers, counters, kWorkers);
      // An interrupt ends the run as a stop whatever the block held; a
      // stop of the block's own scan counts only if the block stands.
      const bool interrupted = ScanStopReason() == ScanStop::kInterrupted;
      if (end.short_read)
        return BlockLoopEnd{interrupted ? InputEnd::kStopped : InputEnd::kShortRead, c, r,
                            blocks + 1};
      r = r + c - g.block_size;
      PrintProgress(progress, blocks, file_size - r, clock_start);
      ++blocks;
      if (!end.split_ok)
        return BlockLoopEnd{interrupted ? InputEnd::kStopped : InputEnd::kLineTooLong, c, r,
                            blocks};
      if (ScanStopRequested()) return BlockLoopEnd{InputEnd::kStopped, c, r, blocks};
      c = end.carry;
      std::memmove(master, master + g.block_size - c, c);
    } else {
      // The block read whole, then split and scanned by portions: by the
      // team's preads after a block of many records, whose portions then
      // hand them over unordered as fast as the stream takes them; else by
      // one read of the stream.
      const bool read_ok = fd >= 0 ? !ReadAndScan(g, team, fd, offset, master, c, g.block_size,
                                                  nullptr, plan, workers, counters, kWorkers, false)
                                          .short_read
                                   : ReadExactly(input, master + c, g.block_size - c);
      if (ScanStopRequested()) return BlockLoopEnd{InputEnd::kStopped, c, r, blocks};
      if (!read_ok) return BlockLoopEnd{InputEnd::kShortRead, c, r, blocks + 1};
      r = r + c - g.block_size;
      PrintProgress(progress, blocks, file_size - r, clock_start);
      ++blocks;
      const InputEnd passed = PassBlock(g, master, &c, team, plan, workers, counters);
      if (passed != InputEnd::kDone) return BlockLoopEnd{passed, c, r, blocks};
    }
    at_once = at_once_allowed && !DenseOutput(g, dump, &dumped);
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
  const int fd = TeamReads(team, offset, input);
  const uint32_t len = static_cast<uint32_t>(c + r);
  if (r != 0 && fd >= 0 && ScanWhileReading(plan)) {
    const PiecesEnd end =
        ReadAndScan(g, team, fd, &offset, master, c, len, nullptr, plan, workers, serial, 1);
    if (end.short_read)
      return ScanStopReason() == ScanStop::kInterrupted ? InputEnd::kStopped : InputEnd::kShortRead;
  } else if (r != 0) {
    // r < block_size - c here, so carry-over and rest fit in the block.
    const bool read_ok = fd >= 0 ? !ReadAndScan(g, team, fd, &offset, master, c, len, nullptr, plan,
                                                workers, serial, 1, false)
                                        .short_read
                                 : ReadExactly(input, master + c, r);
    if (ScanStopRequested()) return InputEnd::kStopped;
    if (!read_ok) return InputEnd::kShortRead;
    ScanLastPart(g, team, plan, master, len, workers, counters, serial);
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
