// The piece scan of brisalma-grep: the lines of a stretch of the buffer
// scanned piece by piece on the team, either a stretch already in the
// buffer (a stream's, cut at LFs) or a round of a regular file that the
// members read and scan at once (PieceRound).  Its sink prints each
// piece's lines into its slot of the hand-over, so that they come out in
// file order; with context the pieces keep their selected lines, printed
// in order once all are scanned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/grep/context.h"
#include "driver/grep/input.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/printer.h"
#include "driver/engine/pieces.h"
#include "scan/line_scan.h"
#include "scan/team.h"

namespace brisalma {
namespace grep {

class PieceScan {
 public:
  // Lines are printed with SHAPE; CTX is the input's context, null when
  // lines are printed without it.
  PieceScan(const Options& o, const std::vector<LinePattern>& patterns, const LineShape& shape,
            ContextState* ctx, Stdout& out);
  PieceScan(const PieceScan&) = delete;
  PieceScan& operator=(const PieceScan&) = delete;

  Team& team() { return team_; }
  void StartInput() { dense_ = false; }

  // Scans W.buf[0 .. SIZE) (whole lines, the last may lack its LF) and adds
  // what it found to F; BINARY: the input prints no line.  True when the
  // input needs no more reading.
  bool ScanStretch(InputBuffer& w, Found& f, size_t size, bool binary);

  // Reads W.buf[FILLED .. LEN) of a regular file on the team (W.buf[0] lies
  // at file offset BASE) and scans the lines that end in it (with AT_END,
  // every byte up to LEN) as they are read.  Sets *STRETCH to the bytes it
  // scanned and *DONE when the file needs no more reading; false when a
  // read came short, with nothing printed or counted.  With FIND_NUL the
  // readers look for a NUL: *NUL is the round's first (else -1), and then
  // nothing was printed or counted, the caller taking the input as binary.
  bool ReadAndScan(int fd, uint64_t base, InputBuffer& w, Found& f, size_t filled, size_t len,
                   bool at_end, bool find_nul, size_t* stretch, bool* done, int64_t* nul);

 private:
  struct StretchJob;
  struct RoundJob;
  struct Emit;
  static void ScanPiece(void* context, int piece, int member);
  static void CountPiece(void* context, int piece, int member);
  static void ScanRoundPiece(void* context, const PieceLines& lines);
  static void EmitLine(void* context, const SelectedLine& line);

  // After a scan whose PIECES pieces kept their selected lines: whether
  // they kept them all (else they are dropped, and the input's context is
  // printed in order from now on).
  bool KeptAll(int pieces);
  // Drops what the pieces kept, the round having been dropped.
  void DropKept(int pieces);
  // Prints the lines the first PIECES pieces kept, with their context.
  void PrintKept(const InputBuffer& w, int pieces);
  // What a scan of lines found, added to F; true when the input needs no
  // more reading.
  static bool Tally(const InputBuffer& w, Found& f, const ScanTally& t);

  const Options& o_;
  const std::vector<LinePattern>& patterns_;
  const LineShape& shape_;
  ContextState* const ctx_;
  Stdout& out_;
  // With context: each piece's selected lines, printed after the scan, at
  // most kKeptMost of them in all.
  std::vector<SelectedLine> kept_[kMaxPieces];
  std::atomic<size_t> kept_count_{0};
  std::atomic<bool> kept_full_{false};
  bool dense_ = false;  // this input's context is printed by one scanner in order
  Team team_;           // started when a first stretch is cut into pieces
  // Reads a regular file and scans it piece by piece; its hand-over also
  // orders the pieces of a stretch read from a stream.
  PieceRound round_;
};

}  // namespace grep
}  // namespace brisalma
