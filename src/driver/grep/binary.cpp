/*
 * Rewrites line-end bytes in place, finds where an input's text part stops, and tracks the switch
 * to binary: Enter stores the selected count at that point, and MatchesDue later compares the
 * final count with it.
 */
#include "driver/grep/binary.h"

#include <cstring>

#include "common/fail.h"

namespace brisalma {
namespace grep {

void SwapLineEnds(unsigned char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) p[k] = SwapLineEnd(p[k]);
}

void NulsToLineEnds(unsigned char* p, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (p[k] == 0) p[k] = '\n';
}

size_t TextBefore(const unsigned char* buf, uint64_t base, size_t nul) {
  const uint64_t at = base + nul;
  // Blocks are aligned to input offsets, not to BUF: with BASE 0 and NUL 100000, BLOCK is 98304
  // and only the bytes before it are searched for an LF.
  const uint64_t block = at - at % kBinaryBlock;
  if (block <= base) return 0;
  const void* lf = memrchr(buf, kLF, static_cast<size_t>(block - base));
  return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - buf) + 1 : 0;
}

BinaryInput::BinaryInput(const Options& o)
    : detect_nul_(o.binary_files != BinaryFiles::kText && !o.null_data),
      null_data_(o.null_data),
      without_match_(o.binary_files == BinaryFiles::kWithoutMatch),
      as_binary_(o.binary_files == BinaryFiles::kBinary) {}

bool BinaryInput::Enter(uint64_t selected) {
  // Returns before any state changes, so binary() stays false.
  if (without_match_) return false;
  binary_ = true;
  selected_before_ = selected;
  return true;
}

bool BinaryInput::MatchesDue(uint64_t selected, bool lines, bool encoding_error) const {
  return (binary_ && selected > selected_before_ && lines) || (encoding_error && as_binary_);
}

void ReportBinaryMatches(Stdout& out, const std::string& name) {
  out.Flush();
  Warn("%s: binary file matches\n", name.c_str());
}

}  // namespace grep
}  // namespace brisalma
