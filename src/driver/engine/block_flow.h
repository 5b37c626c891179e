// The block loop of a file read on the team, without a join between blocks.
//
// A round per block (read the block piece by piece, scan each piece's lines
// as soon as it is read, then wait for every member) makes the team sleep at
// almost every block end: each member idles from its last piece to the
// round's end, and the next round begins with a wake-up.  Here the team runs
// one job for all the blocks it reads in a row.  The members claim pieces in
// one sequence, block after block, and a piece of block b + 1 is read into
// the Master-Buffer as soon as block b's scans of that region are done, so a
// member that finishes its last piece of block b goes on with block b + 1.
//
// Each member reads its piece into a buffer of its own, small enough to stay
// in its core's cache, and scans the lines that lie wholly in the piece
// there: copying a page-cached file into one 7 MB buffer shared by fifteen
// threads took 1.6 times the processor time of copying it into buffers of
// 256 KB each, most of it in misses on the bytes written.  Only the piece's
// ends, the bytes up to its first LF and after its last one (or all of it,
// when it holds no LF), go to the Master-Buffer at their offsets in the
// block, where the line across each piece border is whole.  That line is
// scanned by whichever of the two members reading the pieces on either
// side of the border finishes its read last, so no member waits for
// another's read before it scans.
//
// What the lines become is the program's line work (LineWork); the flow
// calls it on the member that read the lines and hands its output to the
// sink in file order.  Three blocks are in flight at most, each with its own
// state and its own ordered hand-over, which take turns.  A block's output
// is held until the block is read in full and split, and until the block
// before it has handed over all of its output, so that the sink gets the
// blocks in order and never anything of a block that cannot be split.  The
// program is told of the block then (BlockTell: the dump's progress line),
// in block order.  What the run sees is that of one round per block: the
// output, the blocks told of, the carry-over, the counters and how the loop
// ends.
//
// Memory: each block in flight has slots for its pieces' records (pages
// only where records are written) and a reserve for the pieces that have
// more, as large as the geometry's dense_output; a dense block is the
// flow's last.  The Master-Buffer takes only the pieces' ends, whoever
// reads a piece, so the flow and the blocks split after dense output (which
// take the Master-Buffer whole) never hold their buffers at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/counters.h"
#include "common/sizes.h"
#include "driver/engine/geometry.h"
#include "driver/engine/work.h"
#include "scan/ordered_output.h"
#include "scan/team.h"

namespace brisalma {

// What a program asks of the flow beyond its line work.
struct FlowPolicy {
  // Which full blocks may be handed over.  kPortions: those SplitBlock
  // cuts into their portions, as the dump's records depend on those cuts;
  // kAnyLineFeed: every block that holds an LF, for lines of any length
  // short of a block.
  enum class Cut { kPortions, kAnyLineFeed };
  Cut cut = Cut::kPortions;
  // A NUL byte in a block keeps it and everything after it from the sink,
  // and the flow ends before it (End::binary): brisalma-grep searches a
  // binary file otherwise.
  bool watch_nul = false;
  // With the watch: a NUL also makes binary every line that ends in the
  // stretch of NUL_UNIT bytes holding it (counted from the file's start),
  // as brisalma-grep takes the lines of the read that holds the NUL; a
  // block is kept only when no NUL lies before the end of the unit holding
  // its last LF.  0: the block's own bytes alone.
  uint32_t nul_unit = 0;
  // A dense block ends the flow at its end (End::dense), for the dump's
  // other road; without, the flow goes on.
  bool dense_ends = true;
  // Set by the line work when the program needs no more of the input
  // (brisalma-grep -q, -l): no block is read after it is seen.
  std::atomic<bool>* quit = nullptr;
};

class BlockFlow {
 public:
  // Where the flow starts: the CARRY bytes at the start of the Master-Buffer
  // come before file offset OFFSET, UNREAD bytes of the file are still to be
  // read, BLOCKS blocks have been read before.
  struct Start {
    int64_t offset;
    uint32_t carry;
    uint64_t unread;
    uint32_t blocks;
  };
  // How it ended.  DENSE: a block gave so many records that the next ones
  // are better split and scanned by portions (the loop's other road); the
  // flow stopped at a block end, with nothing failed.
  struct End {
    InputEnd status;
    uint32_t carry;  // moved to the start of the Master-Buffer, except after a failure
    uint64_t unread;
    uint32_t blocks;
    bool dense;
    // The block that ended the flow held a NUL (with FlowPolicy::watch_nul).
    bool binary = false;
    // The file offset up to which the lines were handed over to the sink:
    // the failed block's start, or the end of the last block read.
    uint64_t handed_to = 0;
    // With the NUL watch: the first NUL byte's file offset among those the
    // reads met (UINT64_MAX: none); with binary, the first of the file
    // after HANDED_TO.
    uint64_t first_nul = UINT64_MAX;
  };

  // WORK judges the lines; what it makes goes to SINK (SINK_CONTEXT) in
  // file order, called by one thread at a time.
  BlockFlow(const BlockGeometry& g, Team* team, int fd, unsigned char* master, const LineWork& work,
            OrderedOutput::Sink sink, void* sink_context, const FlowPolicy& policy = FlowPolicy());
  ~BlockFlow();
  BlockFlow(const BlockFlow&) = delete;
  BlockFlow& operator=(const BlockFlow&) = delete;

