// The context of the selected lines (-A, -B, -C), printed in file order as
// grep's prtext does: the trailing context still due, the group separator,
// the leading context from the buffer or from the lines kept before it
// (long ones among them).  Each function takes the input's ContextState,
// the LineShape its lines are printed with, and PUT (see printer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/grep/long_lines.h"
#include "driver/grep/options.h"
#include "driver/grep/printer.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

struct TailPart {
  uint64_t offset = 0;  // input offset of its first line
  uint64_t lines = 0;
  std::string bytes;  // the short lines
  bool is_long = false;
  LongLine line;  // the long one
};

// The context of the selected lines (-A, -B, -C), printed in file order:
// what was printed last and what is still due.
struct ContextState {
  bool printed_any = false;  // a selected line was met before, in this input or an earlier one
  bool has_last = false;     // this input printed a line, which ends at LAST_END
  uint64_t last_end = 0;     // input offset just after the last line printed
  uint64_t last_number = 0;  // its number
  uint64_t pending = 0;      // lines of trailing context still due
  // This input selected a line, printed or not, which ends at SELECTED_END.
  bool has_selected = false;
  uint64_t selected_end = 0;
  // The lines just before the buffer that may lead the next group: at most
  // -B of them, none printed, each with its line end.
  std::string tail;
  // When a line too long for the buffer is among those lines, it and the
  // lines before it, oldest first: with TAIL at most -B lines in all.
  // Empty on most inputs.
  std::vector<TailPart> older;
  void StartInput() {
    has_last = false;
    has_selected = false;
    pending = 0;
    tail.clear();
    older.clear();
  }
};

// The last line printed, as grep keeps it for the separators and the
// trailing context: one an encoding error kept out does not move it.
struct Printed {
  bool any = false;
  uint64_t end = 0;  // input offset just after it
  uint64_t number = 0;
  bool kept_out = false;  // a line was kept out
};

// The start of the Nth line before AT that begins at or after LOWER (or
// LOWER itself, when fewer lie between); *TAKEN says how many were found.
const unsigned char* LinesBack(const unsigned char* lower, const unsigned char* at, uint64_t n,
                               uint64_t* taken);

// Where the last N lines of CX.older begin: the part, and the byte in it.
size_t OlderStart(const ContextState& cx, uint64_t n, size_t* at);

// The lines that may lead a group from the tail, which ends at input
// offset END: at most WANT of them, from CX.tail and, when it holds too
// few, from CX.older.  *FROM: where they begin in CX.tail; *TAIL_LINES and
// *OLDER: how many lie in each.  Returns the input offset of the first.
uint64_t LeadInTail(const ContextState& cx, uint64_t want, uint64_t end, size_t* from,
                    uint64_t* tail_lines, uint64_t* older);

// A selected LINE of BUF (at input offset BASE) that an encoding error
// kept out, with nothing of its group printed, leaves grep's last line
// printed where it was, and the line's trailing context starts after that
// one, as long as it lies in grep's buffer that holds LINE.  grep forgets it
// otherwise and starts at that buffer's first line, as if that had been
// printed: CX is set so.  grep's buffers begin where its reads of
// kBinaryBlock bytes do, with the line that a read's start cuts, and the -B
// lines before it that follow the last line printed.  Where that lies
// before BUF, the last line printed stands.
void FromGrepsBuffer(ContextState& cx, const Options& o, const unsigned char* buf, uint64_t base,
                     const SelectedLine& line);

// A selected line was printed, numbered NUMBER, that ends at input offset
// END (after its LF): its trailing context is due.
void NotePrinted(ContextState& cx, const Options& o, uint64_t end, uint64_t number);

// Keeps the lines at the end of BUF[0 .. SIZE) (at input offset BASE) that
// may lead a group of the next stretch: at most BEFORE of them, after the
// last line printed.
void KeepTail(ContextState& cx, uint64_t before, const unsigned char* buf, uint64_t base,
              size_t size);

// A line too long for the buffer, at input offset OFFSET, that may lead a
// group: the last line of the tail, which keeps at most BEFORE lines.
void KeepLongInTail(ContextState& cx, uint64_t before, const LongLine& line, uint64_t offset);

// The lines of BUF from FROM, at most N of them, that lie before UPTO, as
// context ('-'); BASE is the input offset of BUF[0], NUMBER that of the
// first line.  Returns where they end; with PRINTED, notes the last printed
// there and, if STOP, ends at the first line kept out (as grep's trailing
// context does, which would take that line again and again).
template <typename Put>
const unsigned char* PutContext(const LineShape& sh, const unsigned char* buf, uint64_t base,
                                const unsigned char* from, const unsigned char* upto, uint64_t n,
                                uint64_t number, Put&& put, Printed* printed = nullptr,
                                bool stop = false) {
  const unsigned char* p = from;
  for (; n > 0 && p < upto; --n) {
    const void* lf = std::memchr(p, kLF, static_cast<size_t>(upto - p));
    const unsigned char* e = lf != nullptr ? static_cast<const unsigned char*>(lf) : upto;
    const unsigned char* next = lf != nullptr ? e + 1 : upto;
    const bool shown =
        FormatLine(sh, SelectedLine{p, static_cast<size_t>(e - p), lf != nullptr, number},
                   base + static_cast<uint64_t>(p - buf), '-', put);
    if (printed != nullptr && shown)
      *printed = {true, base + static_cast<uint64_t>(next - buf), number, printed->kept_out};
    if (printed != nullptr && !shown) {
      printed->kept_out = true;
      if (stop) return p;
    }
    ++number;
    p = next;
  }
  return p;
}

