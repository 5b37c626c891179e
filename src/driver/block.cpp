#include "driver/block.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/contract.h"
#include "driver/decode/source.h"
#include "driver/dump_space.h"
#include "driver/engine/block_flow.h"
#include "driver/engine/pieces.h"
#include "driver/engine/reads.h"
#include "driver/interrupt.h"
#include "driver/report.h"
#include "scan/pass.h"
#include "scan/printer.h"
#include "scan/scanner.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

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
// interrupted run, and asks no more than READS allows, so a pseudo file
// that refuses a read of a whole block is read all the same; a stream
// without a descriptor is read by stdio.
bool ReadUpTo(FILE* input, unsigned char* dst, uint64_t count, uint64_t* got, GrowingReads* reads) {
  uint64_t done = 0;
  const int fd = fileno(input);
  if (fd >= 0) {
    while (done < count && WaitForInput(fd)) {
      const ssize_t n = reads->Read(fd, dst + done, static_cast<size_t>(count - done));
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

// Gives the pages of the buffers just freed back to the system: the
// allocator keeps freed blocks of these sizes in its heap unless told, and
// they would stay in the run's memory beside the next road's.
void GiveBackFreed() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// ---- Reading and scanning a file on the team ----
//
// Full blocks flow through the team (BlockFlow); the file's last part is
// read and scanned by a PieceRound, each piece's lines turning into records
// in slot k of the round's hand-over.

// The dump's line work, the same on either of the engine's roads: the
// lines' records go to the hand-over's slot, scanned with worker state M.
struct DumpLines {
  const ScanPlan* plan = nullptr;
  WorkerState* workers = nullptr;
};

void ScanDumpLines(void* context, const unsigned char* buf, uint64_t, uint32_t first, uint32_t last,
                   int member, OrderedOutput* out, uint32_t slot, WorkerCounters* counted) {
  const DumpLines& d = *static_cast<const DumpLines*>(context);
  WorkerState& w = d.workers[member];
  w.records.ordered = out;
  w.records.portion = slot;
  // Counted on this thread's stack, for the reason the pass gives.
  WorkerCounters c;
  Scan(*d.plan, buf, first, last, w, c);
  w.records.ordered = nullptr;
  *counted += c;
}

// Each kept block's progress line, in block order.
struct ProgressLines {
  FILE* progress = nullptr;
  int64_t clock_start = 0;
};

void PrintBlockProgress(void* context, uint32_t block, uint64_t bytes) {
  const ProgressLines& p = *static_cast<const ProgressLines*>(context);
  PrintProgress(p.progress, block, bytes, p.clock_start);
}

// What a round's pieces share while one stretch is read and scanned.
struct BlockPieces {
  DumpLines* lines = nullptr;
  const unsigned char* master = nullptr;
  OrderedOutput* out = nullptr;
  WorkerCounters counted[kMaxPieces];
};

void ScanBlockPiece(void* context, const PieceLines& lines) {
  BlockPieces& job = *static_cast<BlockPieces*>(context);
  if (lines.last_lf < lines.first) return;
  WorkerCounters counted;
  ScanDumpLines(job.lines, job.master, 0, lines.first, static_cast<uint32_t>(lines.last_lf),
                lines.member, job.out, lines.piece, &counted);
  job.counted[lines.piece] = counted;
}

// The dump stream as the ordered hand-over's sink.
void WriteToDump(void* dump, const char* data, size_t size) {
  WriteRecords(static_cast<FILE*>(dump), data, size);
}

// The team's reads of one input file into the Master-Buffer, from the
// offset of the next read on, through one PieceRound.  Made once per input,
// not per block: the round's hand-over takes its pages only when records
// fill them.
class FileReads {
 public:
  FileReads(const BlockGeometry& g, Team* team, int fd, int64_t offset, unsigned char* master,
            const ScanPlan& plan, WorkerState* workers)
      : g_(g),
        team_(team),
        fd_(fd),
        offset_(offset),
        master_(master),
        lines_{&plan, workers},
        dump_(plan.settings.dump),
        round_(kPieceSlotSize, DumpSpace::Sink, &dump_) {}

  // Reads and scans the input's last part, LEN bytes in all with the
  // carry-over, into the SERIAL counters; false when a read came short.
  bool LastPart(uint32_t carry, uint32_t len, WorkerCounters* serial) {
    return Round(carry, len, serial, true);
  }
  // Reads and scans full blocks on the team without a join between them,
  // from START on (its offset is that of the next read), as long as the
  // file holds another one and none fails or gives dense output; with
  // SERIAL, then the last part too, into SERIAL.
  BlockFlow::End Flow(BlockFlow::Start start, uint64_t file_size, WorkerCounters* counters,
                      WorkerCounters* serial, int64_t clock_start, FILE* progress) {
    if (master_filled_) ReleaseMaster();
    if (flow_ == nullptr)
      flow_.reset(new BlockFlow(g_, team_, fd_, master_, LineWork{ScanDumpLines, &lines_},
                                DumpSpace::Sink, &dump_));
    start.offset = offset_;
    ProgressLines lines{progress, clock_start};
    const BlockFlow::End end =
        flow_->Run(start, file_size, counters, serial, BlockTell{PrintBlockProgress, &lines});
    offset_ += static_cast<int64_t>(start.unread - end.unread);
    // The blocks after dense output take the Master-Buffer whole and a
    // hand-over of their own: the flow gives back its buffers and slots
    // meanwhile, which keeps the run within its memory bound.
    if (end.dense) {
      flow_.reset();
      GiveBackFreed();
    }
    return end;
  }
  // Only reads master[CARRY .. LEN); false when a read came short.
  bool Read(uint32_t carry, uint32_t len) {
    WorkerCounters none;
    return Round(carry, len, &none, false);
  }

 private:
  // The flow reads each block whole, into the members' own buffers: what
  // the Master-Buffer holds from a block read the other way is not needed
  // any more, and its pages, given back, keep the run within its memory
  // bound beside the flow's own (a search whose blocks go either way by
  // turns took 17 MB).
  void ReleaseMaster() {
    master_filled_ = false;
    const uintptr_t from =
        (reinterpret_cast<uintptr_t>(master_) + kPageSize - 1) / kPageSize * kPageSize;
    const uintptr_t to =
        (reinterpret_cast<uintptr_t>(master_) + g_.block_size) / kPageSize * kPageSize;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

  bool Round(uint32_t present, uint32_t len, WorkerCounters* counters, bool scan) {
    master_filled_ = true;
    BlockPieces job;
    job.lines = &lines_;
    job.master = master_;
    job.out = &round_.out();
    PieceRound::Stretch st;
    st.fd = fd_;
    st.base = static_cast<uint64_t>(offset_) - present;
    st.buf = master_;
    st.present = present;
    st.len = len;
    // Member m scans with worker state m.
    st.scanners = team_->size() < kWorkers ? team_->size() : kWorkers;
    st.piece_min = g_.piece_min;
    if (scan) {
      st.scan = ScanBlockPiece;
      st.scan_context = &job;
    }
    const bool whole = round_.Run(team_, st);
    const int pieces = round_.pieces();
    for (int k = 0; k < pieces; ++k) *counters += job.counted[k];
    offset_ += static_cast<int64_t>(len - present);
    return whole;
  }

  const BlockGeometry& g_;
  Team* const team_;
  const int fd_;
  int64_t offset_;
  unsigned char* const master_;
  DumpLines lines_;
  DumpSpace dump_;  // the records handed over in file order go through it
  PieceRound round_;
  std::unique_ptr<BlockFlow> flow_;  // made by the first flow
  bool master_filled_ = false;       // a round read into the Master-Buffer
};

// The team's reads of INPUT from its position on, or null where the block
// is read by one call and then scanned: without a team of two or more (one
// thread alone measured 4% slower reading and scanning piece by piece), or
// without an offset to pread at.
std::unique_ptr<FileReads> TeamReads(const BlockGeometry& g, Team* team, FILE* input,
                                     unsigned char* master, const ScanPlan& plan,
                                     WorkerState* workers) {
  const int64_t offset = ftello(input);
  if (team == nullptr || team->size() < 2 || offset < 0) return nullptr;
  return std::unique_ptr<FileReads>(
      new FileReads(g, team, fileno(input), offset, master, plan, workers));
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

// The pass over the blocks of one input on TEAM, or null where the calling
// thread scans them alone.
std::unique_ptr<HalvesPass> HalvesFor(const Team* team) {
  if (team == nullptr || team->size() < 2) return nullptr;
  return std::unique_ptr<HalvesPass>(new HalvesPass());
}

// The pass of a file's blocks that are read whole and then split, made for
// the first of them.  Dense output fills its hand-overs; it is given back
// with their pages when the flow takes the blocks again and when the block
// loop ends, before the last part takes slots of its own, so that the run
// never holds the buffers of two roads at once.
class SplitPasses {
 public:
  ~SplitPasses() { GiveBack(); }
  HalvesPass* For(const Team* team) {
    if (pass_ == nullptr) pass_ = HalvesFor(team);
    return pass_.get();
  }
  void GiveBack() {
    if (pass_ == nullptr) return;
    pass_.reset();
    GiveBackFreed();
  }

 private:
  std::unique_ptr<HalvesPass> pass_;
};

// Splits the full block in MASTER, runs the parallel pass on it (HALVES on
// TEAM, or the calling thread alone when HALVES is null) and moves the
// carry-over (*CARRY bytes afterwards) to the start.
InputEnd PassBlock(const BlockGeometry& g, unsigned char* master, uint32_t* carry, Team* team,
                   HalvesPass* halves, const ScanPlan& plan, WorkerState* workers,
                   WorkerCounters* counters) {
  Portion portions[kWorkers];
  if (!SplitBlock(g, master, carry, portions)) return InputEnd::kLineTooLong;
  if (halves != nullptr)
    halves->Run(*team, plan, master, portions, workers, counters);
  else
    ParallelPass(nullptr, plan, master, portions, workers, counters);
  if (ScanStopRequested()) return InputEnd::kStopped;
  // In the shipped geometry the carry-over is at most 458,750 bytes (the
  // last portion holds more than its LF), so the two ranges never overlap;
  // memmove keeps other geometries safe as well.
  std::memmove(master, master + g.block_size - *carry, *carry);
  return InputEnd::kDone;
}

// The block loop, read by one call per block or through READS (when not
// null).  With SERIAL, a flow of the team's reads that reaches the last
// part takes it too, into SERIAL: the loop then ends with nothing unread.
BlockLoopEnd RunBlocks(const BlockGeometry& g, FILE* input, FileReads* reads, uint64_t file_size,
                       unsigned char* master, Team* team, const ScanPlan& plan,
                       WorkerState* workers, WorkerCounters* counters, WorkerCounters* serial,
                       int64_t clock_start, FILE* progress) {
  uint64_t r = file_size;
  uint32_t c = 0;
  uint32_t blocks = 0;
  FILE* const dump = plan.settings.dump;
  int64_t dumped = reads != nullptr ? ftello(dump) : -1;
  const bool at_once_allowed = reads != nullptr && ScanWhileReading(plan);
  bool at_once = at_once_allowed;  // read and scanned together by the team
  SplitPasses split;
  do {
    if (at_once) {
      split.GiveBack();
      const BlockFlow::End end = reads->Flow(BlockFlow::Start{0, c, r, blocks}, file_size, counters,
                                             serial, clock_start, progress);
      c = end.carry;
      r = end.unread;
      blocks = end.blocks;
      if (end.status != InputEnd::kDone) return BlockLoopEnd{end.status, c, r, blocks};
      // After a dense block the next goes the other road, which measures
      // the dump from here.
      at_once = !end.dense;
      dumped = ftello(dump);
      continue;
    } else {
      // The block read whole, then split and scanned by portions: by the
      // team's preads after a block of many records, whose portions then
      // hand them over unordered as fast as the stream takes them; else by
      // one read of the stream.
      const bool read_ok = reads != nullptr ? reads->Read(c, g.block_size)
                                            : ReadExactly(input, master + c, g.block_size - c);
      if (ScanStopRequested()) return BlockLoopEnd{InputEnd::kStopped, c, r, blocks};
      if (!read_ok) return BlockLoopEnd{InputEnd::kShortRead, c, r, blocks + 1};
      r = r + c - g.block_size;
      PrintProgress(progress, blocks, file_size - r, clock_start);
      ++blocks;
      HalvesPass* const halves = split.For(team);
      const InputEnd passed = PassBlock(g, master, &c, team, halves, plan, workers, counters);
      if (passed != InputEnd::kDone) return BlockLoopEnd{passed, c, r, blocks};
      at_once = at_once_allowed && !DenseOutput(g, dump, &dumped);
    }
  } while (r >= g.block_size - c);
  return BlockLoopEnd{InputEnd::kDone, c, r, blocks};
}

}  // namespace

void PrintProgress(FILE* progress, uint32_t blocks, uint64_t bytes_read, int64_t clock_start) {
  char figure[kFormatBufferSize];
  const uint64_t rate = bytes_read / TicksSince(clock_start);
  std::fprintf(progress, "%s; %s bytes/clock\r", kSpinner[blocks % kSpinnerSteps],
               FormatPaddedGrouped(rate, figure) + (kPaddedGroupedWidth - kProgressFigureWidth));
  std::fflush(progress);
}

BlockLoopEnd RunBlockLoop(const BlockGeometry& g, FILE* input, uint64_t file_size,
                          unsigned char* master, Team* team, const ScanPlan& plan,
                          WorkerState* workers, WorkerCounters* counters, int64_t clock_start,
                          FILE* progress) {
  BRISALMA_EXPECTS(IsUsable(g) && file_size >= g.block_size);
  const std::unique_ptr<FileReads> reads = TeamReads(g, team, input, master, plan, workers);
  return RunBlocks(g, input, reads.get(), file_size, master, team, plan, workers, counters, nullptr,
                   clock_start, progress);
}

InputEnd ScanInput(const BlockGeometry& g, FILE* input, uint64_t file_size, unsigned char* master,
                   Team* team, const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters,
                   WorkerCounters* serial, int64_t clock_start, FILE* progress) {
  const std::unique_ptr<FileReads> reads = TeamReads(g, team, input, master, plan, workers);
  uint32_t c = 0;
  uint64_t r = file_size;
  const bool flows = reads != nullptr && ScanWhileReading(plan);
  if (file_size >= g.block_size) {
    const BlockLoopEnd end = RunBlocks(g, input, reads.get(), file_size, master, team, plan,
                                       workers, counters, serial, clock_start, progress);
    if (end.status != InputEnd::kDone) return end.status;
    c = end.carry;
    r = end.unread;
  } else if (flows && file_size >= 2 * uint64_t{BlockFlow::PieceFor(g, team->size())}) {
    // A file smaller than a block, of two of the flow's pieces or more, is
    // read into the members' own buffers as well; a smaller one is left to
    // the round below, whose pieces are smaller.
    const BlockFlow::End end = reads->Flow(BlockFlow::Start{0, 0, r, 0}, file_size, counters,
                                           serial, clock_start, progress);
    if (end.status != InputEnd::kDone) return end.status;
    r = 0;
  }
  const uint32_t len = static_cast<uint32_t>(c + r);
  if (r != 0 && flows) {
    if (!reads->LastPart(c, len, serial))
      return ScanStopReason() == ScanStop::kInterrupted || ScanStopReason() == ScanStop::kDumpFailed
                 ? InputEnd::kStopped
                 : InputEnd::kShortRead;
  } else if (r != 0) {
    // r < block_size - c here, so carry-over and rest fit in the block.
    const bool read_ok = reads != nullptr ? reads->Read(c, len) : ReadExactly(input, master + c, r);
    if (ScanStopRequested()) return InputEnd::kStopped;
    if (!read_ok) return InputEnd::kShortRead;
    ScanLastPart(g, team, plan, master, len, workers, counters, serial);
  }
  return ScanStopRequested() ? InputEnd::kStopped : InputEnd::kDone;
}

InputEnd ScanStream(const BlockGeometry& g, FILE* input, unsigned char* master, Team* team,
                    const ScanPlan& plan, WorkerState* workers, WorkerCounters* counters,
                    WorkerCounters* serial, int64_t clock_start, FILE* progress,
                    uint64_t* bytes_read, ByteSource* source) {
  BRISALMA_EXPECTS(IsUsable(g));
  *bytes_read = 0;
  uint32_t c = 0;
  const std::unique_ptr<HalvesPass> halves = HalvesFor(team);
  GrowingReads reads;
  for (uint32_t blocks = 0;; ++blocks) {
    const uint32_t want = g.block_size - c;
    uint64_t got = 0;
    const bool read_ok = source != nullptr ? source->ReadUpTo(master + c, want, &got)
                                           : ReadUpTo(input, master + c, want, &got, &reads);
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
    const InputEnd passed = PassBlock(g, master, &c, team, halves.get(), plan, workers, counters);
    if (passed != InputEnd::kDone) return passed;
  }
}

}  // namespace brisalma
