#include "driver/engine/block_flow.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/contract.h"
#include "driver/engine/pieces.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

// Polls a condition that another member will soon make true: the pause
// first, then yields, so that with more members than cores the one being
// waited for gets to run, then short sleeps: on a machine busy with other
// work the member waited for may not run for a while, and members that
// yield to each other only keep it off its core (a run of 40 ms took 0.8 s
// so, at a load of 14 on 15 cores).
template <typename Ready>
void WaitFor(Ready ready) {
  for (int spins = 0; !ready(); ++spins) {
    if (spins < 500)
      SpinPause();
    else if (spins < 520)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

}  // namespace

// A block's hand-over has two slots per piece, in file order: slot 2k for
// the line across the border into piece k (none for piece 0, whose first
// line starts the block), slot 2k + 1 for the lines wholly in piece k.
constexpr uint32_t BorderSlot(int k) { return 2 * static_cast<uint32_t>(k); }
constexpr uint32_t InnerSlot(int k) { return 2 * static_cast<uint32_t>(k) + 1; }
// The slot of a piece's own lines holds 16 KB before the piece takes from
// its block's reserve: with 32 KB, the slots of the three blocks in flight
// alone could keep 6 MB on 15 members or more (60 to 64 pieces a block).
constexpr size_t kInnerSlotSize = 16 << 10;
constexpr size_t kBorderSlotSize = 2048;

struct BlockFlow::Block {
  // One more slot for the last line of the file's last part, when no LF
  // ends it.  A border slot holds one line's record, often none: small, so
  // that the pages the slots keep stay near those of one slot a piece.
  explicit Block(BlockFlow* f)
      : flow(f), out(2 * kMaxPieces + 1, kInnerSlotSize, CountedSink, f, kBorderSlotSize) {}

  BlockFlow* const flow;
  int64_t index = 0;  // counted from the flow's first block
  uint64_t base = 0;  // file offset of master[0]: every block is read whole
  // A full block, or the file's last part: fewer bytes, no split, the end
  // of the file its end.
  uint32_t len = 0;
  int pieces = 0;
  bool last_part = false;
  // From the read of the block's end at set-up: its last LF, so that the
  // next block can be set up before this one is read.  -1: no LF (the block
  // cannot be split) or the read came short.
  int64_t tail_lf = -1;
  std::atomic<int> reads_done{0};
  std::atomic<bool> read_failed{false};
  // A piece's read is claimed once: by the member that scans it, into its
  // own buffer, or by a member that must bring the block's release about
  // (ReadTheRest), for its notes and its ends alone.
  std::atomic<bool> read_claimed[kMaxPieces];
  std::atomic<bool> read[kMaxPieces];
  // Notes taken at read time, for the scans and the split: the buffer may
  // hold the next block's bytes by the time the block is judged.
  // Atomic only because a member that waits for the block's scans may look
  // at them as the block's state is being reused.
  std::atomic<int64_t> first_lf[kMaxPieces];  // of each piece, -1 when it holds none
  std::atomic<int64_t> last_lf[kMaxPieces];
  int64_t window_lf[kWorkers];  // the first LF from nominal end p on, in its piece
  // The reads still to come of the two pieces on either side of border k:
  // the member whose read brings it to 0 scans the line across it.
  std::atomic<int> border_reads[kMaxPieces + 1];
  // With FlowPolicy::watch_nul: a read of the block found a NUL byte.
  std::atomic<bool> nul{false};
  std::atomic<bool> border_done[kMaxPieces + 1];
  WorkerCounters counted[kMaxPieces];
  WorkerCounters border_counted[kMaxPieces + 1];
  // Written by Judge before JUDGED is set.
  bool whole = false;   // every read brought its bytes, the same as at set-up
  bool splits = false;  // the block can be split into its portions
  bool binary = false;  // it holds a NUL byte, with FlowPolicy::watch_nul
  std::atomic<bool> judged{false};
  // Guarded by the flow's mutex.
  bool released = false;
  bool kept = false;     // released with its output for the sink
  bool drained = false;  // every piece finished and its records handed over
  uint64_t sunk_at_release = 0;
  OrderedOutput out;

  uint32_t carry(uint32_t block_size) const {
    return static_cast<uint32_t>(block_size - 1 - tail_lf);
  }
};

BlockFlow::BlockFlow(const BlockGeometry& g, Team* team, int fd, unsigned char* master,
                     const LineWork& work, OrderedOutput::Sink sink, void* sink_context,
                     const FlowPolicy& policy)
    : g_(g),
      team_(team),
      fd_(fd),
      master_(master),
      work_(work),
      policy_(policy),
      sink_(sink),
      sink_context_(sink_context) {
  tail_.reset(new unsigned char[kTailBuffer]);
  for (auto& b : blocks_) b.reset(new Block(this));
  // A block read ahead is held until the one before it is out: its
  // pieces' records wait in their slots and, where a piece has many, in the
  // block's reserve, which holds as many as a block gives before it counts
  // as dense.  A block that is not dense then never makes its pieces wait
  // for their turn, and a dense one is the flow's last.
  const size_t reserve = g.dense_output > 0 ? static_cast<size_t>(g.dense_output) : 0;
  for (const auto& b : blocks_) {
    b->out.OnDrained(Drained, b.get());
    b->out.AllowGrowth(reserve);
  }
}

BlockFlow::~BlockFlow() = default;

BlockFlow::Block& BlockFlow::At(int64_t b) const { return *blocks_[b % kInFlight]; }

void BlockFlow::CountedSink(void* flow, const char* data, size_t size) {
  BlockFlow& f = *static_cast<BlockFlow*>(flow);
  f.sunk_ += size;
  f.sink_(f.sink_context_, data, size);
}

void BlockFlow::Bounds(const Block& s, int k, uint32_t* from, uint32_t* to) const {
  *from = static_cast<uint32_t>(k) * piece_;
  *to = *from + piece_ < s.len ? *from + piece_ : s.len;
}

// The notes of piece K, whose bytes DATA holds.
void BlockFlow::TakeNotes(Block& s, int k, const unsigned char* data) {
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  const void* first = std::memchr(data, '\n', to - from);
  const int64_t first_lf = first ? from + (static_cast<const unsigned char*>(first) - data) : -1;
  s.first_lf[k].store(first_lf, std::memory_order_relaxed);
  const void* last = first ? memrchr(data, '\n', to - from) : nullptr;
  const int64_t last_lf = last ? from + (static_cast<const unsigned char*>(last) - data) : -1;
  s.last_lf[k].store(last_lf, std::memory_order_relaxed);
  // The split looks for the first LF from each nominal portion end on.
  for (uint32_t p = from / g_.portion_stride + 1; p < kWorkers; ++p) {
    const uint32_t end = p * g_.portion_stride - 1;
    if (end >= to) break;
    if (end < from) continue;
    const void* lf = last_lf >= end ? std::memchr(data + (end - from), '\n', to - end) : nullptr;
    s.window_lf[p] = lf ? from + (static_cast<const unsigned char*>(lf) - data) : -1;
  }
}

void BlockFlow::Published(Block& s, int k) {
  s.read[k].store(true, std::memory_order_release);
  // The last read to finish sees every other one's notes.
  if (s.reads_done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.pieces) Judge(s);
}

// Reads piece K into DST and takes its notes.
void BlockFlow::ReadNoted(Block& s, int k, unsigned char* dst) {
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  // A failed read is an error, or the file ended early.
  if (!ReadFully(fd_, dst, to - from, s.base + from))
    s.read_failed.store(true, std::memory_order_relaxed);
  if (policy_.watch_nul) {
    const void* nul = std::memchr(dst, 0, to - from);
    if (nul != nullptr)
      NoteNul(s, s.base + from + static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - dst));
  }
  TakeNotes(s, k, dst);
}