// The trailing context still due, from the end of the last line printed
// to UPTO; BUF (at input offset BASE) holds it.
template <typename Put>
void PrintPending(ContextState& cx, const LineShape& sh, const unsigned char* buf, uint64_t base,
                  const unsigned char* upto, Put&& put) {
  if (cx.pending == 0 || !cx.has_last || cx.last_end < base) return;
  const unsigned char* from = buf + (cx.last_end - base);
  if (from >= upto) return;
  Printed printed;
  const unsigned char* to =
      PutContext(sh, buf, base, from, upto, cx.pending, cx.last_number + 1, put, &printed, true);
  uint64_t lines = 0;
  for (const unsigned char* p = from; p < to; ++lines) {
    const void* lf = std::memchr(p, kLF, static_cast<size_t>(to - p));
    p = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : to;
  }
  cx.pending = printed.kept_out ? 0 : cx.pending - lines;
  cx.last_number += lines;
  cx.last_end = base + static_cast<uint64_t>(to - buf);
}

// Prints, as context, the last N lines of CX.older, the first of them
// numbered NUMBER; with PRINTED, notes the last printed.
template <typename Put>
void PutOlder(const ContextState& cx, const LineShape& sh, uint64_t n, uint64_t number, Put&& put,
              Printed* printed) {
  size_t at = 0;
  for (size_t k = OlderStart(cx, n, &at); k < cx.older.size(); ++k, at = 0) {
    const TailPart& part = cx.older[k];
    if (part.is_long) {
      const bool shown = PutLongLine(sh, part.line, number, part.offset, '-', put);
      if (printed != nullptr && shown)
        *printed = {true, part.offset + part.line.len + (part.line.has_lf ? 1 : 0), number,
                    printed->kept_out};
      ++number;
      continue;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(part.bytes.data());
    const unsigned char* e = b + part.bytes.size();
    const unsigned char* p = b + at;
    PutContext(sh, b, part.offset, p, e, part.lines, number, put, printed);
    for (; p < e; p = static_cast<const unsigned char*>(std::memchr(p, kLF, e - p)) + 1) ++number;
  }
}

// What goes before a selected line that begins at BEGIN in BUF (at input
// offset BASE), numbered NUMBER, as grep's prtext puts it there: the
// trailing context still due, the group separator when the group does not
// follow the last line printed, the leading context (from the lines kept
// before BUF too, long ones among them); PRINTED notes the last of them
// printed.
template <typename Put>
void PrintLead(ContextState& cx, const LineShape& sh, const unsigned char* buf, uint64_t base,
               const unsigned char* begin, uint64_t number, Put&& put, Printed* printed = nullptr) {
  const Options& o = *sh.o;
  PrintPending(cx, sh, buf, base, begin, put);
  const uint64_t before = o.before > 0 ? static_cast<uint64_t>(o.before) : 0;
  const bool last_here = cx.has_last && cx.last_end >= base;
  const unsigned char* lower = last_here ? buf + (cx.last_end - base) : buf;
  uint64_t k = 0;
  const unsigned char* p = LinesBack(lower, begin, before, &k);
  // The rest of the leading context from the lines kept before BUF.
  size_t from = cx.tail.size();
  uint64_t tail_lines = 0;
  uint64_t older = 0;
  uint64_t first = base + static_cast<uint64_t>(p - buf);
  if (k < before && p == buf && !last_here) {
    const uint64_t lead = LeadInTail(cx, before - k, base, &from, &tail_lines, &older);
    if (tail_lines + older > 0) first = lead;
  }
  if (o.group_separators && cx.printed_any && !(cx.has_last && cx.last_end == first))
    PutSeparator(sh, put);
  number -= k + tail_lines + older;
  if (older > 0) {
    PutOlder(cx, sh, older, number, put, printed);
    number += older;
  }
  if (tail_lines > 0) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(cx.tail.data());
    PutContext(sh, t, base - cx.tail.size(), t + from, t + cx.tail.size(), tail_lines, number, put,
               printed);
    number += tail_lines;
  }
  PutContext(sh, buf, base, p, begin, k, number, put, printed);
}

// A selected LINE of BUF (at input offset BASE) with what goes before it
// (PrintLead), for the line's ContextState CX.  Under -v grep prints the
// selected lines that follow each other as one group, which takes its
// context and separator before its first line only: that shows when a line
// of it was kept out.
template <typename Put>
void PrintSelected(ContextState& cx, const LineShape& sh, const unsigned char* buf, uint64_t base,
                   const SelectedLine& line, Put&& put) {
  const Options& o = *sh.o;
  const uint64_t start = base + static_cast<uint64_t>(line.begin - buf);
  Printed printed;
  if (!(o.invert && cx.has_selected && cx.selected_end == start))
    PrintLead(cx, sh, buf, base, line.begin, line.number, put, &printed);
  if (FormatLine(sh, line, start, ':', put)) {
    printed.any = true;
    printed.end = start + line.len + (line.has_lf ? 1 : 0);
    printed.number = line.number;
  }
  if (printed.any) {
    cx.has_last = true;
    cx.last_end = printed.end;
    cx.last_number = printed.number;
  } else if (o.after > 0) {
    FromGrepsBuffer(cx, o, buf, base, line);
  }
  cx.has_selected = true;
  cx.selected_end = start + line.len + (line.has_lf ? 1 : 0);
  cx.pending = o.after > 0 ? static_cast<uint64_t>(o.after) : 0;
  cx.printed_any = true;
}

}  // namespace grep
}  // namespace brisalma
