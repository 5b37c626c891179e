#include "driver/grep/search.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/ascii.h"
#include "common/decimal.h"
#include "driver/grep/encoding.h"
#include "match/line_count.h"
#include "scan/cut.h"

namespace brisalma {
namespace grep {
namespace {

constexpr unsigned char kLF = '\n';
// Output a piece may hold before its turn.  A round of a file has up to
// kMaxPieces pieces of at most 256 KB, so half a piece's size keeps all but
// the densest output from waiting, in at most 9 MB that are touched only
// when lines fill them.
constexpr size_t kPieceOutput = size_t{1} << 17;
// The longest line the exact regime keeps whole: the buffer's size.  A
// longer line is searched in a window that slides along it and is printed,
// when selected, by reading it again (see PassLongLine): memory stays
// bounded whatever the input.
constexpr size_t kLongLine = kBlockSize;
// A long line's bytes go out in pieces of this size.
constexpr size_t kLongLineCopy = size_t{1} << 20;
// Selected lines the pieces of a round keep for their context (32 bytes
// each): past that, the round is scanned again in order, printing as it
// goes, and so is the rest of the input.
constexpr size_t kKeptMost = size_t{1} << 18;
// A stretch smaller than this is scanned by the calling thread alone.
constexpr size_t kParallelFrom = 2 * size_t{kPortionStride};

// True when a read from FD would not block now: a pipe's writer has more.
bool MoreAtOnce(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// What the options ask of every scan of an input: the patterns, and whether
// lines, a count or only the first selected line is wanted.  The caller adds
// the -m budget and where the lines go.
ScanRequest RequestFor(const Options& o, const std::vector<LinePattern>& patterns,
                       bool binary = false) {
  ScanRequest rq;
  rq.pattern = patterns.data();
  rq.pattern_count = static_cast<uint32_t>(patterns.size());
  if (o.quiet || o.listing != Listing::kNone) {
    rq.want = Want::kAny;
  } else if (o.count) {
    rq.want = Want::kCount;
  } else if (binary) {
    rq.want = Want::kAny;  // a binary input prints no line: its first one is enough
  }
  rq.number_lines = o.line_numbers;
  rq.invert = o.invert;
  // The other regimes judge whole lines: -w and -x ask nothing more of them.
  rq.whole_words = o.whole_words && o.regime == Regime::kExact;
  rq.whole_line = o.whole_line && o.regime == Regime::kExact;
  return rq;
}

// Sets the prefixes of SHAPE: "NAME:" and "NAME-" for an input whose name
// is shown, else nothing.
void SetPrefixes(LineShape& shape, const std::string& name, bool show_name) {
  for (int k = 0; k < 2; ++k) {
    shape.prefix[k].clear();
    if (show_name)
      AppendNameAndSeparator(shape.prefix[k], name, k == 0 ? ':' : '-', shape.colors,
                             shape.o->null_after_names);
  }
}

// -T pads the numbers of an input to the digits of its size (one more with
// -n), or of the largest offset for one of no known size, as grep does.
int NumberWidth(const Options& o, bool sized, uint64_t size) {
  if (!o.initial_tab) return 0;
  uint64_t most = sized ? size : INT64_MAX;
  if (o.line_numbers && most < INT64_MAX) ++most;
  int width = 1;
  for (; most >= 10; most /= 10) ++width;
  return width;
}

// grep reads a file in blocks of this many bytes and looks for a NUL in
// each as it comes: the lines that end before the first block with a NUL
// are printed as text.
constexpr uint64_t kBinaryBlock = 96 * 1024;

// -z: the scan looks for LFs, so the input's NULs and LFs trade places
// while it is in the buffer, and again on the way out.
inline unsigned char SwapLineEnd(unsigned char c) {
  return c == '\n' ? 0 : c == 0 ? static_cast<unsigned char>('\n') : c;
}

void SwapLineEnds(unsigned char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) p[k] = SwapLineEnd(p[k]);
}

void NulsToLineEnds(unsigned char* p, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (p[k] == 0) p[k] = '\n';
}

// The OpenMP default, so that OMP_NUM_THREADS sizes the team as it sizes
// Brisalma's.
int ThreadsWanted() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

}  // namespace

struct Searcher::StretchJob {
  Searcher* self;
  int count;
  Portion pieces[kWorkers];
  uint64_t line_base[kWorkers];
  uint64_t line_feeds[kWorkers];
  ScanRequest request;
  ScanTally tally[kWorkers];
  std::atomic<bool> found{false};
};

namespace {
struct EmitContext {
  Searcher* self;
  uint32_t piece;
  // With context: the piece's selected lines are kept, to be printed with
  // their context in file order once every piece is scanned.
  bool keep = false;
};
}  // namespace

Searcher::Searcher(const Options& options, Stdout& out)
    : o_(options),
      out_(out),
      team_(options.threads > 0 ? options.threads : ThreadsWanted()),
      round_(kPieceOutput, WriteToStdout, &out) {
  escapes_ = MakeEscapes(o_.palette);
  shape_.o = &o_;
  shape_.patterns = &patterns_;
  shape_.colors = o_.color ? &escapes_ : nullptr;
  // Context and -o only shape the printed lines: counts, names and -q
  // take none.
  const bool lines = !o_.quiet && !o_.count && o_.listing == Listing::kNone;
  context_ = lines && (o_.before >= 0 || o_.after >= 0);
  // -z's lines end with NUL, so a NUL makes no input binary, as in grep.
  detect_nul_ = o_.binary_files != BinaryFiles::kText && !o_.null_data;
  // Looked at only in the lines printed, as grep does: nothing more is
  // read for it, and the C locale does none of it.
  check_encoding_ = o_.binary_files != BinaryFiles::kText && LocaleIsUtf8();
  if (check_encoding_) shape_.encoding_error = &encoding_error_;
  patterns_.resize(o_.patterns.size());
  folded_ = o_.patterns;
  for (size_t k = 0; k < patterns_.size(); ++k) {
    for (char& c : folded_[k])
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    LinePattern& pat = patterns_[k];
    pat.regime = o_.regime;
    pat.bytes = reinterpret_cast<const unsigned char*>(o_.patterns[k].data());
    pat.len = o_.patterns[k].size();
    pat.folded = reinterpret_cast<const unsigned char*>(folded_[k].data());
    pat.ignore_case = o_.ignore_case && o_.regime != Regime::kWildcards;
    pat.distance = o_.distance;
  }
  LinePatternsPrepare(patterns_.data(), static_cast<uint32_t>(patterns_.size()));
  cap_ = kLongLine;
  buf_ = static_cast<unsigned char*>(std::malloc(cap_));
  if (buf_ == nullptr) MemoryExhausted();
}

Searcher::~Searcher() {
  LinePatternsRelease(patterns_.data(), static_cast<uint32_t>(patterns_.size()));
  std::free(buf_);
}

// Fills the buffer behind *FILLED: a regular file until the buffer is full
// or the file ends; a pipe or terminal also stops as soon as a line is
// complete and the writer has nothing more at once, so that lines are not
// held back waiting for seven megabytes.
bool Searcher::Fill(int fd, size_t* filled, bool* eof, const std::string& name) {
  if (source_ != nullptr) return FillDecoded(filled, eof);
  if (is_regular_) return FillRegular(fd, filled, eof, name);
  while (*filled < cap_) {
    // What was found so far is shown before a wait for the writer, which
    // may take as long as the writer likes (tail -f).
    if (out_.Pending() && !MoreAtOnce(fd)) out_.Flush();
    const ssize_t n = reads_.Read(fd, buf_ + *filled, cap_ - *filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    const size_t got = static_cast<size_t>(n);
    Translate(*filled, *filled + got);
    *filled += got;
    // A NUL ends a line too, once it makes the input binary.
    const unsigned char* const fresh = buf_ + *filled - got;
    if (!is_regular_ &&
        (std::memchr(fresh, kLF, got) != nullptr ||
         (detect_nul_ && !binary_ && std::memchr(fresh, 0, got) != nullptr)) &&
        !MoreAtOnce(fd))
      return true;
  }
  return true;
}

// A regular file that the team cannot read in rounds (its size is unknown,
// it came up short, or a line too long for any round is being passed
// over) is read at its own offset, one pread at a time, to its end.  Like a
// pipe's, the reads start small and grow: a file of /proc/sys refuses to
// fill the buffer at once.
bool Searcher::FillRegular(int fd, size_t* filled, bool* eof, const std::string& name) {
  while (*filled < cap_) {
    const ssize_t n =
        reads_.Read(fd, buf_ + *filled, cap_ - *filled, static_cast<int64_t>(read_pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    Translate(*filled, *filled + static_cast<size_t>(n));
    *filled += static_cast<size_t>(n);
    read_pos_ += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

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

// What comes before a line, or a hit under -o, as grep prints it: the name,
// the number and the offset, each followed by SEP (':' for a selected
// line, '-' for one of context); with -T, and text after it (not EMPTY), a
// tab.
template <typename Put>
void FormatHead(const LineShape& sh, char sep, uint64_t line_number, uint64_t offset, Put&& put,
                bool empty = false) {
  const Options& o = *sh.o;
  const std::string& prefix = sh.prefix[sep == ':' ? 0 : 1];
  if (!prefix.empty()) put(prefix.data(), prefix.size());
  const bool tab = o.initial_tab && !empty && (!prefix.empty() || o.line_numbers || o.byte_offsets);
  if (!o.line_numbers && !o.byte_offsets) {
    if (tab) put("\t", 1);
    return;
  }
  const Escapes* c = sh.colors;
  // Room for the widest padding: the digits of the largest offset.
  char head[2 * kDecimalDigitsMax + 3];
  char* p = head;
  if (c == nullptr) {
    if (o.line_numbers) {
      p = PutPadded(p, line_number, sh.number_width);
      *p++ = sep;
    }
    if (o.byte_offsets) {
      p = PutPadded(p, offset, sh.number_width);
      *p++ = sep;
    }
  } else {
    auto number = [&](uint64_t v, const std::string& color) {
      char digits[kDecimalDigitsMax + 1];
      PutEscape(color, put);
      put(digits, static_cast<size_t>(PutPadded(digits, v, sh.number_width) - digits));
      if (!color.empty()) PutEscape(c->end, put);
      PutEscape(c->separator, put);
      put(&sep, 1);
      if (!c->separator.empty()) PutEscape(c->end, put);
    };
    if (o.line_numbers) number(line_number, c->line_number);
    if (o.byte_offsets) number(offset, c->byte_offset);
  }
  if (tab) *p++ = '\t';
  if (p != head) put(head, static_cast<size_t>(p - head));
}

// The next hit at or after P in LINE, its length in *LEN, that made the
// line selected (or, for a line of context under -v, that kept it out):
// none but the whole line under -x, only those that stand as words under
// -w; in the per-line regimes the whole line is the hit.
const unsigned char* NextHit(const LineShape& sh, const SelectedLine& line, const unsigned char* p,
                             size_t* len) {
  const Options& o = *sh.o;
  const unsigned char* const end = line.begin + line.len;
  if (o.regime != Regime::kExact || o.whole_line) {
    *len = line.len;
    return p == line.begin && line.len > 0 ? p : nullptr;
  }
  const std::vector<LinePattern>& pats = *sh.patterns;
  const uint32_t count = static_cast<uint32_t>(pats.size());
  return o.whole_words ? FindFirstWordOf(pats.data(), count, line.begin, p, end, len)
                       : FindFirstOf(pats.data(), count, p, end, len);
}

// Whether the bytes P[0 .. N) may be printed: not when an encoding error
// makes them binary data (and then the input's flag is set).
bool Printable(const LineShape& sh, const unsigned char* p, size_t n) {
  if (sh.encoding_error == nullptr || !HasEncodingError(p, n)) return true;
  sh.encoding_error->store(true, std::memory_order_relaxed);
  return false;
}

// Whether the patterns select LINE, as the scan judges it.
bool Selects(const LineShape& sh, const SelectedLine& line) {
  if (line.len == 0) return false;  // an empty line shows no hit either way
  ScanRequest rq = RequestFor(*sh.o, *sh.patterns);
  rq.want = Want::kAny;
  rq.invert = false;
  rq.number_lines = false;
  return ScanLines(rq, line.begin, line.begin + line.len, 0).selected > 0;
}

// Writes LINE as grep prints it, SEP telling a selected line (':') from
// one of context ('-'); OFFSET is the line's offset in the input.  False
// when an encoding error kept it out (under -o, the hit that has one and
// those after it).
template <typename Put>
bool FormatLine(const LineShape& sh, const SelectedLine& line, uint64_t offset, char sep,
                Put&& put) {
  const Options& o = *sh.o;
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

// Writes a line too long for the buffer as FormatLine writes a line, read
// back a window at a time from where it lies.  False when it cannot be
// (the message is given and noted in SH).
template <typename Put>
bool PutLongLine(const LineShape& sh, const LongLine& line, uint64_t number, uint64_t offset,
                 char sep, Put&& put) {
  const Options& o = *sh.o;
  if (line.fd < 0) {
    if (!o.no_messages) {
      char where[48];
      std::snprintf(where, sizeof where, o.line_numbers ? "line %llu" : "line at byte %llu",
                    static_cast<unsigned long long>(o.line_numbers ? number : offset));
      Warn("%s: %s (%llu bytes) not printed: %s\n", sh.name->c_str(), where,
           static_cast<unsigned long long>(line.len), sh.store->error().c_str());
    }
    *sh.unprinted = true;
    return false;
  }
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
  if (!ok) {
    if (!o.no_messages)
      Warn("%s: %s\n", sh.name->c_str(), why != 0 ? std::strerror(why) : "file shrank");
    *sh.unprinted = true;
  }
  return ok;
}

// The group separator before a group that does not follow the last one.
template <typename Put>
void PutSeparator(const LineShape& sh, Put&& put) {
  const Escapes* c = sh.colors;
  if (c != nullptr) PutEscape(c->separator, put);
  put(sh.o->group_separator.data(), sh.o->group_separator.size());
  if (c != nullptr && !c->separator.empty()) PutEscape(c->end, put);
  put("\n", 1);
}

// The last line printed, as grep keeps it for the separators and the
// trailing context: one an encoding error kept out does not move it.
struct Printed {
  bool any = false;
  uint64_t end = 0;  // input offset just after it
  uint64_t number = 0;
  bool kept_out = false;  // a line was kept out
};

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

// The start of the Nth line before AT that begins at or after LOWER (or
// LOWER itself, when fewer lie between); *TAKEN says how many were found.
const unsigned char* LinesBack(const unsigned char* lower, const unsigned char* at, uint64_t n,
                               uint64_t* taken) {
  const unsigned char* p = at;
  uint64_t k = 0;
  for (; k < n && p > lower; ++k) {
    --p;
    while (p > lower && p[-1] != kLF) --p;
  }
  *taken = k;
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
                     const SelectedLine& line) {
  const uint64_t start = base + static_cast<uint64_t>(line.begin - buf);
  const uint64_t block = (start + line.len) / kBinaryBlock * kBinaryBlock;
  if (block < base) return;
  // BUF starts with a line: the line cut by the block's start is the one
  // after the last LF before it, else BUF's first.
  const unsigned char* cut = buf + (block - base);
  const void* lf = memrchr(buf, kLF, static_cast<size_t>(cut - buf));
  const unsigned char* kept = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : buf;
  if (cx.has_last && cx.last_end >= base + static_cast<uint64_t>(kept - buf)) return;
  const bool last_here = cx.has_last && cx.last_end >= base;
  uint64_t taken = 0;
  const unsigned char* first =
      LinesBack(last_here ? buf + (cx.last_end - base) : buf, kept,
                o.before > 0 ? static_cast<uint64_t>(o.before) : 0, &taken);
  uint64_t lines = 0;
  for (const unsigned char* p = first; p < line.begin; ++lines) {
    const void* end = std::memchr(p, kLF, static_cast<size_t>(line.begin - p));
    p = end != nullptr ? static_cast<const unsigned char*>(end) + 1 : line.begin;
  }
  cx.has_last = true;
  cx.last_end = base + static_cast<uint64_t>(first - buf);
  cx.last_number = line.number - lines - 1;
}

// Where the last N lines of CX.older begin: the part, and the byte in it.
size_t OlderStart(const ContextState& cx, uint64_t n, size_t* at) {
  size_t k = cx.older.size();
  while (k > 0 && n > 0) {
    const TailPart& part = cx.older[--k];
    if (part.lines >= n) {
      uint64_t taken = 0;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(part.bytes.data());
      *at = part.is_long ? 0
                         : static_cast<size_t>(LinesBack(b, b + part.bytes.size(), n, &taken) - b);
      return k;
    }
    n -= part.lines;
  }
  *at = 0;
  return k;
}

uint64_t OlderLines(const ContextState& cx) {
  uint64_t n = 0;
  for (const TailPart& part : cx.older) n += part.lines;
  return n;
}

// Keeps only the last N lines of CX.older.
void TrimOlder(ContextState& cx, uint64_t n) {
  if (cx.older.empty()) return;
  size_t at = 0;
  const size_t k = n == 0 ? cx.older.size() : OlderStart(cx, n, &at);
  cx.older.erase(cx.older.begin(), cx.older.begin() + static_cast<std::ptrdiff_t>(k));
  if (cx.older.empty() || at == 0) return;
  TailPart& part = cx.older.front();
  part.lines = 0;
  for (size_t p = at; p < part.bytes.size(); p = part.bytes.find('\n', p) + 1) ++part.lines;
  part.bytes.erase(0, at);
  part.offset += at;
}

// The lines that may lead a group from the tail, which ends at input
// offset END: at most WANT of them, from CX.tail and, when it holds too
// few, from CX.older.  *FROM: where they begin in CX.tail; *TAIL_LINES and
// *OLDER: how many lie in each.  Returns the input offset of the first.
uint64_t LeadInTail(const ContextState& cx, uint64_t want, uint64_t end, size_t* from,
                    uint64_t* tail_lines, uint64_t* older) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(cx.tail.data());
  *from = static_cast<size_t>(LinesBack(t, t + cx.tail.size(), want, tail_lines) - t);
  *older = 0;
  if (*from > 0 || *tail_lines == want || cx.older.empty()) return end - (cx.tail.size() - *from);
  *older = std::min(want - *tail_lines, OlderLines(cx));
  size_t at = 0;
  return cx.older[OlderStart(cx, *older, &at)].offset + at;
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

// A selected line was printed, numbered NUMBER, that ends at input offset
// END (after its LF): its trailing context is due.
void NotePrinted(ContextState& cx, const Options& o, uint64_t end, uint64_t number) {
  cx.has_last = true;
  cx.last_end = end;
  cx.last_number = number;
  cx.pending = o.after > 0 ? static_cast<uint64_t>(o.after) : 0;
  cx.printed_any = true;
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

// Keeps the lines at the end of BUF[0 .. SIZE) (at input offset BASE) that
// may lead a group of the next stretch: at most -B of them, after the last
// line printed.
void KeepTail(ContextState& cx, uint64_t before, const unsigned char* buf, uint64_t base,
              size_t size) {
  if (before == 0) return;
  const bool last_here = cx.has_last && cx.last_end >= base;
  const unsigned char* lower = last_here ? buf + (cx.last_end - base) : buf;
  if (lower > buf + size) lower = buf + size;
  uint64_t k = 0;
  const unsigned char* p = LinesBack(lower, buf + size, before, &k);
  std::string kept;
  if (k < before && p == buf && !last_here) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(cx.tail.data());
    uint64_t more = 0;
    const unsigned char* from = LinesBack(t, t + cx.tail.size(), before - k, &more);
    kept.assign(reinterpret_cast<const char*>(from),
                reinterpret_cast<const char*>(t + cx.tail.size()));
    // The older lines go on leading, as many as are still wanted.
    TrimOlder(cx, from == t ? before - k - more : 0);
  } else {
    cx.older.clear();
  }
  kept.append(reinterpret_cast<const char*>(p), static_cast<size_t>(buf + size - p));
  cx.tail.swap(kept);
}

// A line too long for the buffer, at input offset OFFSET, that may lead a
// group: the last line of the tail, which keeps at most BEFORE lines.
void KeepLongInTail(ContextState& cx, uint64_t before, const LongLine& line, uint64_t offset) {
  if (before == 0) return;
  if (!cx.tail.empty()) {
    TailPart part;
    part.offset = offset - cx.tail.size();
    part.lines = static_cast<uint64_t>(std::count(cx.tail.begin(), cx.tail.end(), '\n'));
    part.bytes.swap(cx.tail);
    cx.older.push_back(std::move(part));
  }
  TailPart part;
  part.offset = offset;
  part.lines = 1;
  part.is_long = true;
  part.line = line;
  cx.older.push_back(std::move(part));
  cx.tail.clear();
  TrimOlder(cx, before);
}

}  // namespace

void Searcher::EmitLine(void* context, const SelectedLine& line) {
  const EmitContext& ctx = *static_cast<const EmitContext*>(context);
  Searcher& s = *ctx.self;
  if (ctx.keep) {
    if (s.kept_count_.fetch_add(1, std::memory_order_relaxed) >= kKeptMost) {
      s.kept_full_.store(true, std::memory_order_relaxed);
      return;
    }
    s.kept_[ctx.piece].push_back(line);
    return;
  }
  auto put = [&](const void* data, size_t size) { s.round_.out().Write(ctx.piece, data, size); };
  if (s.context_) {
    PrintSelected(s.ctx_, s.shape_, s.buf_, s.offset_, line, put);
    return;
  }
  FormatLine(s.shape_, line, s.offset_ + static_cast<uint64_t>(line.begin - s.buf_), ':', put);
}

bool Searcher::KeptAll(int pieces) {
  const bool all = !kept_full_.load(std::memory_order_relaxed);
  if (!all) {
    for (int k = 0; k < pieces; ++k) kept_[k].clear();
    dense_ = true;
  }
  kept_count_.store(0, std::memory_order_relaxed);
  kept_full_.store(false, std::memory_order_relaxed);
  return all;
}

void Searcher::PrintKept(int pieces) {
  if (!context_) return;
  auto put = [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  };
  for (int k = 0; k < pieces; ++k) {
    for (const SelectedLine& line : kept_[k]) PrintSelected(ctx_, shape_, buf_, offset_, line, put);
    kept_[k].clear();
  }
}

void Searcher::EndStretch(size_t stretch) {
  if (!context_) return;
  PrintPending(ctx_, shape_, buf_, offset_, buf_ + stretch, [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  });
  KeepTail(ctx_, o_.before > 0 ? static_cast<uint64_t>(o_.before) : 0, buf_, offset_, stretch);
}

void Searcher::Translate(size_t from, size_t to) {
  if (o_.null_data) SwapLineEnds(buf_ + from, to - from);
  if (binary_) NulsToLineEnds(buf_ + from, to - from);
}

void Searcher::CountPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  job.line_feeds[piece] = CountLineFeeds(job.self->buf_ + job.pieces[piece].first,
                                         job.self->buf_ + job.pieces[piece].last + 1);
}

void Searcher::ScanPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  Searcher& s = *job.self;
  EmitContext emit{&s, static_cast<uint32_t>(piece), s.context_};
  ScanRequest rq = job.request;
  rq.context = &emit;
  job.tally[piece] = ScanLines(rq, s.buf_ + job.pieces[piece].first,
                               s.buf_ + job.pieces[piece].last + 1, job.line_base[piece]);
  s.round_.out().Finish(static_cast<uint32_t>(piece));
}

bool Searcher::Tally(const ScanTally& t) {
  selected_ += t.selected;
  totals_.examined += t.examined;
  totals_.skipped += t.skipped;
  if (t.stopped_at == nullptr) return false;
  stop_pos_ = start_pos_ + offset_ + static_cast<uint64_t>(t.stopped_at - buf_);
  return true;
}

bool Searcher::ScanStretch(size_t size) {
  ScanRequest rq = RequestFor(o_, patterns_, binary_);
  rq.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - selected_;
  // -m cuts the output at a count only known in file order: one scan, as
  // for a stretch too small to share or too long to cut.
  if (o_.max_count != UINT64_MAX || dense_ || size < kParallelFrom || size > UINT32_MAX ||
      team_.size() < 2) {
    EmitContext emit{this, 0};
    rq.callback = EmitLine;
    rq.context = &emit;
    round_.out().Begin(1);
    const ScanTally t = ScanLines(rq, buf_, buf_ + size, lines_);
    round_.out().Finish(0);
    if (o_.line_numbers) lines_ += t.lines;
    return Tally(t);
  }
  StretchJob job;
  job.self = this;
  job.count = CutAtLineFeeds(buf_, static_cast<uint32_t>(size), kPieceMin, job.pieces);
  const uint64_t lines_before = lines_;
  if (o_.line_numbers) {
    // A stream's stretch was read by one thread: its LFs are counted here,
    // on the team, before the pieces can number their lines.
    RunClaimed(&team_, job.count, team_.size(), CountPiece, &job);
    uint64_t base = lines_;
    for (int k = 0; k < job.count; ++k) {
      job.line_base[k] = base;
      base += job.line_feeds[k];
    }
    lines_ = base;
  }
  rq.found = rq.want == Want::kAny ? &job.found : nullptr;
  rq.callback = EmitLine;
  job.request = rq;
  round_.out().Begin(static_cast<uint32_t>(job.count));
  RunClaimed(&team_, job.count, team_.size(), ScanPiece, &job);
  if (context_ && !KeptAll(job.count)) {
    lines_ = lines_before;
    return ScanStretch(size);
  }
  PrintKept(job.count);
  bool done = false;
  for (int k = 0; k < job.count; ++k) done = Tally(job.tally[k]) || done;
  return done;
}

// What the pieces of one round share.
struct Searcher::RoundJob {
  Searcher* self;
  ScanRequest asked;  // the budget and the callback still to set
  size_t len;
  bool at_end;     // the round's last piece ends the file: its last line may lack an LF
  bool in_order;   // one scanner takes the pieces in file order (-m)
  uint64_t taken;  // lines selected by the pieces before (in order only)
  std::atomic<bool> found{false};
  ScanTally tally[kMaxPieces];
};

void Searcher::ScanRoundPiece(void* context, const PieceLines& lines) {
  RoundJob& job = *static_cast<RoundJob*>(context);
  Searcher& s = *job.self;
  ScanTally& tally = job.tally[lines.piece];
  tally = ScanTally{};
  const size_t end = lines.last && job.at_end ? job.len : static_cast<size_t>(lines.last_lf + 1);
  if (end <= lines.first) return;
  ScanRequest rq = job.asked;
  if (job.in_order) {
    if (job.taken >= rq.max_selected) return;
    rq.max_selected -= job.taken;
  }
  rq.found = rq.want == Want::kAny ? &job.found : nullptr;
  EmitContext emit{&s, lines.piece, s.context_ && !job.in_order};
  rq.context = &emit;
  tally = ScanLines(rq, s.buf_ + lines.first, s.buf_ + end, s.lines_ + lines.line_feeds_before);
  if (job.in_order) job.taken += tally.selected;
}

bool Searcher::ReadAndScan(int fd, size_t filled, size_t len, bool at_end, size_t* stretch,
                           bool* done, int64_t* nul) {
  RoundJob job;
  job.self = this;
  job.asked = RequestFor(o_, patterns_);
  job.asked.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - selected_;
  job.asked.callback = EmitLine;
  job.asked.count_every_line = false;  // the round counts the LFs as it reads
  job.len = len;
  job.at_end = at_end;
  // -m cuts the output at a count only known in file order; context too
  // dense to keep is printed as the one scanner goes.
  job.in_order = o_.max_count != UINT64_MAX || dense_;
  job.taken = 0;
  PieceRound::Stretch st;
  st.fd = fd;
  st.base = read_pos_ - filled;
  st.buf = buf_;
  st.present = static_cast<uint32_t>(filled);
  st.len = static_cast<uint32_t>(len);
  st.scanners =
      job.in_order || team_.size() < 2 ? 1 : (team_.size() < kWorkers ? team_.size() : kWorkers);
  st.scan = ScanRoundPiece;
  st.scan_context = &job;
  st.count_line_feeds = o_.line_numbers;
  st.find_nul = detect_nul_ && !binary_;
  // A round that is dropped (a short read, a NUL) prints nothing, but one
  // scanner in order has moved the context on as it printed.
  ContextState before;
  if (context_ && job.in_order) {
    before = ctx_;
    before.tail.clear();
  }
  const bool kept_out_before = encoding_error_.load(std::memory_order_relaxed);
  const bool whole = round_.Run(&team_, st);
  *nul = st.find_nul ? round_.first_nul() : -1;
  if (!whole || *nul >= 0) {
    encoding_error_.store(kept_out_before, std::memory_order_relaxed);
    for (int k = 0; k < round_.pieces(); ++k) kept_[k].clear();
    kept_count_.store(0, std::memory_order_relaxed);
    kept_full_.store(false, std::memory_order_relaxed);
    if (context_ && job.in_order) {
      before.tail.swap(ctx_.tail);
      ctx_ = std::move(before);
    }
    if (!whole) return false;
  }
  read_pos_ += len - filled;
  *done = false;
  if (*nul >= 0) {
    *stretch = at_end ? len : static_cast<size_t>(round_.last_lf() + 1);
    return true;
  }
  const int64_t last_lf = round_.last_lf();
  *stretch = at_end ? len : static_cast<size_t>(last_lf + 1);
  if (context_ && !job.in_order && !KeptAll(round_.pieces())) {
    // Too many lines to keep: the round again, in order, printing as it goes.
    ScanRequest rq = job.asked;
    EmitContext emit{this, 0};
    rq.context = &emit;
    round_.out().Begin(1);
    *done = Tally(ScanLines(rq, buf_, buf_ + *stretch, lines_));
    round_.out().Finish(0);
  } else {
    for (int k = 0; k < round_.pieces(); ++k) *done = Tally(job.tally[k]) || *done;
    PrintKept(round_.pieces());
  }
  // Every LF of the round lies in the stretch, which ends after the last.
  if (o_.line_numbers) lines_ += round_.line_feeds();
  return true;
}

namespace {
struct HoldContext {
  const LineShape* shape;
  bool context;
  ContextState* cx;
  const unsigned char* buf;
  std::string* out;
  bool overflow;
  void Put(const void* data, size_t size) {
    if (overflow || out->size() + size > kHeldOutput) {
      overflow = true;
      return;
    }
    out->append(static_cast<const char*>(data), size);
  }
};

void HoldLine(void* context, const SelectedLine& line) {
  HoldContext& ctx = *static_cast<HoldContext*>(context);
  if (ctx.overflow) return;
  auto put = [&](const void* data, size_t size) { ctx.Put(data, size); };
  if (ctx.context) {
    PrintSelected(*ctx.cx, *ctx.shape, ctx.buf, 0, line, put);
  } else {
    FormatLine(*ctx.shape, line, static_cast<uint64_t>(line.begin - ctx.buf), ':', put);
  }
}

// Where a NUL at BUF[NUL] makes an input binary: after the last line that
// ends before the block of reads that holds it.  BASE is the input offset
// of BUF[0].
size_t TextBefore(const unsigned char* buf, uint64_t base, size_t nul) {
  const uint64_t at = base + nul;
  const uint64_t block = at - at % kBinaryBlock;
  if (block <= base) return 0;
  const void* lf = memrchr(buf, kLF, static_cast<size_t>(block - base));
  return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - buf) + 1 : 0;
}
}  // namespace

bool Searcher::SearchWhole(unsigned char* buf, size_t size, const std::string& name, bool show_name,
                           HeldResult* held) const {
  held->out.clear();
  held->selected = 0;
  held->bytes = size;
  held->examined = 0;
  held->skipped = 0;
  held->leading_separator = 0;
  held->binary_matches = false;
  held->encoding_error = false;
  if (size == 0 || o_.max_count == 0) return true;
  LineShape shape = shape_;
  SetPrefixes(shape, name, show_name);
  shape.number_width = NumberWidth(o_, true, size);
  std::atomic<bool> kept_out{false};
  if (check_encoding_) shape.encoding_error = &kept_out;
  // Whether anything was printed before this file is known when it is
  // printed: its first group takes a separator, which PrintHeld may drop.
  ContextState cx;
  cx.printed_any = true;
  if (o_.null_data) SwapLineEnds(buf, size);
  size_t text = size;  // the bytes searched as text
  if (detect_nul_) {
    const void* nul = std::memchr(buf, 0, size);
    if (nul != nullptr)
      text = TextBefore(buf, 0, static_cast<size_t>(static_cast<const unsigned char*>(nul) - buf));
  }
  HoldContext ctx{&shape, context_, &cx, buf, &held->out, false};
  ScanRequest rq = RequestFor(o_, patterns_);
  rq.max_selected = o_.max_count;
  rq.callback = HoldLine;
  rq.context = &ctx;
  ScanTally t;
  if (text > 0) t = ScanLines(rq, buf, buf + text, 0);
  if (context_) {
    PrintPending(cx, shape, buf, 0, buf + text,
                 [&](const void* data, size_t n) { ctx.Put(data, n); });
    if (!held->out.empty() && o_.group_separators) {
      std::string sep;
      PutSeparator(shape, [&](const void* data, size_t n) {
        sep.append(static_cast<const char*>(data), n);
      });
      held->leading_separator = sep.size();
    }
  }
  if (ctx.overflow) return false;
  held->encoding_error = kept_out.load(std::memory_order_relaxed);
  held->binary_matches = held->encoding_error && o_.binary_files == BinaryFiles::kBinary;
  held->selected = t.selected;
  held->examined = t.examined;
  held->skipped = t.skipped;
  if (text < size && t.stopped_at == nullptr) {
    // grep takes a binary file to hold no line at all under -I.
    if (o_.binary_files == BinaryFiles::kWithoutMatch) {
      held->selected = 0;
      return true;
    }
    NulsToLineEnds(buf + text, size - text);
    ScanRequest brq = RequestFor(o_, patterns_, true);
    brq.max_selected = o_.max_count - t.selected;
    const ScanTally b = ScanLines(brq, buf + text, buf + size, 0);
    held->selected += b.selected;
    held->examined += b.examined;
    held->skipped += b.skipped;
    held->binary_matches = held->binary_matches || (b.selected > 0 && rq.want == Want::kLines);
  }
  return true;
}

void Searcher::PrintHeld(const HeldResult& held, const std::string& name) {
  const size_t skip = ctx_.printed_any ? 0 : held.leading_separator;
  out_.Write(held.out.data() + skip, held.out.size() - skip);
  // A line selected in a binary file counts as printed for the separators,
  // as in grep.
  if (context_ && (!held.out.empty() || held.binary_matches || held.encoding_error))
    ctx_.printed_any = true;
  if (held.binary_matches) {
    out_.Flush();
    Warn("%s: binary file matches\n", name.c_str());
  }
  ++totals_.files;
  totals_.bytes += held.bytes;
  totals_.selected += held.selected;
  totals_.examined += held.examined;
  totals_.skipped += held.skipped;
}

bool Searcher::PassLongLine(int fd, size_t* filled, bool* eof, const std::string& name,
                            bool trailing, bool* done, bool* error) {
  const uint64_t line_offset = offset_;  // of its first byte, from the search's start
  const uint64_t number = lines_ + 1;
  // A hit may straddle two windows: each keeps the longest pattern's
  // length less one byte of the one before, and with -w one more, the byte
  // before a hit at its start.
  size_t keep = 0;
  for (const LinePattern& p : patterns_) keep = p.len > keep + 1 ? p.len - 1 : keep;
  const bool words = o_.whole_words && o_.regime == Regime::kExact;
  if (words) keep += 2;
  const bool whole = o_.whole_line && o_.regime == Regime::kExact;
  // The trailing context after -m is not judged; the per-line regimes
  // skip such a line (under -v, then, it is selected).
  const bool judged = !trailing && o_.regime == Regime::kExact;
  if (!trailing && !judged) ++totals_.skipped;
  // Whether the window B .. E selects the line.  FIRST: it starts the line;
  // LAST: it ends it.  Under -w a hit whose neighbour lies outside the
  // window is judged in the window where both lie.
  auto selects_in = [&](const unsigned char* b, const unsigned char* e, bool first, bool last) {
    if (!judged || whole) return false;  // no pattern is as long as such a line
    const uint32_t count = static_cast<uint32_t>(patterns_.size());
    size_t len = 0;
    if (!words) return FindFirstOf(patterns_.data(), count, b, e, &len) != nullptr;
    return AnyWordHit(patterns_.data(), count, b, e, first, last);
  };
  // An empty pattern is in every line.
  bool hit = judged && !words && !whole &&
             std::any_of(patterns_.begin(), patterns_.end(),
                         [](const LinePattern& p) { return p.len == 0; });
  // Where it can be read again to be printed: a file holds it; a stream's
  // goes to the store as it passes, when lines are printed at all.
  const ScanRequest rq = RequestFor(o_, patterns_, binary_);
  LongLine line;
  line.from_input = is_regular_;
  if (is_regular_) {
    line.fd = fd;
    line.at = start_pos_ + line_offset;
  }
  bool storing = !is_regular_ && rq.want == Want::kLines;
  if (storing) {
    // The store holds only lines that may still be printed: those of the
    // tail, the last of the lines it has kept.
    uint64_t oldest = UINT64_MAX;
    for (const TailPart& p : ctx_.older)
      if (p.is_long && p.line.fd >= 0 && p.line.fd == store_.fd())
        oldest = std::min(oldest, p.line.at);
    if (oldest == UINT64_MAX) {
      store_.Clear();
    } else if (store_.DropBefore(oldest)) {
      for (TailPart& p : ctx_.older)
        if (p.is_long && p.line.fd == store_.fd()) p.line.at -= oldest;
    }
    storing = store_.Open();
    line.fd = storing ? store_.fd() : -1;
    line.at = store_.size();
  }
  uint64_t stored = 0;
  // Stores what of the line buf_[0 .. END) holds that is not stored yet.
  auto store_up_to = [&](size_t end) {
    const size_t from = static_cast<size_t>(line_offset + stored - offset_);
    if (!storing || end <= from) return;
    storing = store_.Append(buf_ + from, end - from);
    if (!storing) line.fd = -1;
    stored += end - from;
  };
  bool first = true;
  size_t drop = 0;      // bytes of buf_ that end the line, its LF among them
  bool has_lf = false;  // false: the input ended inside it
  for (;;) {
    // buf_[0 .. *filled) is all line, no LF in it.
    hit = hit || selects_in(buf_, buf_ + *filled, first, *eof);
    first = false;
    store_up_to(*filled);
    const size_t k = keep < *filled ? keep : *filled;
    std::memmove(buf_, buf_ + *filled - k, k);
    offset_ += *filled - k;
    *filled = k;
    if (*eof) {
      drop = *filled;
      break;
    }
    if (!Fill(fd, filled, eof, name)) {
      *error = true;
      return false;
    }
    const void* lf = std::memchr(buf_ + k, kLF, *filled - k);
    if (lf != nullptr) {
      const unsigned char* at = static_cast<const unsigned char*>(lf);
      hit = hit || selects_in(buf_, at, false, true);
      store_up_to(static_cast<size_t>(at - buf_));
      drop = static_cast<size_t>(at - buf_) + 1;
      has_lf = true;
      break;
    }
  }
  const uint64_t line_end = offset_ + drop - (has_lf ? 1 : 0);
  offset_ += drop;
  std::memmove(buf_, buf_ + drop, *filled - drop);
  *filled -= drop;
  if (has_lf) ++lines_;
  line.len = line_end - line_offset;
  line.has_lf = has_lf;
  auto put = [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  };
  if (trailing || hit == o_.invert) {
    if (context_ && !binary_) {
      if (ctx_.pending > 0) {
        PutLongLine(shape_, line, number, line_offset, '-', put);
        --ctx_.pending;
        ctx_.last_end = offset_;
        ctx_.last_number = number;
      } else {
        KeepLongInTail(ctx_, o_.before > 0 ? static_cast<uint64_t>(o_.before) : 0, line,
                       line_offset);
      }
    }
    return true;
  }
  ++selected_;
  if (rq.want == Want::kLines) {
    if (context_) PrintLead(ctx_, shape_, buf_, line_offset, buf_, number, put);
    PutLongLine(shape_, line, number, line_offset, ':', put);
    if (context_) {
      ctx_.tail.clear();
      ctx_.older.clear();
      NotePrinted(ctx_, o_, offset_, number);
    }
  }
  if (rq.want == Want::kAny || selected_ >= o_.max_count) {
    *done = true;
    stop_pos_ = start_pos_ + offset_;
  }
  return true;
}

FileResult Searcher::Search(int fd, const std::string& name, bool show_name,
                            const struct stat* opened) {
  FileResult result;
  struct stat info;
  if (opened != nullptr) {
    is_regular_ = S_ISREG(opened->st_mode);
    file_size_ = static_cast<uint64_t>(opened->st_size);
  } else {
    is_regular_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    file_size_ = is_regular_ ? static_cast<uint64_t>(info.st_size) : 0;
  }
  // A descriptor handed over (standard input) may be a file read from an
  // offset on, and is left where the search stopped; a file opened for the
  // search starts at 0 and is closed after it.
  const off_t start = is_regular_ && opened == nullptr ? lseek(fd, 0, SEEK_CUR) : 0;
  if (start < 0) is_regular_ = false;
  read_pos_ = is_regular_ ? static_cast<uint64_t>(start) : 0;
  start_pos_ = read_pos_;
  stop_pos_ = UINT64_MAX;
  StartDecoding(fd);
  SetPrefixes(shape_, name, show_name);
  reads_ = GrowingReads();
  shape_.number_width = NumberWidth(o_, is_regular_, file_size_);
  shape_.name = &name;
  shape_.store = &store_;
  shape_.unprinted = &unprinted_;
  unprinted_ = false;
  ctx_.StartInput();
  dense_ = false;
  binary_ = false;
  binary_from_ = 0;
  encoding_error_.store(false, std::memory_order_relaxed);
  offset_ = 0;
  lines_ = 0;
  selected_ = 0;
  ++totals_.files;

  size_t filled = 0;
  bool eof = false;
  // A regular file whose size is known is read in rounds on the team, each
  // scanned while it is read; the size it had when the search began is its
  // end, so no read is spent on seeing it.  A size of 0 proves nothing (the
  // files of /proc), and a file that comes up short (it shrank, or it lives
  // on a file system that promises no size, such as /sys) is read on to its
  // end one read at a time.
  // -z swaps the line ends of what it reads, which the rounds' readers
  // would find before the swap.
  bool rounds = is_regular_ && file_size_ > read_pos_ && !o_.null_data;
  // After -m's last line: its trailing context is still due.
  bool trailing = false;
  if (o_.max_count != 0) {
    for (;;) {
      size_t stretch = 0;  // bytes of whole lines scanned (at the end: every byte)
      bool done = false;
      if (rounds) {
        const uint64_t left = file_size_ > read_pos_ ? file_size_ - read_pos_ : 0;
        if (left == 0) {
          rounds = false;  // what is left shows its end to the next read
          continue;
        }
        eof = left <= cap_ - filled;
        const size_t len = eof ? filled + static_cast<size_t>(left) : cap_;
        int64_t nul = -1;
        if (!ReadAndScan(fd, filled, len, eof, &stretch, &done, &nul)) {
          rounds = false;
          eof = false;
          continue;
        }
        filled = len;
        if (nul >= 0) {
          // Binary: the rest is read and scanned one stretch at a time.
          rounds = false;
          done = EnterBinary(static_cast<size_t>(nul), &filled, &stretch);
        }
      } else {
        if (!Fill(fd, &filled, &eof, name)) {
          result.error = true;
          break;
        }
        stretch = filled;
        // A NUL makes the input binary as soon as it is read, the last line
        // not yet ended too: its NULs then end lines, so a binary stream
        // without LF is scanned as it arrives.
        const void* nul =
            detect_nul_ && !binary_ && !trailing ? std::memchr(buf_, 0, filled) : nullptr;
        if (!eof) {
          const void* last = memrchr(buf_, kLF, filled);
          // A pipe: the line is still coming.
          if (last == nullptr && nul == nullptr && filled < cap_) continue;
          stretch = last == nullptr
                        ? 0
                        : static_cast<size_t>(static_cast<const unsigned char*>(last) - buf_) + 1;
        }
        if (trailing) {
          // Nothing is scanned: EndStretch prints the context still due.
        } else if (nul != nullptr) {
          done = EnterBinary(static_cast<size_t>(static_cast<const unsigned char*>(nul) - buf_),
                             &filled, &stretch);
        } else {
          done = stretch > 0 && ScanStretch(stretch);
        }
      }
      // Once -m is met, the trailing context still due is read on, line by
      // line; once it is printed, the search is over.
      const auto toward_trailing = [&] {
        if (trailing) {
          done = ctx_.pending == 0;
        } else if (done && ctx_.pending > 0) {
          trailing = true;
          rounds = false;
          done = false;
        }
      };
      if (context_ && !binary_) {
        EndStretch(stretch);
        toward_trailing();
      }
      if (stretch == 0 && !eof) {
        // No LF in a full buffer: a line longer than it, passed over.
        if (!PassLongLine(fd, &filled, &eof, name, trailing, &done, &result.error)) break;
        if (context_ && !binary_) {
          toward_trailing();
        }
        if (done || (eof && filled == 0)) break;
        continue;
      }
      offset_ += stretch;
      std::memmove(buf_, buf_ + stretch, filled - stretch);
      filled -= stretch;
      if (done || (eof && filled == 0)) break;
    }
  }
  // Whoever reads the descriptor next (a shell's standard input) goes on
  // where this search stopped reading.
  // After -m, as grep does, just after the last selected line.
  if (is_regular_ && opened == nullptr) {
    const bool cut = o_.max_count != UINT64_MAX && stop_pos_ != UINT64_MAX;
    lseek(fd, static_cast<off_t>(cut ? stop_pos_ : read_pos_), SEEK_SET);
  }
  EndDecoding(name, &result);
  store_.Clear();
  if (unprinted_) result.error = true;
  totals_.bytes += offset_ + filled;
  totals_.selected += selected_;
  result.selected = selected_;
  if ((binary_ && selected_ > binary_from_ && RequestFor(o_, patterns_).want == Want::kLines) ||
      (encoding_error_.load(std::memory_order_relaxed) &&
       o_.binary_files == BinaryFiles::kBinary)) {
    ctx_.printed_any = true;  // for the separators, as in grep
    out_.Flush();
    Warn("%s: binary file matches\n", name.c_str());
  }
  return result;
}

bool Searcher::EnterBinary(size_t nul, size_t* filled, size_t* stretch) {
  const size_t text = TextBefore(buf_, offset_, nul);
  if (text > 0) {
    const bool done = ScanStretch(text);
    EndStretch(text);
    offset_ += text;
    std::memmove(buf_, buf_ + text, *filled - text);
    *filled -= text;
    *stretch -= text;
    if (done) return true;
  }
  // grep takes a binary file to hold no line at all under -I.
  if (o_.binary_files == BinaryFiles::kWithoutMatch) {
    selected_ = 0;
    ctx_.StartInput();  // nor any more context
    return true;
  }
  binary_ = true;
  binary_from_ = selected_;
  ctx_.StartInput();
  Translate(0, *filled);
  // The NULs now end lines: the stretch reaches the last of them.
  const void* last =
      *stretch < *filled ? memrchr(buf_ + *stretch, kLF, *filled - *stretch) : nullptr;
  if (last != nullptr)
    *stretch = static_cast<size_t>(static_cast<const unsigned char*>(last) - buf_) + 1;
  return *stretch > 0 && ScanStretch(*stretch);
}

}  // namespace grep
}  // namespace brisalma
