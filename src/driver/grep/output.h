// Standard output of brisalma-grep: one buffer, written with write(2), and
// the shapes of its lines (prefixes, colours).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/fail.h"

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

 private:
  void WriteOut(const char* data, size_t size);
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t used_ = 0;
  bool line_buffered_;
};

// brisalma-grep's voice: its messages on standard error, and a run that
// cannot get memory ends as grep's does, with its message and status 2.
constexpr ProgramVoice kGrepVoice{"brisalma-grep", false, "brisalma-grep: memory exhausted\n", 2};

// The sink of the ordered hand-over: CONTEXT is a Stdout.
void WriteToStdout(void* context, const char* data, size_t size);

// The escapes grep uses by default for each part of a line.
struct Colors {
  static constexpr char kFileName[] = "\33[35m\33[K";
  static constexpr char kNumber[] = "\33[32m\33[K";
  static constexpr char kSeparator[] = "\33[36m\33[K";
  static constexpr char kMatch[] = "\33[01;31m\33[K";
  static constexpr char kEnd[] = "\33[m\33[K";
};

// Appends "NAME" (coloured or not) to OUT.
void AppendName(std::string& out, const std::string& name, bool color);
// Appends the separator ":".
void AppendSeparator(std::string& out, bool color);
// Appends "NAME" and what follows a name before a line or a count: the
// separator, or a NUL for -Z (NUL).
void AppendNameAndSeparator(std::string& out, const std::string& name, bool color, bool nul);
// Appends a decimal number, as line numbers and offsets are coloured.
void AppendNumber(std::string& out, uint64_t value, bool color);

}  // namespace grep
}  // namespace brisalma