// Reads piece K into MEMBER's buffer and copies its ends into the
// Master-Buffer, where the lines across its borders are scanned.
const unsigned char* BlockFlow::ReadOwn(Block& s, int k, int member) {
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  unsigned char* const own = own_[member];
  ReadNoted(s, k, own);
  // The region still holds the block before, until its scans are done.
  if (s.index > 0) WaitForScans(s.index - 1, k);
  const int64_t first = s.first_lf[k].load(std::memory_order_relaxed);
  if (first < 0) {
    std::memcpy(master_ + from, own, to - from);
  } else {
    // Piece 0's first line starts the block: it is scanned here.
    const uint32_t head = static_cast<uint32_t>(first) + 1;
    const uint32_t tail = static_cast<uint32_t>(s.last_lf[k].load(std::memory_order_relaxed)) + 1;
    if (k > 0) std::memcpy(master_ + from, own, head - from);
    std::memcpy(master_ + tail, own + (tail - from), to - tail);
  }
  Published(s, k);
  return own;
}

// Piece K's notes and its ends, for a member that is not to scan it: only
// as much of the piece is read as the notes need, a page at a time from
// each place where an LF is looked for, through a buffer on the member's
// stack, and the Master-Buffer takes the same ends as from a member's own
// read.  Read whole into the Master-Buffer, such pieces kept nearly all of
// its 7 MB in memory beside the full slots of the blocks in flight (20 MB
// at the peak on 15 members, dense and sparse blocks by turns).  The member
// that scans the piece reads it whole (ReadAgain).
void BlockFlow::NotePiece(Block& s, int k) {
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  if (s.index > 0) WaitForScans(s.index - 1, k);
  unsigned char probe[kProbe];
  const uint64_t base = s.base;
  bool ok = true;
  // A NUL may lie anywhere: under the watch the piece is read through.
  for (uint32_t at = from; policy_.watch_nul && ok && at < to;) {
    const uint32_t n = to - at < kProbe ? to - at : kProbe;
    ok = ReadFully(fd_, probe, n, base + at);
    const void* nul = ok ? std::memchr(probe, 0, n) : nullptr;
    if (nul != nullptr)
      NoteNul(s, base + at + static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - probe));
    at += n;
  }
  // The first LF, the bytes up to it (all of them without one) to the
  // Master-Buffer.
  int64_t first = -1;
  for (uint32_t at = from; ok && first < 0 && at < to;) {
    const uint32_t n = to - at < kProbe ? to - at : kProbe;
    ok = ReadFully(fd_, probe, n, base + at);
    const void* lf = ok ? std::memchr(probe, '\n', n) : nullptr;
    const uint32_t head =
        lf ? static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - probe) + 1 : n;
    if (ok) std::memcpy(master_ + at, probe, head);
    if (lf) first = at + head - 1;
    at += n;
  }
  // The last LF, from the end back, and the bytes after it; the search
  // stops at the first LF at the latest.
  int64_t last = -1;
  for (uint32_t end = to; ok && first >= 0 && last < 0;) {
    if (end <= first) {
      ok = false;  // the LF is gone: the file changed under the run
      break;
    }
    const uint32_t begin =
        end - static_cast<uint32_t>(first) > kProbe ? end - kProbe : static_cast<uint32_t>(first);
    ok = ReadFully(fd_, probe, end - begin, base + begin);
    const void* lf = ok ? memrchr(probe, '\n', end - begin) : nullptr;
    const uint32_t after =
        lf ? static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - probe) + 1 : 0;
    if (ok) std::memcpy(master_ + begin + after, probe + after, end - begin - after);
    if (lf) last = begin + after - 1;
    end = begin;
  }
  // The first LF from each nominal portion end on, for the split.
  for (uint32_t p = from / g_.portion_stride + 1; ok && p < kWorkers; ++p) {
    const uint32_t end = p * g_.portion_stride - 1;
    if (end >= to) break;
    if (end < from) continue;
    int64_t lf = -1;
    if (first >= end) {
      lf = first;
    } else if (last >= end) {
      for (uint32_t at = end; ok && lf < 0 && at <= last;) {
        const uint32_t n = static_cast<uint32_t>(last) + 1 - at < kProbe
                               ? static_cast<uint32_t>(last) + 1 - at
                               : kProbe;
        ok = ReadFully(fd_, probe, n, base + at);
        const void* found = ok ? std::memchr(probe, '\n', n) : nullptr;
        if (found) lf = at + (static_cast<const unsigned char*>(found) - probe);
        at += n;
      }
      if (lf < 0) ok = false;  // as above
    }
    s.window_lf[p] = lf;
  }
  if (!ok) s.read_failed.store(true, std::memory_order_relaxed);
  s.first_lf[k].store(first, std::memory_order_relaxed);
  s.last_lf[k].store(last, std::memory_order_relaxed);
  Published(s, k);
}

