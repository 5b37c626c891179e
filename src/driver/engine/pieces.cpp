#include "driver/engine/pieces.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/contract.h"
#include "match/line_count.h"

namespace brisalma {

bool ReadFully(int fd, unsigned char* dst, uint32_t len, uint64_t offset) {
  uint32_t most = len;  // less than the smallest read refused as too large
  for (uint32_t at = 0; at < len;) {
    const uint32_t want = len - at < most ? len - at : most;
    const ssize_t n = pread(fd, dst + at, want, static_cast<off_t>(offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOMEM && want > 1) {
      most = want / 2;
      continue;
    }
    if (n <= 0) return false;
    at += static_cast<uint32_t>(n);
  }
  return true;
}

uint32_t PieceSize(uint32_t len, int scanners, uint32_t piece_min) {
  uint64_t piece =
      (uint64_t{len} + kPiecesPerMember * scanners - 1) / (uint64_t{kPiecesPerMember} * scanners);
  if (piece > kReadPiece) piece = kReadPiece;
  if (piece < piece_min) piece = piece_min;
  const uint64_t fewest = (uint64_t{len} + kMaxPieces - 1) / kMaxPieces;
  if (piece < fewest) piece = fewest;
  return static_cast<uint32_t>(piece);
}

PieceRound::PieceRound(size_t slot_size, OrderedOutput::Sink sink, void* sink_context)
    : out_(kMaxPieces, slot_size, sink, sink_context) {}

void PieceRound::Release() {
  out_.Release(!read_failed_.load(std::memory_order_relaxed) && first_nul() < 0);
}

void PieceRound::ReadPiece(int k) {
  const uint32_t from = static_cast<uint32_t>(k) * piece_;
  const uint32_t to = from + piece_ < s_.len ? from + piece_ : s_.len;
  const uint32_t at = from > s_.present ? from : s_.present;
  // A failed read is an error, or the file ended early.
  if (at < to && !ReadFully(s_.fd, s_.buf + at, to - at, s_.base + at))
    read_failed_.store(true, std::memory_order_relaxed);
  const void* lf = memrchr(s_.buf + from, '\n', to - from);
  last_lf_[k] = lf ? static_cast<const unsigned char*>(lf) - s_.buf : -1;
  // Counted while the piece is still in this core's cache: line numbers
  // then cost no second pass over the stretch.
  if (s_.count_line_feeds) line_feeds_[k] = CountLineFeeds(s_.buf + from, s_.buf + to);
  if (s_.find_nul) {
    const void* nul = std::memchr(s_.buf + from, 0, to - from);
    first_nul_[k] = nul ? static_cast<const unsigned char*>(nul) - s_.buf : -1;
  }
  read_[k].store(true, std::memory_order_release);
  // The last read to finish sees every other one's bytes.
  if (reads_done_.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces_) Release();
}

// Claims and does the reads of pieces 0 .. UPTO that nobody has claimed.
void PieceRound::ReadUpTo(int upto) {
  for (;;) {
    int k = next_read_.load(std::memory_order_relaxed);
    if (k > upto || k >= pieces_) return;
    if (next_read_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) ReadPiece(k);
  }
}

void PieceRound::ReadTheRest(void* round) {
  PieceRound& r = *static_cast<PieceRound*>(round);
  r.ReadUpTo(r.pieces_ - 1);
}

// Piece K has been claimed for reading, by this member or a running one.
void PieceRound::WaitForRead(int k) const {
  for (int spins = 0; !read_[k].load(std::memory_order_acquire); ++spins) {
    if (spins < 2000)
      SpinPause();
    else
      std::this_thread::yield();  // more members than cores: let the reader run
  }
}

void PieceRound::ScanNext(void* round, int k, int member) {
  PieceRound& r = *static_cast<PieceRound*>(round);
  r.ReadUpTo(k);
  r.WaitForRead(k);
  PieceLines lines{static_cast<uint32_t>(k), member, 0, r.last_lf_[k], k + 1 == r.pieces_, 0};
  int i = k - 1;
  for (; i >= 0; --i) {
    r.WaitForRead(i);
    if (r.last_lf_[i] >= 0) {
      lines.first = static_cast<uint32_t>(r.last_lf_[i] + 1);
      break;
    }
  }
  if (r.s_.count_line_feeds) {
    // The pieces after I and before K hold no LF.
    for (; i >= 0; --i) {
      r.WaitForRead(i);
      lines.line_feeds_before += r.line_feeds_[i];
    }
  }
  if (r.s_.scan != nullptr && !r.read_failed_.load(std::memory_order_relaxed))
    r.s_.scan(r.s_.scan_context, lines);
  r.out_.Finish(static_cast<uint32_t>(k));
}

bool PieceRound::Run(Team* team, const Stretch& stretch) {
  BRISALMA_EXPECTS(stretch.len > stretch.present && stretch.scanners >= 1 &&
                   stretch.scanners <= kWorkers);
  s_ = stretch;
  const uint32_t len = s_.len;
  const int members = team == nullptr ? 1 : team->size();
  const int scanners = members < s_.scanners ? members : s_.scanners;
  s_.scanners = scanners;
  piece_ = PieceSize(len, scanners, s_.piece_min);
  pieces_ = static_cast<int>((uint64_t{len} + piece_ - 1) / piece_);
  next_read_.store(0, std::memory_order_relaxed);
  reads_done_.store(0, std::memory_order_relaxed);
  read_failed_.store(false, std::memory_order_relaxed);
  for (int k = 0; k < pieces_; ++k) read_[k].store(false, std::memory_order_relaxed);
  out_.BeginHeld(static_cast<uint32_t>(pieces_), ReadTheRest, this);
  RunClaimed(team, pieces_, scanners, ScanNext, this);
  // Every read is done, and the team's end publishes what each found.
  return !read_failed_.load(std::memory_order_relaxed);
}

int64_t PieceRound::last_lf() const {
  for (int k = pieces_ - 1; k >= 0; --k)
    if (last_lf_[k] >= 0) return last_lf_[k];
  return -1;
}

int64_t PieceRound::first_nul() const {
  if (!s_.find_nul) return -1;
  for (int k = 0; k < pieces_; ++k)
    if (first_nul_[k] >= 0) return first_nul_[k];
  return -1;
}

uint64_t PieceRound::line_feeds() const {
  uint64_t n = 0;
  for (int k = 0; k < pieces_; ++k) n += line_feeds_[k];
  return n;
}

}  // namespace brisalma
