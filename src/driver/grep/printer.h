// How brisalma-grep prints a line, as grep's prline does: a selected line
// (':') or one of context ('-') with its head (name, number, offset, -T's
// padding), in colour, or under -o each hit on a line of its own; a line
// too long for the buffer is read back a window at a time.  Every function
// takes the input's LineShape and PUT, a callable (data, size) that takes
// the bytes wherever they go (the standard output, a piece's slot of the
// hand-over, a small file's held output).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "driver/grep/binary.h"
#include "driver/grep/json.h"
#include "driver/grep/long_lines.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

// What every printed line of one input shares.
struct LineShape {
  const Options* o = nullptr;
  const std::vector<LinePattern>* patterns = nullptr;
  const Escapes* colors = nullptr;  // null: no colours
  // What goes before a selected line (':') and before a line of context
  // ('-'): the name and its separator, when names are shown.
  std::string prefix[2];
  // -T: the width line numbers and offsets are padded to (0: none).
  int number_width = 0;
  // In a UTF-8 locale, unless -a: a line (under -o, a hit) with an encoding
  // error is not printed, and this is set, as grep takes such a line for
  // binary data.
  std::atomic<bool>* encoding_error = nullptr;
  // For the lines too long for the buffer: the input's name for messages,
  // the store whose error explains a line it could not keep, and where a
  // line that could not be printed (its message given) is noted.  Null for
  // a file searched whole, which holds no such line.
  const std::string* name = nullptr;
  const LineStore* store = nullptr;
  bool* unprinted = nullptr;
  // With -n, each line printed starts with a mark in place of its name and
  // number (see PutNumberMark), for stretches scanned out of file order.
  bool numbers_deferred = false;
  // --json: the input's "path" member, and where the hits of its selected
  // lines are counted for its "end" (an atomic the pieces share).
  std::string json_path;
  std::atomic<uint64_t>* json_matches = nullptr;
};

// Lines that may lead a group, older than ContextState::tail: short lines

// A long line's bytes go out in pieces of this size.
constexpr size_t kLongLineCopy = size_t{1} << 20;

// Sets the prefixes of SHAPE: "NAME:" and "NAME-" for an input whose name
// is shown, else nothing.
void SetPrefixes(LineShape& shape, const std::string& name, bool show_name);

// -T pads the numbers of an input to the digits of its size (one more with
// -n), or of the largest offset for one of no known size, as grep does.
int NumberWidth(const Options& o, bool sized, uint64_t size);

// The next hit at or after P in LINE, its length in *LEN, that made the
// line selected (or, for a line of context under -v, that kept it out):
// none but the whole line under -x, only those that stand as words under
// -w; in the per-line regimes the whole line is the hit.
const unsigned char* NextHit(const LineShape& sh, const SelectedLine& line, const unsigned char* p,
                             size_t* len);

// Whether the bytes P[0 .. N) may be printed: not when an encoding error
// makes them binary data (and then the input's flag is set).
bool Printable(const LineShape& sh, const unsigned char* p, size_t n);

// Whether the patterns select LINE, as the scan judges it.
bool Selects(const LineShape& sh, const SelectedLine& line);

// The messages of a long line that could not be printed, noted in SH: it
// was kept nowhere (a stream's, the store failing), or reading it again
// failed with WHY (0: the file shrank).
void WarnLongLineNotKept(const LineShape& sh, const LongLine& line, uint64_t number,
                         uint64_t offset);
void WarnLongLineUnread(const LineShape& sh, int why);

// Writes TEXT .. TEXT+N as it stood in the input (-z swaps its line ends back).
template <typename Put>
void PutText(const LineShape& sh, const unsigned char* text, size_t n, Put&& put) {
  if (!sh.o->null_data) {
    put(text, n);
    return;
  }
  unsigned char chunk[4096];
  while (n > 0) {
    const size_t k = n < sizeof chunk ? n : sizeof chunk;
    for (size_t i = 0; i < k; ++i) chunk[i] = SwapLineEnd(text[i]);
    put(chunk, k);
    text += k;
    n -= k;
  }
}

template <typename Put>
void PutEscape(const std::string& escape, Put&& put) {
  if (!escape.empty()) put(escape.data(), escape.size());
}