// Reads piece K, which another member has noted, into MEMBER's buffer for
// its scan; false when the read came short or the piece's LFs are no
// longer where the notes found them (the file changed under the run).
bool BlockFlow::ReadAgain(Block& s, int k, int member) {
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  unsigned char* const own = own_[member];
  if (!ReadFully(fd_, own, to - from, s.base + from)) return false;
  const int64_t first = s.first_lf[k].load(std::memory_order_relaxed);
  const int64_t last = s.last_lf[k].load(std::memory_order_relaxed);
  return (first < 0 || own[first - from] == '\n') && (last < 0 || own[last - from] == '\n');
}

// A member that waits for its turn to hand over while the block is held
// notes what nobody has claimed, so that the block can be judged and
// released even when every member waits.
void BlockFlow::ReadTheRest(void* block) {
  Block& s = *static_cast<Block*>(block);
  for (int k = 0; k < s.pieces; ++k)
    if (!s.read_claimed[k].exchange(true, std::memory_order_relaxed)) s.flow->NotePiece(s, k);
}

void BlockFlow::WaitForRead(const Block& s, int k) const {
  WaitFor([&] { return s.read[k].load(std::memory_order_acquire); });
}

void BlockFlow::WaitForScans(int64_t p, int k) const {
  const Block& prev = At(p);
  // Once block P is complete nothing of it is read any more, and its state
  // may soon be a later block's: every wait gives way to that.
  const auto complete = [&] { return oldest_.load(std::memory_order_acquire) > p; };
  const auto until = [&](const std::atomic<bool>& flag) {
    WaitFor([&] { return complete() || flag.load(std::memory_order_acquire); });
    return !complete();
  };
  if (!until(prev.read[k])) return;
  if (k > 0 && prev.first_lf[k].load(std::memory_order_relaxed) >= 0 && !until(prev.border_done[k]))
    return;
  // The line that runs past the piece's end ends at the next piece that
  // holds an LF.  Block P is a full block: a last part has none after it.
  for (int j = k + 1; j < pieces_; ++j) {
    if (!until(prev.read[j])) return;
    if (prev.first_lf[j].load(std::memory_order_relaxed) >= 0) {
      until(prev.border_done[j]);
      return;
    }
  }
}

