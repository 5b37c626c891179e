// Reading a stretch of a file on the team and scanning it while it is read:
// brisalma-grep's reader of a regular file, and Brisalma's for what does not flow
// (BlockFlow): the blocks after dense output, and a last part behind them.
//
// The stretch is cut into pieces at fixed offsets.  A member claims the next
// piece to scan, preads it (or finds that another member has), and scans the
// lines that end in it: from the byte after the last LF of the pieces before
// it to its own last LF.  The bytes it scans are mostly the ones it has just
// read, still in its cache, and reading and scanning overlap across the
// members instead of taking turns for the whole stretch.  Piece k writes its
// output into slot k of an ordered hand-over, so the sink gets it in file
// order.
//
// Whether the output may stand is known only when all of the stretch is
// read: a short read, or a NUL byte where the caller asks for none, keeps
// all of it out of the sink, as if the stretch had been read whole before
// its scan.  So the round is held until the member that completes the last
// read has checked it and released it.  A member that
// must wait for the release first claims and does the reads nobody has
// claimed yet; reads never wait, so the release comes even when every
// member waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/sizes.h"
#include "scan/ordered_output.h"
#include "scan/team.h"

namespace brisalma {

// What one piece hands to its scan.  Its lines are BUF[FIRST .. LAST_LF]
// when LAST_LF >= FIRST; the bytes after the stretch's last LF belong to no
// piece's lines (the caller decides what they are).
struct PieceLines {
  uint32_t piece;   // the slot of the hand-over its output goes to
  int member;       // the member scanning it, below Stretch::scanners
  uint32_t first;   // first byte of the first line that ends in it
  int64_t last_lf;  // its last LF; -1 when it holds none
  bool last;        // the stretch's last piece
  // LFs in BUF[0 .. FIRST), when the round counts them.
  uint64_t line_feeds_before;
};

// Reads LEN bytes of FD at OFFSET into DST with as many preads as it takes
// (one refused as too large, ENOMEM, is asked again at half the size);
// false when one fails or the file ends first.
bool ReadFully(int fd, unsigned char* dst, uint32_t len, uint64_t offset);

// The size of the pieces of a stretch of LEN bytes read by SCANNERS
// members: about kPiecesPerMember each, from PIECE_MIN to kReadPiece bytes,
// and never more than kMaxPieces of them.
uint32_t PieceSize(uint32_t len, int scanners, uint32_t piece_min);

class PieceRound {
 public:
  // Scans one piece's lines; the hand-over's slot LINES.piece is its own
  // until the call returns.  Runs on any member, for different pieces at
  // once.
  using ScanPiece = void (*)(void* context, const PieceLines& lines);
  struct Stretch {
    int fd = -1;
    uint64_t base = 0;  // file offset of buf[0]
    unsigned char* buf = nullptr;
    uint32_t present = 0;  // buf[0 .. present) holds its bytes already
    uint32_t len = 0;      // buf[0 .. len) once the round is over
    // Members that read and scan: 1 to kWorkers (the others have nothing to
    // do).  One scanner takes the pieces in file order.
    int scanners = 1;
    uint32_t piece_min = kPieceMin;
    ScanPiece scan = nullptr;  // null: the members only read
    void* scan_context = nullptr;
    bool count_line_feeds = false;
    // Look for a NUL byte in each piece as it is read (brisalma-grep's
    // binary files); a round that holds one keeps none of its output.
    bool find_nul = false;
  };

  // Each slot of the hand-over holds SLOT_SIZE bytes of a piece's output
  // before the piece waits for its turn; the slots take their pages only
  // when output fills them.
  PieceRound(size_t slot_size, OrderedOutput::Sink sink, void* sink_context);
  PieceRound(const PieceRound&) = delete;
  PieceRound& operator=(const PieceRound&) = delete;

  // Reads BUF[PRESENT .. LEN) from FD at BASE + PRESENT on and scans the
  // pieces on TEAM (the calling thread alone when it is null or one).
  // Returns false when a read came short (an error, or the file ended
  // early): nothing of the round has reached the sink then, and the bytes
  // from PRESENT on are not to be trusted.
  bool Run(Team* team, const Stretch& stretch);

  // After a whole round: its last LF (-1 when none), and with
  // count_line_feeds its LFs.
  int64_t last_lf() const;
  uint64_t line_feeds() const;
  // With find_nul: the first NUL byte of the round, -1 when none.
  int64_t first_nul() const;
  int pieces() const { return pieces_; }
  OrderedOutput& out() { return out_; }

 private:
  static void ScanNext(void* round, int k, int member);
  static void ReadTheRest(void* round);
  void ReadPiece(int k);
  void ReadUpTo(int upto);
  void WaitForRead(int k) const;
  void Release();

  Stretch s_;
  uint32_t piece_ = 0;
  int pieces_ = 0;
  std::atomic<int> next_read_{0};
  std::atomic<int> reads_done_{0};
  std::atomic<bool> read_failed_{false};
  std::atomic<bool> read_[kMaxPieces];
  int64_t last_lf_[kMaxPieces];  // of each piece, -1 when it holds none
  uint64_t line_feeds_[kMaxPieces];
  int64_t first_nul_[kMaxPieces];
  OrderedOutput out_;
};

}  // namespace brisalma