// V in decimal at P, after spaces up to WIDTH characters; returns its end.
inline char* PutPadded(char* p, uint64_t v, int width) {
  if (width == 0) return PutDecimal(p, v);
  char digits[kDecimalDigitsMax];
  const int n = static_cast<int>(PutDecimal(digits, v) - digits);
  for (int k = n; k < width; ++k) *p++ = ' ';
  std::memcpy(p, digits, static_cast<size_t>(n));
  return p + n;
}

// V, one of the head's numbers (a line number, an offset), padded for -T,
// in COLOR (with colours), and its separator SEP.
template <typename Put>
void PutHeadNumber(const LineShape& sh, char sep, uint64_t v, const std::string* color, Put&& put) {
  const Escapes* c = sh.colors;
  // Room for the widest padding: the digits of the largest offset.
  char digits[kDecimalDigitsMax + 2];
  if (c == nullptr) {
    char* p = PutPadded(digits, v, sh.number_width);
    *p++ = sep;
    put(digits, static_cast<size_t>(p - digits));
    return;
  }
  PutEscape(*color, put);
  put(digits, static_cast<size_t>(PutPadded(digits, v, sh.number_width) - digits));
  if (!color->empty()) PutEscape(c->end, put);
  PutEscape(c->separator, put);
  put(&sep, 1);
  if (!c->separator.empty()) PutEscape(c->end, put);
}

// The start of a head: the name and, with -n, the line number, each with
// its separator SEP.
template <typename Put>
void PutNumberHead(const LineShape& sh, char sep, uint64_t line_number, Put&& put) {
  const std::string& prefix = sh.prefix[sep == ':' ? 0 : 1];
  if (!prefix.empty()) put(prefix.data(), prefix.size());
  if (sh.o->line_numbers)
    PutHeadNumber(sh, sep, line_number, sh.colors ? &sh.colors->line_number : nullptr, put);
}

// With LineShape::numbers_deferred, a printed line starts with this mark
// in place of its name and number: kNumberMark, SEP, then the line's number
// among the lines of its stretch in 16 hexadecimal digits, which the
// reader of the stretch's output in file order (who alone knows how many
// lines came before) puts in its place with PutNumberHead.
constexpr char kNumberMark = '\x01';
constexpr size_t kNumberMarkSize = 18;
template <typename Put>
void PutNumberMark(char sep, uint64_t number, Put&& put) {
  static const char kHex[] = "0123456789abcdef";
  char mark[kNumberMarkSize];
  mark[0] = kNumberMark;
  mark[1] = sep;
  for (int k = 0; k < 16; ++k) mark[2 + k] = kHex[(number >> (60 - 4 * k)) & 15];
  put(mark, sizeof mark);
}

// What comes before a line, or a hit under -o, as grep prints it: the name,
// the number and the offset, each followed by SEP (':' for a selected
// line, '-' for one of context); with -T, and text after it (not EMPTY), a
// tab.
template <typename Put>
void FormatHead(const LineShape& sh, char sep, uint64_t line_number, uint64_t offset, Put&& put,
                bool empty = false) {
  const Options& o = *sh.o;
  const bool tab = o.initial_tab && !empty &&
                   (!sh.prefix[sep == ':' ? 0 : 1].empty() || o.line_numbers || o.byte_offsets);
  if (sh.numbers_deferred)
    PutNumberMark(sep, line_number, put);
  else
    PutNumberHead(sh, sep, line_number, put);
  if (o.byte_offsets)
    PutHeadNumber(sh, sep, offset, sh.colors ? &sh.colors->byte_offset : nullptr, put);
  if (tab) put("\t", 1);
}

// Under --json, LINE's event instead of the line (see json.h).
template <typename Put>
bool PutJsonLine(const LineShape& sh, const SelectedLine& line, uint64_t offset, bool selected,
                 Put&& put) {
  thread_local std::string event;
  event.clear();
  const uint64_t hits = AppendJsonLine(event, sh, line, offset, selected);
  if (hits > 0 && sh.json_matches != nullptr)
    sh.json_matches->fetch_add(hits, std::memory_order_relaxed);
  put(event.data(), event.size());
  return true;
}