// SplitBlock's verdict, from the notes of the reads.
void BlockFlow::Judge(Block& s) {
  s.whole = !s.read_failed.load(std::memory_order_relaxed);
  s.splits = false;
  int64_t last = -1;
  for (int k = s.pieces - 1; k >= 0 && last < 0; --k)
    last = s.last_lf[k].load(std::memory_order_relaxed);
  // A block whose last LF moved since its end was read (the file changed
  // under the run) is taken as a read that came short: the next block was
  // set up behind the LF seen then.
  if (!s.last_part && last != s.tail_lf) s.whole = false;
  s.binary = s.nul.load(std::memory_order_relaxed);
  // The last part is not split: its scan is the serial scan's.
  if (s.binary) {
    s.splits = false;
  } else if (s.last_part) {
    s.splits = true;
  } else if (policy_.cut == FlowPolicy::Cut::kAnyLineFeed) {
    s.splits = s.whole && last >= 0;
  } else if (s.whole && last >= 0) {
    bool ok = true;
    int64_t start = 0;
    for (uint32_t p = 1; p < kWorkers && ok; ++p) {
      const uint32_t end = p * g_.portion_stride - 1;
      uint32_t window = g_.boundary_window;
      if (window > g_.block_size - end) window = g_.block_size - end;
      int64_t q = s.window_lf[p];
      for (int k = static_cast<int>(end / piece_) + 1; q < 0 && k < s.pieces; ++k)
        q = s.first_lf[k].load(std::memory_order_relaxed);
      ok = q >= 0 && q < int64_t{end} + window;
      start = q + 1;
    }
    s.splits = ok && start < last;
  }
  s.judged.store(true, std::memory_order_release);
  Advance();
}

void BlockFlow::Drained(void* block) {
  Block& s = *static_cast<Block*>(block);
  {
    std::lock_guard<std::mutex> lock(s.flow->mutex_);
    s.drained = true;
  }
  s.flow->Advance();
}

