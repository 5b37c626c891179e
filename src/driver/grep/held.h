// Held output: a small file searched whole by any member of the team, at
// the same time as other members search others, its output held until its
// turn to print comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/grep/context.h"
#include "driver/grep/input.h"
#include "driver/grep/output.h"
#include "driver/grep/printer.h"

namespace brisalma {
namespace grep {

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

// Searches BUF[0 .. SIZE), the whole of a file, as the run's SHAPE prints
// lines (CONTEXT: with context; DETECT_NUL: a NUL makes it binary): what
// the input loop would print for it goes into HELD instead.  False when
// that would be more than kHeldOutput bytes.  BUF is the caller's scratch:
// -z and binary files change its bytes.
bool SearchWhole(const LineShape& shape, bool context, bool detect_nul, unsigned char* buf,
                 size_t size, const std::string& name, bool show_name, HeldResult* held);

// Prints a file that SearchWhole searched to OUT after what CX, the run's
// context, printed before (CONTEXT: with context), and adds it to TOTALS.
void PrintHeld(const HeldResult& held, const std::string& name, bool context, ContextState& cx,
               Stdout& out, Totals& totals);

}  // namespace grep
}  // namespace brisalma
