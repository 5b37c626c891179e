// Standard output of brisalma-grep: one buffer, written with write(2), and
// the shapes of its lines (prefixes, colours).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/fail.h"
#include "driver/grep/options.h"

namespace brisalma {
namespace grep {

// Buffered standard output.  A reader that has gone away (EPIPE, when
// SIGPIPE is ignored; otherwise the signal itself ends the process, as it
// does grep) ends the run at once and quietly with status 2; any other
// write error ends it with a message.  Used by one thread at a time.
class Stdout {
 public:
  // LINE_BUFFERED: every write that ends a line goes out at once.
  Stdout(size_t buffer_size, bool line_buffered);
  void Write(const char* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  void Flush();
  // Whether bytes wait in the buffer.
  bool Pending() const { return used_ != 0; }
  // LEAD goes out just before the next bytes written, if any are: the
  // event that opens an input under --json, which only an input that
  // prints a line writes.  EndLead forgets it and says whether it went out.
  void SetLead(std::string lead) {
    lead_ = std::move(lead);
    lead_written_ = false;
  }
  bool EndLead() {
    lead_.clear();
    return lead_written_;
  }
  // The bytes written so far, all told.
  uint64_t written() const { return written_; }

 private:
  void WriteOut(const char* data, size_t size);
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t used_ = 0;
  bool line_buffered_;
  std::string lead_;
  bool lead_written_ = false;
  uint64_t written_ = 0;
};

// brisalma-grep's voice: its messages on standard error, and a run that
// cannot get memory ends as grep's does, with its message and status 2.
constexpr ProgramVoice kGrepVoice{"brisalma-grep", false, "brisalma-grep: memory exhausted\n", 2};

// The sink of the ordered hand-over: CONTEXT is a Stdout.
void WriteToStdout(void* context, const char* data, size_t size);

// The escapes of a palette, ready to be written: each part's start, empty
// for a part without colour, and the end that follows a coloured part.
struct Escapes {
  std::string file_name, line_number, byte_offset, separator;
  std::string selected_match, context_match, selected_line, context_line;
  std::string end;
  bool reverse = false;
};
Escapes MakeEscapes(const Palette& palette);

// Appends TEXT in the colour that START opens (none when it is empty).
void AppendColored(std::string& out, const std::string& start, const std::string& end,
                   const char* text, size_t size);

// The functions below colour their part when COLORS is not null.
// Appends "NAME".
void AppendName(std::string& out, const std::string& name, const Escapes* colors);
// Appends the separator SEP (':' before a selected line, '-' before one of context).
void AppendSeparator(std::string& out, char sep, const Escapes* colors);
// Appends "NAME" and what follows a name before a line or a count: the
// separator, or a NUL for -Z (NUL).
void AppendNameAndSeparator(std::string& out, const std::string& name, char sep,
                            const Escapes* colors, bool nul);

}  // namespace grep
}  // namespace brisalma