// Releases and completes the blocks in order, as far as they allow: the
// oldest block's records may go to the sink once it is judged (the block
// before it is complete), and it is complete once every piece of it has
// handed its records over after the release.  The records a released
// block's finished pieces hold are handed over after the lock is let go,
// so that the members that finish pieces meanwhile do not wait for them.
void BlockFlow::Advance() {
  Block* pump = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pump = AdvanceLocked();
  }
  if (pump != nullptr) pump->out.Pump();
}

BlockFlow::Block* BlockFlow::AdvanceLocked() {
  for (;;) {
    const int64_t b = oldest_.load(std::memory_order_relaxed);
    if (b > set_up_.load(std::memory_order_acquire)) return nullptr;
    Block& s = At(b);
    if (!s.released) {
      if (!s.judged.load(std::memory_order_acquire)) return nullptr;
      // The block in flight when a stop came keeps its records, as a
      // round per block would; one after it, or after a block whose output
      // ended early, was not to be read: no records, no progress line.
      bool after_end = drop_rest_;
      if (ScanStopRequested()) {
        after_end = after_end || stop_seen_;
        stop_seen_ = true;
      }
      const bool keep = s.whole && s.splits && !after_end;
      if (!keep) drop_rest_ = true;
      if (!after_end && !keep) failed_ = b;
      if (s.whole && !after_end && !s.last_part)
        tell_(blocks_before_ + static_cast<uint32_t>(b),
              file_size_ - (file_end_ - s.base - g_.block_size));
      s.sunk_at_release = sunk_;
      s.out.Unhold(keep);
      s.released = true;
      s.kept = keep;
      return &s;
    }
    if (!s.drained) return nullptr;
    // What a block whose output was dropped counted is dropped with it: a
    // program that goes on another road from its start counts it there.
    for (int k = 0; k < s.pieces && s.kept; ++k) {
      WorkerCounters& c = s.last_part ? *serial_ : counters_[k * kWorkers / s.pieces];
      c += s.counted[k];
      c += s.border_counted[k];
    }
    if (s.last_part && s.kept) *serial_ += s.border_counted[s.pieces];
    if (s.out.ended()) drop_rest_ = true;
    const uint64_t output = sunk_ - s.sunk_at_release;
    if (policy_.dense_ends && static_cast<int64_t>(output) > g_.dense_output) dense_ = true;
    third_.store(output > kThirdBlockOutput, std::memory_order_relaxed);
    oldest_.store(b + 1, std::memory_order_release);
  }
}

void BlockFlow::EndAt(int64_t b) { end_.store(b, std::memory_order_release); }

bool BlockFlow::WaitUntilSetUp(int64_t b) const {
  bool ready = false;
  WaitFor([&] {
    if (set_up_.load(std::memory_order_acquire) >= b) return ready = true;
    return end_.load(std::memory_order_acquire) <= b;
  });
  return ready;
}

// Finds the block's last LF by reading its end, a little more each time, so
// that the next block can be set up before this one has been read.
void BlockFlow::ReadTail(Block& s) {
  s.tail_lf = -1;
  unsigned char* const buf = tail_.get();
  uint32_t to = g_.block_size;
  for (uint32_t want = kTailRead; to != 0; want *= 4) {
    if (want > kTailBuffer) want = kTailBuffer;
    const uint32_t from = to > want ? to - want : 0;
    if (!ReadFully(fd_, buf, to - from, s.base + from)) return;  // the block's reads will say so
    const void* lf = memrchr(buf, '\n', to - from);
    if (lf != nullptr) {
      s.tail_lf = from + (static_cast<const unsigned char*>(lf) - buf);
      return;
    }
    to = from;
  }
}

void BlockFlow::NoteNul(Block& s, uint64_t at) {
  s.nul.store(true, std::memory_order_relaxed);
  uint64_t seen = first_nul_.load(std::memory_order_relaxed);
  while (at < seen && !first_nul_.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
  }
}

