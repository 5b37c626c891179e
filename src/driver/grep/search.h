// One input of brisalma-grep at a time: the input loop, which reads it into
// the window, chooses the road (rounds of a regular file on the team, a
// stream's stretches, a line too long for the buffer, binary input) and
// hands the lines to the rooms that scan and print them.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/grep/binary.h"
#include "driver/grep/context.h"
#include "driver/grep/flow_road.h"
#include "driver/grep/held.h"
#include "driver/grep/indexed.h"
#include "driver/grep/input.h"
#include "driver/grep/json.h"
#include "driver/grep/long_line_pass.h"
#include "driver/grep/long_lines.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/patterns.h"
#include "driver/grep/piece_scan.h"
#include "driver/grep/printer.h"
#include "driver/grep/progress.h"
#include "scan/team.h"

namespace brisalma {
namespace grep {

struct FileResult {
  uint64_t selected = 0;
  bool error = false;  // a read error; its message has been printed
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
  // same time as other members do other files (see held.h).  False when
  // its output would be more than kHeldOutput bytes: such a file is
  // searched again by Search at its turn.
  bool SearchWhole(unsigned char* buf, size_t size, const std::string& name, bool show_name,
                   HeldResult* held) const {
    return grep::SearchWhole(shape_, context_, binary_.detects(), buf, size, name, show_name, held,
                             progress_.get());
  }
  // Prints a file that SearchWhole searched, and adds it to the totals.
  void PrintHeld(const HeldResult& held, const std::string& name);
  const Escapes* colors() const { return shape_.colors; }

  // Searches only STRETCHES (whole lines, in file order, none longer than
  // buffer_size()) of the regular file FD, with status OPENED, as Search
  // would search the whole file when every line it selects, and every line
  // of context they print, lies in them: the same output and count.
  FileResult SearchStretches(int fd, const std::string& name, bool show_name,
                             const struct stat& opened, const std::vector<Stretch>& stretches);
  const std::vector<LinePattern>& patterns() const { return patterns_.all(); }
  // Printed lines are judged for encoding errors (a UTF-8 locale, no -a).
  bool checks_encoding() const { return shape_.encoding_error != nullptr; }
  size_t buffer_size() const { return buffer_.cap; }

  const Totals& totals() const { return totals_; }
  // --json: what the inputs that printed a line add up to.
  const JsonStats& json_total() const { return json_total_; }
  Team& team() { return scan_.team(); }
  Progress& progress() { return *progress_; }

 private:
  // A NUL at the window's byte NUL makes the input binary from the block of
  // reads that holds it on (see kBinaryBlock): the lines that end before
  // that block are searched as text, the rest as binary, its NULs taken for
  // LFs: *STRETCH grows to the last of them in the *FILLED bytes.  FILLED
  // and STRETCH follow the bytes moved out.  True when the input needs no
  // more reading.
  bool EnterBinary(size_t nul, size_t* filled, size_t* stretch);
  // A new input NAME (SIZED: of SIZE bytes): its prefixes and padding, and
  // every part's state of the one before cleared.
  void StartInput(const std::string& name, bool show_name, bool sized, uint64_t size);
  // What the input found goes to the totals and RESULT, and a binary
  // input's message out.
  void EndInput(const std::string& name, FileResult* result);
  // The end of a stretch of the window's first STRETCH bytes: the trailing
  // context in it, and the lines that may lead a later group.
  void EndStretch(size_t stretch);
  // --progress: the input's first AT bytes are read and done with.
  void Progressed(uint64_t at);
  // --json: an input's "begin" is written before its first line, if it
  // prints one, and then its "end" after its last (JsonClose).
  void JsonOpen(const std::string& path);
  void JsonClose(const std::string& path, JsonStats stats);

  const Options& o_;
  Stdout& out_;
  // Shared by the members searching small files at once: the object is
  // not the Searcher's state.
  const std::unique_ptr<Progress> progress_;
  RunPatterns patterns_;
  Escapes escapes_;
  LineShape shape_;
  std::atomic<bool> encoding_error_{false};  // the input's (see LineShape)
  const bool context_;  // lines printed with context: one scanner, in file order
  ContextState ctx_;
  BinaryInput binary_;
  InputBuffer buffer_;  // its bytes are the Searcher's
  InputReader reader_;
  PieceScan scan_;
  FlowRoad flow_;  // a regular file's lines on the engine's flow
  const bool flow_serves_;
  LineStore store_;          // a stream's lines too long for the buffer
  LongLinePass long_lines_;  // passes such a line over
  bool unprinted_ = false;   // such a line could not be printed

  // The current input.
  uint64_t start_pos_ = 0;    // a regular file's offset when the search began
  uint64_t progress_at_ = 0;  // the input's bytes told to the progress line
  Found found_;
  Totals totals_;
  std::atomic<uint64_t> json_matches_{0};  // the input's (see LineShape)
  uint64_t json_written_ = 0;              // standard output's bytes before the input
  JsonStats json_total_;
};

}  // namespace grep
}  // namespace brisalma
