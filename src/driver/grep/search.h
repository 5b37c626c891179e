// One input of brisalma-grep, read block by block and scanned by the
// engine's portions, their output handed over in file order.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/pieces.h"
#include "scan/line_scan.h"
#include "scan/team.h"

namespace brisalma {
namespace grep {

struct FileResult {
  uint64_t selected = 0;
  bool error = false;  // a read error; its message has been printed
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
  bool SearchWhole(const unsigned char* buf, size_t size, const std::string& name, bool show_name,
                   HeldResult* held) const;
  // Adds a file that SearchWhole searched to the totals.
  void Count(const HeldResult& held);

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
  bool FillRegular(int fd, size_t* filled, bool* eof, const std::string& name);
  // Passes over a line longer than the buffer, whose first
  // *FILLED bytes are in it, to its LF (or the input's end), searching it in
  // a sliding window, and prints it when it is selected; leaves the bytes
  // after it in the buffer.  False on a read error (*ERROR set).
  bool PassLongLine(int fd, size_t* filled, bool* eof, const std::string& name, bool* done,
                    bool* error);
  // Scans BUF[0 .. SIZE) (whole lines, the last may lack its LF); returns
  // true when the file needs no more reading.
  bool ScanStretch(size_t size);
  // Reads BUF[FILLED .. LEN) of a regular file on the team and scans the
  // lines that end in it (with AT_END, every byte up to LEN) as they are
  // read.  Sets *STRETCH to the bytes it scanned and *DONE when the file
  // needs no more reading; false when a read came short, with nothing
  // printed or counted.
  bool ReadAndScan(int fd, size_t filled, size_t len, bool at_end, size_t* stretch, bool* done);
  // What a scan of lines found, added to the input's and the run's counts;
  // true when the file needs no more reading.
  bool Tally(const ScanTally& t);

  const Options& o_;
  Stdout& out_;
  std::vector<LinePattern> patterns_;
  std::vector<std::string> folded_;
  Team team_;  // started when a first stretch is cut into pieces
  // Reads a regular file and scans it piece by piece; its hand-over also
  // orders the pieces of a stretch read from a stream.
  PieceRound round_;
  unsigned char* buf_ = nullptr;
  size_t cap_ = 0;
  bool is_regular_ = false;
  uint64_t read_pos_ = 0;   // a regular file's offset of the next read
  uint64_t file_size_ = 0;  // its size when the search began
  uint64_t start_pos_ = 0;  // a regular file's offset when the search began
  uint64_t stop_pos_ = 0;   // its offset after the line that ended the search

  // The current input.
  std::string prefix_;     // "NAME:" when names are shown, coloured when asked
  uint64_t offset_ = 0;    // input offset of buf_[0]
  uint64_t lines_ = 0;     // lines before buf_[0] (kept when numbering)
  uint64_t selected_ = 0;  // lines selected so far in this input
  Totals totals_;
};

}  // namespace grep
}  // namespace brisalma