// Under the NUL watch with a unit, a NUL makes binary the lines that end in
// its unit of the file, the bytes before it included: the block's lines
// are text only when no NUL lies before the end of the unit that holds its
// last LF, which may lie in the next block's bytes.  Those are looked at
// here, before the block can be released.
void BlockFlow::WatchPastTheEnd(Block& s) {
  if (!policy_.watch_nul || policy_.nul_unit == 0 || s.tail_lf < 0) return;
  const uint64_t last_lf = s.base + static_cast<uint64_t>(s.tail_lf);
  uint64_t to = (last_lf / policy_.nul_unit + 1) * policy_.nul_unit;
  if (to > file_end_) to = file_end_;
  unsigned char* const buf = tail_.get();
  for (uint64_t at = s.base + g_.block_size; at < to;) {
    const uint32_t n = to - at < kTailBuffer ? static_cast<uint32_t>(to - at) : kTailBuffer;
    // A read that fails here is the next block's to report.
    if (!ReadFully(fd_, buf, n, at)) return;
    const void* nul = std::memchr(buf, 0, n);
    if (nul != nullptr) {
      NoteNul(s, at + static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - buf));
      return;
    }
    at += n;
  }
}

// Block B's state before its pieces are claimed: by the flow's start for
// the first block, else by the member that claims block B's first piece.
void BlockFlow::Prepare(Block& s, int64_t b, uint64_t base, uint32_t len) {
  s.index = b;
  s.base = base;
  s.len = len;
  s.last_part = len < g_.block_size;
  s.pieces = static_cast<int>((uint64_t{len} + piece_ - 1) / piece_);
  s.nul.store(false, std::memory_order_relaxed);
  if (s.last_part) {
    s.tail_lf = -1;
  } else {
    ReadTail(s);
    WatchPastTheEnd(s);
  }
  s.reads_done.store(0, std::memory_order_relaxed);
  s.read_failed.store(false, std::memory_order_relaxed);
  // The last part's last line, when no LF ends it, is a border after its
  // last piece, which that piece's reader alone brings about.
  s.border_reads[s.pieces].store(1, std::memory_order_relaxed);
  s.border_done[s.pieces].store(false, std::memory_order_relaxed);
  s.border_counted[s.pieces] = WorkerCounters();
  for (int k = 0; k < s.pieces; ++k) {
    s.read_claimed[k].store(false, std::memory_order_relaxed);
    s.read[k].store(false, std::memory_order_relaxed);
    s.border_reads[k].store(k == 0 ? 1 : 2, std::memory_order_relaxed);
    s.border_done[k].store(false, std::memory_order_relaxed);
    s.border_counted[k] = WorkerCounters();
  }
  s.judged.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.released = false;
    s.drained = false;
  }
  s.out.BeginHeld(2 * static_cast<uint32_t>(s.pieces) + (s.last_part ? 1 : 0), ReadTheRest, &s);
  set_up_.store(b, std::memory_order_release);
  if (s.last_part) EndAt(b + 1);  // the file has no block after it
}

bool BlockFlow::SetUp(int64_t b) {
  // With more members than pieces, block B - 1 may still be being set up
  // (its state is that of an earlier block until then); when it is not to be
  // read, neither is this one.
  if (!WaitUntilSetUp(b - 1)) return false;
  const Block& prev = At(b - 1);
  const uint64_t base = prev.base + static_cast<uint64_t>(prev.tail_lf) + 1;
  if (prev.last_part || prev.tail_lf < 0 || ScanStopRequested() || base > file_end_ ||
      (policy_.quit != nullptr && policy_.quit->load(std::memory_order_relaxed))) {
    EndAt(b);
    return false;
  }
  const uint64_t rest = file_end_ - base;
  if (rest < g_.block_size && (serial_ == nullptr || rest == 0)) {
    EndAt(b);
    return false;
  }
  // Block B takes the state of block B - kInFlight, which must be complete;
  // a third block in flight only where the blocks give many records.
  const int in_flight = third_.load(std::memory_order_relaxed) ? kInFlight : kInFlight - 1;
  WaitFor([&] { return oldest_.load(std::memory_order_acquire) > b - in_flight; });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dense_ || drop_rest_) {
      EndAt(b);
      return false;
    }
  }
  Prepare(At(b), b, base, rest < g_.block_size ? static_cast<uint32_t>(rest) : g_.block_size);
  return true;
}

