/*
 * Gathers output bytes in one fixed buffer, passes them to write(2) when it fills or is flushed,
 * and builds the coloured parts of a line in strings. Bytes leave in the order they were written,
 * since the buffer is emptied before a large write bypasses it. Destroying a Stdout does not flush
 * it, so its owner must call Flush before the run ends.
 */
#include "driver/grep/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brisalma {
namespace grep {

Stdout::Stdout(size_t buffer_size, bool line_buffered)
    : buffer_(new char[buffer_size]), size_(buffer_size), line_buffered_(line_buffered) {}

void Stdout::WriteOut(const char* data, size_t size) {
  // write(2) may take fewer bytes than asked, so the loop moves on by what went out until nothing
  // is left.
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A reader that quit early is no failure of ours worth a message; other
      // threads may be scanning still, so nothing is run on the way out.
      if (errno == EPIPE) _exit(2);
      Warn("write error: %s\n", std::strerror(errno));
      _exit(2);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Stdout::Write(const char* data, size_t size) {
  if (!lead_.empty() && size > 0) {
    // The lead is taken out and cleared before the nested call, which would otherwise find it
    // still set and recurse without end. An empty write leaves it waiting.
    const std::string lead = std::move(lead_);
    lead_.clear();
    lead_written_ = true;
    Write(lead.data(), lead.size());
  }
  written_ += size;
  // used_ never exceeds size_, so this subtraction cannot wrap.
  if (size <= size_ - used_) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    if (line_buffered_ && size != 0 && data[size - 1] == '\n') Flush();
    return;
  }
  Flush();
  if (size >= size_) {
    WriteOut(data, size);
  } else {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }
}

void Stdout::Flush() {
  if (used_ != 0) WriteOut(buffer_.get(), used_);
  used_ = 0;
}

void WriteToStdout(void* context, const char* data, size_t size) {
  static_cast<Stdout*>(context)->Write(data, size);
}

Escapes MakeEscapes(const Palette& palette) {
  Escapes e;
  // ne: no "erase to the end of the line" after each escape.
  const std::string erase = palette.no_erase ? "" : "\33[K";
  // An sgr of "35" gives "\33[35m\33[K", or just "\33[35m" under ne; an empty one stays empty,
  // which AppendColored takes as no colour.
  auto start = [&](const std::string& sgr) {
    return sgr.empty() ? sgr : "\33[" + sgr + "m" + erase;
  };
  e.file_name = start(palette.file_name);
  e.line_number = start(palette.line_number);
  e.byte_offset = start(palette.byte_offset);
  e.separator = start(palette.separator);
  e.selected_match = start(palette.selected_match);
  e.context_match = start(palette.context_match);
  e.selected_line = start(palette.selected_line);
  e.context_line = start(palette.context_line);
  e.end = "\33[m" + erase;
  e.reverse = palette.reverse;
  return e;
}

void AppendColored(std::string& out, const std::string& start, const std::string& end,
                   const char* text, size_t size) {
  out += start;
  out.append(text, size);
  if (!start.empty()) out += end;
}

void AppendName(std::string& out, const std::string& name, const Escapes* colors) {
  if (colors == nullptr) {
    out += name;
    return;
  }
  AppendColored(out, colors->file_name, colors->end, name.data(), name.size());
}

void AppendSeparator(std::string& out, char sep, const Escapes* colors) {
  if (colors == nullptr) {
    out += sep;
    return;
  }
  AppendColored(out, colors->separator, colors->end, &sep, 1);
}

void AppendNameAndSeparator(std::string& out, const std::string& name, char sep,
                            const Escapes* colors, bool nul) {
  AppendName(out, name, colors);
  // The NUL replaces the separator and carries no escapes, even with colours on.
  if (nul)
    out += '\0';
  else
    AppendSeparator(out, sep, colors);
}

}  // namespace grep
}  // namespace brisalma
