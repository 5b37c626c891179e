/*
 * Gathers output in one fixed buffer that goes out when the next piece does not fit, when a piece
 * ends a line in line-buffered mode, or on Flush. The Append functions do not touch that buffer:
 * they build text in the caller's string, which reaches it only through Write. Destroying a Stdout
 * does not flush it, so its owner must call Flush last.
 */
#include "driver/grep/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/decimal.h"

namespace brisalma {
namespace grep {

// Before C++17, static constexpr members used through a pointer, as += does here, need these
// definitions to link.
constexpr char Colors::kFileName[];
constexpr char Colors::kNumber[];
constexpr char Colors::kSeparator[];
constexpr char Colors::kMatch[];
constexpr char Colors::kEnd[];

Stdout::Stdout(size_t buffer_size, bool line_buffered)
    : buffer_(new char[buffer_size]), size_(buffer_size), line_buffered_(line_buffered) {}

void Stdout::WriteOut(const char* data, size_t size) {
  // write may take only part of the data, so the loop goes on with the rest.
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
  // Since used_ never exceeds size_, this cannot wrap, as used_ + size could. With 65530 of 65536
  // bytes used, 6 more fit and 7 force a flush.
  if (size <= size_ - used_) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    // Only the last byte counts: "a\nb" stays buffered.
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

void AppendName(std::string& out, const std::string& name, bool color) {
  if (color) out += Colors::kFileName;
  out += name;
  if (color) out += Colors::kEnd;
}

void AppendSeparator(std::string& out, bool color) {
  if (color) out += Colors::kSeparator;
  out += ':';
  if (color) out += Colors::kEnd;
}

void AppendNameAndSeparator(std::string& out, const std::string& name, bool color, bool nul) {
  AppendName(out, name, color);
  if (nul)
    out += '\0';
  else
    AppendSeparator(out, color);
}

void AppendNumber(std::string& out, uint64_t value, bool color) {
  char digits[kDecimalDigitsMax];
  if (color) out += Colors::kNumber;
  out.append(digits, PutDecimal(digits, value));
  if (color) out += Colors::kEnd;
}

}  // namespace grep
}  // namespace brisalma
