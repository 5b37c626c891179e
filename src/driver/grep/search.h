// One input of brisalma-grep, read block by block and scanned by the
// engine's portions, their output handed over in file order.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/decode/source.h"
#include "driver/grep/long_lines.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/pieces.h"
#include "driver/reads.h"
#include "scan/line_scan.h"
#include "scan/team.h"

namespace brisalma {
namespace grep {

struct FileResult {
  uint64_t selected = 0;
  bool error = false;  // a read error; its message has been printed
};

// What every printed line of one input shares.
struct LineShape {
  const Options* o = nullptr;
  const std::vector<LinePattern>* patterns = nullptr;
  const Escapes* colors = nullptr;  // null: no colours
  // What goes before a selected line (':') and before a line of context
  // ('-'): the name and its separator, when names are shown.
  std::string prefix[2];
  // -T: the width line numbers and offsets are padded to (0: none).
  int number_width = 0;
  // In a UTF-8 locale, unless -a: a line (under -o, a hit) with an encoding
  // error is not printed, and this is set, as grep takes such a line for
  // binary data.
  std::atomic<bool>* encoding_error = nullptr;
  // For the lines too long for the buffer: the input's name for messages,
  // the store whose error explains a line it could not keep, and where a
  // line that could not be printed (its message given) is noted.  Null for
  // a file searched whole, which holds no such line.
  const std::string* name = nullptr;
  const LineStore* store = nullptr;
  bool* unprinted = nullptr;
};

// Lines that may lead a group, older than ContextState::tail: short lines
// (each with its LF), or one line too long for the buffer.
struct TailPart {
  uint64_t offset = 0;  // input offset of its first line
  uint64_t lines = 0;
  std::string bytes;  // the short lines
  bool is_long = false;
  LongLine line;  // the long one
};

// The context of the selected lines (-A, -B, -C), printed in file order:
// what was printed last and what is still due.
struct ContextState {
  bool printed_any = false;  // a selected line was met before, in this input or an earlier one
  bool has_last = false;     // this input printed a line, which ends at LAST_END
  uint64_t last_end = 0;     // input offset just after the last line printed
  uint64_t last_number = 0;  // its number
  uint64_t pending = 0;      // lines of trailing context still due
  // This input selected a line, printed or not, which ends at SELECTED_END.
  bool has_selected = false;
  uint64_t selected_end = 0;
  // The lines just before the buffer that may lead the next group: at most
  // -B of them, none printed, each with its line end.
  std::string tail;
  // When a line too long for the buffer is among those lines, it and the
  // lines before it, oldest first: with TAIL at most -B lines in all.
  // Empty on most inputs.
  std::vector<TailPart> older;
  void StartInput() {
    has_last = false;
    has_selected = false;
    pending = 0;
    tail.clear();
    older.clear();
  }
};

// Most a file searched whole may print before its turn comes.
constexpr size_t kHeldOutput = size_t{1} << 16;

// What SearchWhole made of a file.
struct HeldResult {
  std::string out;  // its lines, as printed
  uint64_t selected = 0;
  uint64_t bytes = 0;
  uint64_t examined = 0;
  uint64_t skipped = 0;
  // Bytes of a group separator that begin OUT, to be left out when nothing
  // was printed before the file.
  size_t leading_separator = 0;
  bool binary_matches = false;  // "binary file matches" is due for it
  bool encoding_error = false;  // a line was not printed for an encoding error
};

// What --stats reports, summed over the inputs.
struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t selected = 0;
  uint64_t examined = 0;
  uint64_t skipped = 0;
};

class Searcher {
 public:
  Searcher(const Options& options, Stdout& out);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Searches the open descriptor FD to its end (or to the first selected
  // line, or the -m count, when no more is needed) and prints what the
  // options ask for.  NAME is the name for messages and prefixes.
  // OPENED: the descriptor's status when the caller opened the file itself
  // (nullptr for a descriptor handed over, such as standard input).
  FileResult Search(int fd, const std::string& name, bool show_name,
                    const struct stat* opened = nullptr);

  // Searches BUF[0 .. SIZE), the whole of a file, on any thread and at the
  // same time as other members do other files: what Search would print for
  // it goes into HELD instead.  False when that would be more than
  // kHeldOutput bytes: such a file is searched again by Search at its turn.
  // BUF is the caller's scratch: -z and binary files change its bytes.
  bool SearchWhole(unsigned char* buf, size_t size, const std::string& name, bool show_name,
                   HeldResult* held) const;
  // Prints a file that SearchWhole searched, and adds it to the totals.
  void PrintHeld(const HeldResult& held, const std::string& name);
  const Escapes* colors() const { return shape_.colors; }

  const Totals& totals() const { return totals_; }
  Team& team() { return team_; }

 private:
  struct StretchJob;
  struct RoundJob;
  static void ScanPiece(void* context, int piece, int member);
  static void CountPiece(void* context, int piece, int member);
  static void ScanRoundPiece(void* context, const PieceLines& lines);
  static void EmitLine(void* context, const SelectedLine& line);

  bool Fill(int fd, size_t* filled, bool* eof, const std::string& name);
  // --decompress (decoded.cpp): a source for an input that is compressed,
  // or a stream whose first bytes have been looked at; filling the buffer
  // from it; the message of a damaged input, once its lines are searched.
  void StartDecoding(int fd);
  bool FillDecoded(size_t* filled, bool* eof);
  void EndDecoding(const std::string& name, FileResult* result);
  bool FillRegular(int fd, size_t* filled, bool* eof, const std::string& name);
  // Passes over a line longer than the buffer, whose first *FILLED bytes
  // are in it, to its LF (or the input's end): the exact regime searches it
  // in a sliding window, the others skip it.  It is printed when it is
  // selected or context (TRAILING: it is only the trailing context after
  // -m), else kept for a group it may lead; leaves the bytes after it in
  // the buffer.  False on a read error (*ERROR set).
  bool PassLongLine(int fd, size_t* filled, bool* eof, const std::string& name, bool trailing,
                    bool* done, bool* error);
  // Scans BUF[0 .. SIZE) (whole lines, the last may lack its LF); returns
  // true when the file needs no more reading.
  bool ScanStretch(size_t size);
  // Reads BUF[FILLED .. LEN) of a regular file on the team and scans the
  // lines that end in it (with AT_END, every byte up to LEN) as they are
  // read.  Sets *STRETCH to the bytes it scanned and *DONE when the file
  // needs no more reading; false when a read came short, with nothing
  // printed or counted.
  // With *NUL set to the round's first NUL byte (else -1): nothing was
  // printed or counted then, and the caller takes it as binary.
  bool ReadAndScan(int fd, size_t filled, size_t len, bool at_end, size_t* stretch, bool* done,
                   int64_t* nul);
  // A NUL at buf_[NUL] makes the input binary from the block of reads that
  // holds it on (see kBinaryBlock): the lines that end before that block
  // are searched as text, the rest as binary, its NULs taken for LFs:
  // *STRETCH grows to the last of them in BUF_[0 .. FILLED).  FILLED and
  // STRETCH follow the bytes moved out.  True when the input needs no more
  // reading.
  bool EnterBinary(size_t nul, size_t* filled, size_t* stretch);
  // After a scan whose PIECES pieces kept their selected lines: whether
  // they kept them all (else they are dropped, and the input's context is
  // printed in order from now on).
  bool KeptAll(int pieces);
  // Prints the lines the first PIECES pieces kept, with their context.
  void PrintKept(int pieces);
  // The end of a stretch of BUF_[0 .. STRETCH): the trailing context in it,
  // and the lines that may lead a later group.
  void EndStretch(size_t stretch);
  // The bytes BUF_[FROM .. TO) just read: -z swaps its line ends in, a
  // binary input's NULs become line ends.
  void Translate(size_t from, size_t to);
  // What a scan of lines found, added to the input's and the run's counts;
  // true when the file needs no more reading.
  bool Tally(const ScanTally& t);

  const Options& o_;
  Stdout& out_;
  Escapes escapes_;
  LineShape shape_;
  bool context_ = false;     // lines printed with context: one scanner, in file order
  bool detect_nul_ = false;  // a NUL makes an input binary
  ContextState ctx_;
  // With context: each piece's selected lines, printed after the scan, at
  // most kKeptMost of them in all.
  std::vector<SelectedLine> kept_[kMaxPieces];
  std::atomic<size_t> kept_count_{0};
  std::atomic<bool> kept_full_{false};
  bool dense_ = false;  // this input's context is printed by one scanner in order
  std::vector<LinePattern> patterns_;
  std::vector<std::string> folded_;
  Team team_;  // started when a first stretch is cut into pieces
  // Reads a regular file and scans it piece by piece; its hand-over also
  // orders the pieces of a stretch read from a stream.
  PieceRound round_;
  unsigned char* buf_ = nullptr;
  size_t cap_ = 0;
  GrowingReads reads_;                  // the current input's, when it is not read in rounds
  std::unique_ptr<ByteSource> source_;  // the current input's, when decoded
  bool source_failed_ = false;          // its decoding failed
  bool is_regular_ = false;
  LineStore store_;         // a stream's lines too long for the buffer
  bool unprinted_ = false;  // such a line could not be printed
  uint64_t read_pos_ = 0;   // a regular file's offset of the next read
  uint64_t file_size_ = 0;  // its size when the search began
  uint64_t start_pos_ = 0;  // a regular file's offset when the search began
  uint64_t stop_pos_ = 0;   // its offset after the line that ended the search

  // The current input.
  bool binary_ = false;                      // a NUL was met: nothing more is printed
  std::atomic<bool> encoding_error_{false};  // see LineShape
  bool check_encoding_ = false;              // for the whole run
  uint64_t binary_from_ = 0;                 // lines selected before it
  uint64_t offset_ = 0;                      // input offset of buf_[0]
  uint64_t lines_ = 0;                       // lines before buf_[0] (kept when numbering)
  uint64_t selected_ = 0;                    // lines selected so far in this input
  Totals totals_;
};

}  // namespace grep
}  // namespace brisalma