// Writes LINE as grep prints it, SEP telling a selected line (':') from
// one of context ('-'); OFFSET is the line's offset in the input.  False
// when an encoding error kept it out (under -o, the hit that has one and
// those after it).
template <typename Put>
bool FormatLine(const LineShape& sh, const SelectedLine& line, uint64_t offset, char sep,
                Put&& put) {
  const Options& o = *sh.o;
  if (o.json) return PutJsonLine(sh, line, offset, sep == ':', put);
  const Escapes* c = sh.colors;
  const bool selected = sep == ':';
  // A line that holds hits: a selected one, or one of context under -v.
  // After -m, though, the trailing context is any line: where a hit is
  // the whole line (-x, -g, -k) and no search of it says otherwise, the
  // line is judged again.
  const bool matching =
      selected != o.invert &&
      (selected || (o.regime == Regime::kExact && !o.whole_line) || Selects(sh, line));
  const char eol = o.null_data ? '\0' : '\n';
  const unsigned char* p = line.begin;
  const unsigned char* const end = line.begin + line.len;
  if (o.only_matching) {
    if (!matching) return true;
    const char hit_sep = o.invert ? '-' : ':';
    size_t n = 0;
    for (const unsigned char* hit; p < end && (hit = NextHit(sh, line, p, &n)) != nullptr;) {
      if (n == 0) break;
      if (!Printable(sh, hit, n)) return false;
      FormatHead(sh, hit_sep, line.number, offset + static_cast<uint64_t>(hit - line.begin), put);
      const std::string* color = c == nullptr ? nullptr
                                 : selected   ? &c->selected_match
                                              : &c->context_match;
      if (color != nullptr) PutEscape(*color, put);
      PutText(sh, hit, n, put);
      if (color != nullptr && !color->empty()) PutEscape(c->end, put);
      put(&eol, 1);
      p = hit + n;
    }
    return true;
  }
  if (!Printable(sh, line.begin, line.len)) return false;
  FormatHead(sh, sep, line.number, offset, put, line.len == 0);
  if (c != nullptr) {
    // rv: under -v the selected lines take the context lines' colour.
    const std::string& line_color =
        selected != (o.invert && c->reverse) ? c->selected_line : c->context_line;
    const std::string& match_color = selected ? c->selected_match : c->context_match;
    if (matching && !match_color.empty() && o.regime == Regime::kExact) {
      size_t n = 0;
      for (const unsigned char* hit; p < end && (hit = NextHit(sh, line, p, &n)) != nullptr;) {
        if (n == 0) break;
        PutEscape(line_color, put);
        PutText(sh, p, static_cast<size_t>(hit - p), put);
        PutEscape(match_color, put);
        PutText(sh, hit, n, put);
        PutEscape(c->end, put);
        p = hit + n;
      }
    }
    if (!line_color.empty()) {
      // The rest in the line's colour, but for a CR that ends it.
      size_t tail = static_cast<size_t>(end - p);
      if (tail > 0 && end[-1] == '\r') --tail;
      if (tail > 0) {
        PutEscape(line_color, put);
        PutText(sh, p, tail, put);
        PutEscape(c->end, put);
        p += tail;
      }
    }
  }
  PutText(sh, p, static_cast<size_t>(end - p), put);
  put(&eol, 1);
  return true;
}

// Under --json, a line too long for the buffer, read back whole: its event
// holds all of it anyway.
bool ReadLongLine(const LineShape& sh, const LongLine& line, std::string* text);
template <typename Put>
bool PutLongJsonLine(const LineShape& sh, const LongLine& line, uint64_t number, uint64_t offset,
                     bool selected, Put&& put) {
  std::string text;
  if (!ReadLongLine(sh, line, &text)) return false;
  const SelectedLine whole{reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           line.has_lf, number};
  return PutJsonLine(sh, whole, offset, selected, put);
}