// The line that ends at piece K's first LF, from the byte after the last LF
// before the piece: its bytes are whole in the Master-Buffer once the reads
// of the pieces it spans are done.
void BlockFlow::ScanBorder(Block& s, int k, int member) {
  WorkerCounters counted;
  int64_t end = -1;
  if (k < s.pieces)
    end = s.first_lf[k].load(std::memory_order_relaxed);
  else if (s.last_lf[k - 1].load(std::memory_order_relaxed) != int64_t{s.len} - 1)
    end = int64_t{s.len} - 1;  // the file's last line, without its LF
  if (end >= 0 && !s.read_failed.load(std::memory_order_relaxed)) {
    uint32_t first = 0;
    for (int i = k - 1; i >= 0; --i) {
      WaitForRead(s, i);
      const int64_t lf = s.last_lf[i].load(std::memory_order_relaxed);
      if (lf >= 0) {
        first = static_cast<uint32_t>(lf + 1);
        break;
      }
    }
    work_.scan(work_.context, master_, s.base, first, static_cast<uint32_t>(end), member, &s.out,
               BorderSlot(k), &counted);
  }
  s.border_counted[k] = counted;
  s.border_done[k].store(true, std::memory_order_release);
  s.out.Finish(BorderSlot(k));
}

void BlockFlow::ScanPiece(int64_t b, int k, int member) {
  Block& s = At(b);
  if (k >= s.pieces) return;  // beyond the last part
  uint32_t from, to;
  Bounds(s, k, &from, &to);
  // Null: another member noted the piece, and its bytes are still to be
  // read.
  const unsigned char* data = nullptr;
  if (!s.read_claimed[k].exchange(true, std::memory_order_relaxed))
    data = ReadOwn(s, k, member);
  else
    WaitForRead(s, k);
  // Whoever scans a border line scans it in slot order with this piece's
  // own lines, which the hand-over needs to be free of deadlock.
  if (k == 0) {
    s.border_done[0].store(true, std::memory_order_release);
    s.out.Finish(BorderSlot(0));
  } else if (s.border_reads[k].fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ScanBorder(s, k, member);
  }
  const bool next_border = (k + 1 < s.pieces || s.last_part) &&
                           s.border_reads[k + 1].fetch_sub(1, std::memory_order_acq_rel) == 1;
  // The piece's own lines: from the byte after its first LF (the block's
  // first byte for piece 0) to its last LF.  Counted on this thread's
  // stack, for the reason the pass gives.
  WorkerCounters counted;
  const int64_t before = k == 0 ? int64_t{from} - 1 : s.first_lf[k].load(std::memory_order_relaxed);
  const int64_t last = s.last_lf[k].load(std::memory_order_relaxed);
  // A piece without LF has neither (-1 and -1): nothing of its own.
  if (last > before && !s.read_failed.load(std::memory_order_relaxed)) {
    const bool readable = data != nullptr || ReadAgain(s, k, member);
    if (data == nullptr) data = own_[member];
    if (readable) {
      work_.scan(work_.context, data, s.base + from, static_cast<uint32_t>(before + 1 - from),
                 static_cast<uint32_t>(last - from), member, &s.out, InnerSlot(k), &counted);
    } else {
      // The block was judged on bytes that are gone: the dump ends with
      // the records before this piece's, and the run as a short read.
      changed_.store(true, std::memory_order_relaxed);
      s.out.HandOverNow(InnerSlot(k));
    }
  }
  s.counted[k] = counted;
  s.out.Finish(InnerSlot(k));
  if (next_border) ScanBorder(s, k + 1, member);
}

void BlockFlow::Member(void* flow, int member) {
  BlockFlow& f = *static_cast<BlockFlow*>(flow);
  if (member >= f.scanners_) return;
  for (;;) {
    const uint64_t t = f.next_task_.fetch_add(1, std::memory_order_relaxed);
    const int64_t b = static_cast<int64_t>(t / static_cast<uint64_t>(f.pieces_));
    const int k = static_cast<int>(t % static_cast<uint64_t>(f.pieces_));
    if (k == 0 && b > 0 ? !f.SetUp(b) : !f.WaitUntilSetUp(b)) return;
    f.ScanPiece(b, k, member);
  }
}

uint32_t BlockFlow::PieceFor(const BlockGeometry& g, int members) {
  return PieceSize(g.block_size, members < kWorkers ? members : kWorkers, g.piece_min);
}

