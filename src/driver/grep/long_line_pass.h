// A line longer than the buffer, passed over to its LF: the exact regime
// searches it in a window that slides along it, the others skip it; it is
// printed when selected or context by reading it again from where it lies
// (the file, or for a stream the store it passes through), else kept in
// the context's tail for a group it may lead.  Memory stays bounded
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/grep/context.h"
#include "driver/grep/input.h"
#include "driver/grep/long_lines.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/printer.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

class LongLinePass {
 public:
  // Lines are printed with SHAPE to OUT; CTX is the input's context, null
  // when lines are printed without it.  READER reads on into the window;
  // STORE keeps a stream's long lines that may still be printed.
  LongLinePass(const Options& o, const std::vector<LinePattern>& patterns, const LineShape& shape,
               ContextState* ctx, InputReader& reader, LineStore& store, Stdout& out)
      : o_(o),
        patterns_(patterns),
        shape_(shape),
        ctx_(ctx),
        reader_(reader),
        store_(store),
        out_(out) {}

  // Passes over the line that the first *FILLED bytes of W begin, which
  // holds no LF, to its LF (or the input's end, *EOF).  W.buf[0] lies at
  // file offset START + W.offset.  TRAILING: the line is only the trailing
  // context after -m; BINARY: the input prints no line.  Adds what it found
  // to F, sets *DONE when the input needs no more reading, and leaves the
  // bytes after the line in W.  False on a read error (*ERROR set).
  bool Pass(int fd, uint64_t start, InputBuffer& w, Found& f, bool binary, size_t* filled,
            bool* eof, const std::string& name, bool trailing, bool* done, bool* error);

 private:
  const Options& o_;
  const std::vector<LinePattern>& patterns_;
  const LineShape& shape_;
  ContextState* const ctx_;
  InputReader& reader_;
  LineStore& store_;
  Stdout& out_;
};

}  // namespace grep
}  // namespace brisalma