// Writes a line too long for the buffer as FormatLine writes a line, read
// back a window at a time from where it lies.  False when it cannot be
// (the message is given and noted in SH).
template <typename Put>
bool PutLongLine(const LineShape& sh, const LongLine& line, uint64_t number, uint64_t offset,
                 char sep, Put&& put) {
  const Options& o = *sh.o;
  if (line.fd < 0) {
    WarnLongLineNotKept(sh, line, number, offset);
    return false;
  }
  if (o.json) return PutLongJsonLine(sh, line, number, offset, sep == ':', put);
  const Escapes* c = sh.colors;
  const bool selected = sep == ':';
  const bool matching = selected != o.invert;
  const char eol = o.null_data ? '\0' : '\n';
  const std::vector<LinePattern>& pats = *sh.patterns;
  const uint32_t count = static_cast<uint32_t>(pats.size());
  LongLineReader r(line, kLongLineCopy + LongLineHits::WindowMargin(pats.data(), count),
                   o.null_data);
  LongLineHits hits(pats.data(), count, o.whole_words, r, line.len);
  // No pattern is as long as such a line, and the per-line regimes skip
  // it: only the exact regime without -x finds hits in it.
  const bool hits_any = o.regime == Regime::kExact && !o.whole_line;
  bool ok = true;
  int why = 0;  // the errno of a read that failed
  auto failed = [&] {
    ok = false;
    why = errno;
  };
  auto copy = [&](uint64_t from, uint64_t to) {
    while (ok && from < to) {
      size_t n = to - from < kLongLineCopy ? static_cast<size_t>(to - from) : kLongLineCopy;
      const unsigned char* d = r.At(from, n, &n);
      if (d == nullptr) {
        failed();
        return;
      }
      if (n > to - from) n = static_cast<size_t>(to - from);
      PutText(sh, d, n, put);
      from += n;
    }
  };
  uint64_t p = 0;  // what is written of the line
  uint64_t at = 0;
  size_t n = 0;
  auto next = [&] {
    const int found = ok && hits_any ? hits.Next(p, p, &at, &n) : 0;
    if (found < 0) failed();
    return found > 0 && n > 0;
  };
  if (o.only_matching) {
    if (matching) {
      const char hit_sep = o.invert ? '-' : ':';
      const std::string* color = c == nullptr ? nullptr
                                 : selected   ? &c->selected_match
                                              : &c->context_match;
      while (p < line.len && next()) {
        FormatHead(sh, hit_sep, number, offset + at, put);
        if (color != nullptr) PutEscape(*color, put);
        copy(at, at + n);
        if (color != nullptr && !color->empty()) PutEscape(c->end, put);
        put(&eol, 1);
        p = at + n;
      }
    }
  } else {
    FormatHead(sh, sep, number, offset, put);
    if (c != nullptr) {
      const std::string& line_color =
          selected != (o.invert && c->reverse) ? c->selected_line : c->context_line;
      const std::string& match_color = selected ? c->selected_match : c->context_match;
      if (matching && !match_color.empty()) {
        while (p < line.len && next()) {
          PutEscape(line_color, put);
          copy(p, at);
          PutEscape(match_color, put);
          copy(at, at + n);
          PutEscape(c->end, put);
          p = at + n;
        }
      }
      if (!line_color.empty() && ok && p < line.len) {
        uint64_t tail = line.len - p;
        size_t one = 0;
        const unsigned char* last = r.At(line.len - 1, 1, &one);
        if (last == nullptr) failed();
        if (ok && *last == '\r') --tail;
        if (ok && tail > 0) {
          PutEscape(line_color, put);
          copy(p, p + tail);
          PutEscape(c->end, put);
          p += tail;
        }
      }
    }
    copy(p, line.len);
    put(&eol, 1);
  }
  if (!ok) WarnLongLineUnread(sh, why);
  return ok;
}

// The group separator before a group that does not follow the last one.
template <typename Put>
void PutSeparator(const LineShape& sh, Put&& put) {
  if (sh.o->json) return;  // events need none: each carries its line number
  const Escapes* c = sh.colors;
  if (c != nullptr) PutEscape(c->separator, put);
  put(sh.o->group_separator.data(), sh.o->group_separator.size());
  if (c != nullptr && !c->separator.empty()) PutEscape(c->end, put);
  put("\n", 1);
}

}  // namespace grep
}  // namespace brisalma