BlockFlow::End BlockFlow::Run(const Start& start, uint64_t file_size, WorkerCounters* counters,
                              WorkerCounters* serial, const BlockTell& tell) {
  BRISALMA_EXPECTS(start.carry < g_.block_size && start.unread > 0 &&
                   (start.unread + start.carry >= g_.block_size || serial != nullptr));
  file_size_ = file_size;
  // What is unread at the start's offset runs to the input's end, which
  // lies beyond FILE_SIZE where the input is read from an offset on.
  file_end_ = static_cast<uint64_t>(start.offset) + start.unread;
  counters_ = counters;
  serial_ = serial;
  tell_ = tell;
  blocks_before_ = start.blocks;
  const int members = team_->size();
  scanners_ = members < kWorkers ? members : kWorkers;
  piece_ = PieceFor(g_, members);
  pieces_ = static_cast<int>((uint64_t{g_.block_size} + piece_ - 1) / piece_);
  // Each buffer starts on a page, as the page cache's pages do: the copy
  // into it measured 15% more system time where the two sat at different
  // offsets within their pages.
  const size_t stride = (piece_ + 2 * kOwnPad + kPageSize - 1) / kPageSize * kPageSize;
  if (stride > own_stride_) {
    // Allocated once per size and not touched beyond the pads: a small file
    // takes no more pages of it than its pieces.
    own_storage_.reset(new unsigned char[stride * kWorkers + kPageSize]);
    own_stride_ = stride;
    unsigned char* at = own_storage_.get() + kOwnPad;
    at += (kPageSize - reinterpret_cast<uintptr_t>(at) % kPageSize) % kPageSize;
    for (int m = 0; m < kWorkers; ++m) own_[m] = at + m * stride;
  }
  for (int m = 0; m < scanners_; ++m) {
    std::memset(own_[m] - kOwnPad, 0, kOwnPad);
    std::memset(own_[m] + piece_, 0, kOwnPad);
  }
  next_task_.store(0, std::memory_order_relaxed);
  end_.store(INT64_MAX, std::memory_order_relaxed);
  oldest_.store(0, std::memory_order_relaxed);
  drop_rest_ = stop_seen_ = dense_ = false;
  changed_.store(false, std::memory_order_relaxed);
  third_.store(false, std::memory_order_relaxed);
  first_nul_.store(UINT64_MAX, std::memory_order_relaxed);

  failed_ = -1;
  const uint64_t first = start.unread + start.carry;
  Prepare(At(0), 0, static_cast<uint64_t>(start.offset) - start.carry,
          first < g_.block_size ? static_cast<uint32_t>(first) : g_.block_size);

  team_->Run(Member, this);

  // Every block up to the end is complete; the team's end publishes it all.
  const int64_t e = end_.load(std::memory_order_relaxed);
  BRISALMA_EXPECTS(e >= 1 && oldest_.load(std::memory_order_relaxed) == e);
  const int64_t f = failed_ >= 0 ? failed_ : e - 1;
  const Block& last = At(f);
  End end{InputEnd::kDone, 0, file_end_ - last.base - last.len,
          start.blocks + static_cast<uint32_t>(f + 1) - (last.last_part ? 1 : 0), false};
  // A stop ends the run as a stop whatever the blocks in flight held (a
  // block after the one that stopped may have been read or judged already).
  if (ScanStopRequested()) {
    end.status = InputEnd::kStopped;
  } else if (changed_.load(std::memory_order_relaxed)) {
    end.status = InputEnd::kShortRead;
  } else if (!last.whole) {
    end.status = InputEnd::kShortRead;
    end.unread += last.len;
  } else if (!last.splits) {
    end.status = InputEnd::kLineTooLong;
    end.binary = last.binary;
  } else if (!last.last_part) {
    end.carry = last.carry(g_.block_size);
    std::memmove(master_, master_ + g_.block_size - end.carry, end.carry);
    end.dense = dense_;
  }
  end.handed_to = end.status == InputEnd::kDone ? last.base + last.len - end.carry : last.base;
  end.first_nul = first_nul_.load(std::memory_order_relaxed);
  return end;
}

}  // namespace brisalma
