// Binary input and the line ends of -z: a NUL makes an input binary (its
// lines are then searched but not printed, their NULs taken for line ends),
// and -z trades NUL and LF while the bytes are in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/grep/options.h"
#include "driver/grep/output.h"

namespace brisalma {
namespace grep {

constexpr unsigned char kLF = '\n';

// grep reads a file in blocks of this many bytes and looks for a NUL in
// each as it comes: the lines that end before the first block with a NUL
// are printed as text.
constexpr uint64_t kBinaryBlock = 96 * 1024;

// -z: the scan looks for LFs, so the input's NULs and LFs trade places
// while it is in the buffer, and again on the way out.
inline unsigned char SwapLineEnd(unsigned char c) {
  return c == '\n' ? 0 : c == 0 ? static_cast<unsigned char>('\n') : c;
}

void SwapLineEnds(unsigned char* p, size_t n);
void NulsToLineEnds(unsigned char* p, size_t n);

// Where a NUL at BUF[NUL] makes an input binary: after the last line that
// ends before the block of reads that holds it.  BASE is the input offset
// of BUF[0].
size_t TextBefore(const unsigned char* buf, uint64_t base, size_t nul);

// Whether the input in hand is binary, and what its bytes become in the
// buffer.
class BinaryInput {
 public:
  explicit BinaryInput(const Options& o);

  void StartInput() {
    binary_ = false;
    selected_before_ = 0;
  }
  // A NUL makes an input binary (not under -a, nor -z, whose lines end with
  // NUL, as in grep).
  bool detects() const { return detect_nul_; }
  // A NUL met now would make the input binary.
  bool watching() const { return detect_nul_ && !binary_; }
  bool binary() const { return binary_; }

  // The rest of the input is binary, SELECTED lines having been selected
  // before as text.  False under -I, which takes a binary file to hold no
  // line at all: the caller drops what it selected.
  bool Enter(uint64_t selected);
  // The bytes P[0 .. N) just read: -z swaps its line ends in, a binary
  // input's NULs become line ends.
  void Translate(unsigned char* p, size_t n) const {
    if (null_data_) SwapLineEnds(p, n);
    if (binary_) NulsToLineEnds(p, n);
  }
  // Whether "binary file matches" is due at the input's end, which selected
  // SELECTED lines in all (LINES: the options print lines) and kept a line
  // out for an encoding error (ENCODING_ERROR).
  bool MatchesDue(uint64_t selected, bool lines, bool encoding_error) const;

 private:
  bool detect_nul_;
  bool null_data_;
  bool without_match_;  // -I
  bool as_binary_;      // --binary-files=binary, the default
  bool binary_ = false;
  uint64_t selected_before_ = 0;  // lines selected as text
};

// The message after a binary input's output: what went before is out first.
void ReportBinaryMatches(Stdout& out, const std::string& name);

}  // namespace grep
}  // namespace brisalma