  // Reads and scans full blocks while the file holds one more behind the
  // carry-over; tells TELL of each block kept and adds the counters of each
  // kept block's pieces to COUNTERS (kWorkers), dealt out in order.  With
  // SERIAL, the flow goes on with the file's last part (what is left behind
  // the last full block's carry-over, or the whole of a file smaller than a
  // block) as the serial scan would scan it, its counters into SERIAL, and
  // ends with nothing unread.  The file ends where START's unread bytes
  // end; FILE_SIZE (the input's bytes from the offset its reads began at)
  // is for the bytes TELL is told of.  Stops at the first block that cannot
  // be read in full or split (its output and counters dropped), at a stop
  // of the scan or the policy's quit, or after a dense block (when the
  // geometry's dense_output and the policy allow it).
  End Run(const Start& start, uint64_t file_size, WorkerCounters* counters, WorkerCounters* serial,
          const BlockTell& tell);

  // The file later runs read: a flow made once serves the files of a run
  // one after another.
  void SetInput(int fd) { fd_ = fd; }

  // The size of the pieces of a flow on a team of MEMBERS.
  static uint32_t PieceFor(const BlockGeometry& g, int members);

 private:
  struct Block;
  static void Member(void* flow, int member);
  static void ReadTheRest(void* block);
  void ScanPiece(int64_t b, int k, int member);
  void ScanBorder(Block& s, int k, int member);
  const unsigned char* ReadOwn(Block& s, int k, int member);
  void ReadNoted(Block& s, int k, unsigned char* dst);
  void NotePiece(Block& s, int k);
  bool ReadAgain(Block& s, int k, int member);
  void TakeNotes(Block& s, int k, const unsigned char* data);
  void Published(Block& s, int k);
  void WaitForRead(const Block& s, int k) const;
  // Waits until nothing of block P uses piece K's region of the
  // Master-Buffer any more: its read is done, and so are the scans of the
  // lines there (the border lines that end in the piece and after it).
  void WaitForScans(int64_t p, int k) const;
  void Bounds(const Block& s, int k, uint32_t* from, uint32_t* to) const;
  bool SetUp(int64_t b);
  void Prepare(Block& s, int64_t b, uint64_t base, uint32_t len);
  void ReadTail(Block& s);
  void WatchPastTheEnd(Block& s);
  void NoteNul(Block& s, uint64_t at);
  void EndAt(int64_t b);
  bool WaitUntilSetUp(int64_t b) const;
  void Judge(Block& s);
  static void Drained(void* block);
  void Advance();
  Block* AdvanceLocked();
  Block& At(int64_t b) const;
  static void CountedSink(void* flow, const char* data, size_t size);

  const BlockGeometry& g_;
  Team* const team_;
  int fd_;
  unsigned char* const master_;
  const LineWork work_;
  const FlowPolicy policy_;
  const OrderedOutput::Sink sink_;
  void* const sink_context_;
  // The members' shared counters each on a cache line of its own: where
  // the task counter, which every member takes from, shared one with the
  // sink's count or the block marks they poll, a change of layout alone cost
  // 10% of a rare pattern's time on 15 members.
  alignas(64) uint64_t sunk_ = 0;  // bytes handed to the sink, by one thread at a time
  // Three blocks in flight where the blocks give many records: with two,
  // the hand-over of block b's records held back every member at the start
  // of block b + 2 (about one block's time at one block start in five for
  // include <linux/ on the 1 GiB text, 15 members).  Where they give few,
  // the hand-over keeps up with two.
  static constexpr int kInFlight = 3;
  static constexpr uint64_t kThirdBlockOutput = 32 << 10;
  std::atomic<bool> third_{false};            // the last complete block gave that many
  std::atomic<bool> changed_{false};          // a piece's second read found other bytes
  std::atomic<uint64_t> first_nul_{UINT64_MAX};  // see End::first_nul
  std::unique_ptr<Block> blocks_[kInFlight];  // block b's is b % kInFlight
  int scanners_ = 1;
  uint32_t piece_ = 0;
  int pieces_ = 0;

  // The run in progress.
  uint64_t file_size_ = 0;  // from the offset where the input's reads began
  uint64_t file_end_ = 0;   // the file offset the input ends at
  WorkerCounters* counters_ = nullptr;
  WorkerCounters* serial_ = nullptr;  // not null: the flow takes the last part
  BlockTell tell_;
  uint32_t blocks_before_ = 0;
  alignas(64) std::atomic<uint64_t> next_task_{0};
  alignas(64) std::atomic<int64_t> set_up_{-1};  // the last block set up
  std::atomic<int64_t> end_{INT64_MAX};          // the first block that will not be read
  // Guarded by mutex_: the oldest block not yet complete (its records all
  // handed over), and what a later block's release must know.
  alignas(64) std::mutex mutex_;
  std::atomic<int64_t> oldest_{0};
  bool drop_rest_ = false;          // a block ended its output early: no record after it
  bool stop_seen_ = false;          // a block was released after a stop request
  bool dense_ = false;              // a complete block was dense
  int64_t failed_ = -1;             // the block that could not be read or split
  alignas(64) char after_[1] = {};  // keeps the fields below off the line above

  // What a member that notes a piece reads at a time (NotePiece).
  static constexpr uint32_t kProbe = 4096;
  // The reads of each block's end: a page first, more when it holds no LF.
  static constexpr uint32_t kTailRead = 4096;
  static constexpr uint32_t kTailBuffer = 1 << 16;
  std::unique_ptr<unsigned char[]> tail_;
  // Each scanner's own piece buffer, with room before and after it for the
  // scans' reads past a line's ends.
  static constexpr uint32_t kOwnPad = 64;
  std::unique_ptr<unsigned char[]> own_storage_;
  size_t own_stride_ = 0;
  unsigned char* own_[kWorkers] = {};
};

}  // namespace brisalma
