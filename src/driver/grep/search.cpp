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
ScanRequest RequestFor(const Options& o, const std::vector<LinePattern>& patterns) {
  ScanRequest rq;
  rq.pattern = patterns.data();
  rq.pattern_count = static_cast<uint32_t>(patterns.size());
  if (o.quiet || o.listing != Listing::kNone) {
    rq.want = Want::kAny;
  } else if (o.count) {
    rq.want = Want::kCount;
  }
  rq.number_lines = o.line_numbers;
  rq.invert = o.invert;
  // The other regimes judge whole lines: -w and -x ask nothing more of them.
  rq.whole_words = o.whole_words && o.regime == Regime::kExact;
  rq.whole_line = o.whole_line && o.regime == Regime::kExact;
  return rq;
}

// "NAME:" before each line of an input whose name is shown, else nothing.
std::string LinePrefix(const Options& o, const std::string& name, bool show_name) {
  std::string prefix;
  if (show_name) AppendNameAndSeparator(prefix, name, o.color, o.null_after_names);
  return prefix;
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
};
}  // namespace

Searcher::Searcher(const Options& options, Stdout& out)
    : o_(options),
      out_(out),
      team_(options.threads > 0 ? options.threads : ThreadsWanted()),
      round_(kPieceOutput, WriteToStdout, &out) {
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
    LinePatternPrepare(pat);
  }
  cap_ = kLongLine;
  buf_ = static_cast<unsigned char*>(std::malloc(cap_));
  if (buf_ == nullptr) MemoryExhausted();
}

Searcher::~Searcher() {
  for (LinePattern& pat : patterns_) LinePatternRelease(pat);
  std::free(buf_);
}

// Fills the buffer behind *FILLED: a regular file until the buffer is full
// or the file ends; a pipe or terminal also stops as soon as a line is
// complete and the writer has nothing more at once, so that lines are not
// held back waiting for seven megabytes.
bool Searcher::Fill(int fd, size_t* filled, bool* eof, const std::string& name) {
  if (is_regular_) return FillRegular(fd, filled, eof, name);
  while (*filled < cap_) {
    // What was found so far is shown before a wait for the writer, which
    // may take as long as the writer likes (tail -f).
    if (out_.Pending() && !MoreAtOnce(fd)) out_.Flush();
    const ssize_t n = read(fd, buf_ + *filled, cap_ - *filled);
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
    *filled += got;
    if (!is_regular_ && std::memchr(buf_ + *filled - got, kLF, got) != nullptr && !MoreAtOnce(fd))
      return true;
  }
  return true;
}

// A regular file that the team cannot read in rounds (its size is unknown,
// it came up short, or a line too long for any round is being passed
// over) is read at its own offset, one pread at a time, to its end.
bool Searcher::FillRegular(int fd, size_t* filled, bool* eof, const std::string& name) {
  while (*filled < cap_) {
    const ssize_t n = pread(fd, buf_ + *filled, cap_ - *filled, static_cast<off_t>(read_pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    *filled += static_cast<size_t>(n);
    read_pos_ += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

// Writes one selected line as grep prints it (prefix, number, offset,
// colours) through PUT(data, size); OFFSET is the line's offset in the file.
template <typename Put>
void FormatHead(const Options& o, const std::string& prefix, uint64_t line_number, uint64_t offset,
                Put&& put) {
  const bool color = o.color;
  if (!prefix.empty()) put(prefix.data(), prefix.size());
  if (o.line_numbers || o.byte_offsets) {
    char head[128];
    char* p = head;
    auto number = [&](uint64_t v) {
      if (color)
        p = static_cast<char*>(std::memcpy(p, Colors::kNumber, sizeof Colors::kNumber - 1)) +
            (sizeof Colors::kNumber - 1);
      p = PutDecimal(p, v);
      if (color) {
        std::memcpy(p, Colors::kEnd, sizeof Colors::kEnd - 1);
        p += sizeof Colors::kEnd - 1;
        std::memcpy(p, Colors::kSeparator, sizeof Colors::kSeparator - 1);
        p += sizeof Colors::kSeparator - 1;
      }
      *p++ = ':';
      if (color) {
        std::memcpy(p, Colors::kEnd, sizeof Colors::kEnd - 1);
        p += sizeof Colors::kEnd - 1;
      }
    };
    if (o.line_numbers) number(line_number);
    if (o.byte_offsets) number(offset);
    put(head, static_cast<size_t>(p - head));
  }
}

template <typename Put>
void FormatLine(const Options& o, const std::vector<LinePattern>& patterns,
                const std::string& prefix, const SelectedLine& line, uint64_t offset, Put&& put) {
  const bool color = o.color;
  FormatHead(o, prefix, line.number, offset, put);
  // The hits that made the line selected are marked: none under -v, the
  // whole line under -x, only those that stand as words under -w.
  if (color && o.regime == Regime::kExact && !o.invert) {
    const unsigned char* p = line.begin;
    const unsigned char* const end = line.begin + line.len;
    const uint32_t count = static_cast<uint32_t>(patterns.size());
    while (p < end) {
      size_t hit_len = 0;
      const unsigned char* hit =
          o.whole_line    ? (p == line.begin ? (hit_len = line.len, p) : nullptr)
          : o.whole_words ? FindFirstWordOf(patterns.data(), count, line.begin, p, end, &hit_len)
                          : FindFirstOf(patterns.data(), count, p, end, &hit_len);
      if (hit == nullptr) break;
      put(p, static_cast<size_t>(hit - p));
      put(Colors::kMatch, sizeof Colors::kMatch - 1);
      put(hit, hit_len);
      put(Colors::kEnd, sizeof Colors::kEnd - 1);
      p = hit + hit_len;
    }
    put(p, static_cast<size_t>(end - p));
  } else {
    put(line.begin, line.len);
  }
  put("\n", 1);
}

}  // namespace

void Searcher::EmitLine(void* context, const SelectedLine& line) {
  const EmitContext& ctx = *static_cast<const EmitContext*>(context);
  Searcher& s = *ctx.self;
  FormatLine(s.o_, s.patterns_, s.prefix_, line,
             s.offset_ + static_cast<uint64_t>(line.begin - s.buf_),
             [&](const void* data, size_t size) { s.round_.out().Write(ctx.piece, data, size); });
}

void Searcher::CountPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  job.line_feeds[piece] = CountLineFeeds(job.self->buf_ + job.pieces[piece].first,
                                         job.self->buf_ + job.pieces[piece].last + 1);
}

void Searcher::ScanPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  Searcher& s = *job.self;
  EmitContext emit{&s, static_cast<uint32_t>(piece)};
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
  ScanRequest rq = RequestFor(o_, patterns_);
  rq.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - selected_;
  // -m cuts the output at a count only known in file order: one scan, as
  // for a stretch too small to share or too long to cut.
  if (o_.max_count != UINT64_MAX || size < kParallelFrom || size > UINT32_MAX || team_.size() < 2) {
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
  EmitContext emit{&s, lines.piece};
  rq.context = &emit;
  tally = ScanLines(rq, s.buf_ + lines.first, s.buf_ + end, s.lines_ + lines.line_feeds_before);
  if (job.in_order) job.taken += tally.selected;
}

bool Searcher::ReadAndScan(int fd, size_t filled, size_t len, bool at_end, size_t* stretch,
                           bool* done) {
  RoundJob job;
  job.self = this;
  job.asked = RequestFor(o_, patterns_);
  job.asked.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - selected_;
  job.asked.callback = EmitLine;
  job.asked.count_every_line = false;  // the round counts the LFs as it reads
  job.len = len;
  job.at_end = at_end;
  // -m cuts the output at a count only known in file order.
  job.in_order = o_.max_count != UINT64_MAX;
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
  if (!round_.Run(&team_, st)) return false;
  read_pos_ += len - filled;
  *done = false;
  for (int k = 0; k < round_.pieces(); ++k) *done = Tally(job.tally[k]) || *done;
  const int64_t last_lf = round_.last_lf();
  *stretch = at_end ? len : static_cast<size_t>(last_lf + 1);
  // Every LF of the round lies in the stretch, which ends after the last.
  if (o_.line_numbers) lines_ += round_.line_feeds();
  return true;
}

namespace {
struct HoldContext {
  const Options* o;
  const std::vector<LinePattern>* patterns;
  const std::string* prefix;
  const unsigned char* buf;
  std::string* out;
  bool overflow;
};

void HoldLine(void* context, const SelectedLine& line) {
  HoldContext& ctx = *static_cast<HoldContext*>(context);
  if (ctx.overflow) return;
  FormatLine(*ctx.o, *ctx.patterns, *ctx.prefix, line, static_cast<uint64_t>(line.begin - ctx.buf),
             [&](const void* data, size_t size) {
               if (ctx.out->size() + size > kHeldOutput) {
                 ctx.overflow = true;
                 return;
               }
               ctx.out->append(static_cast<const char*>(data), size);
             });
}
}  // namespace

bool Searcher::SearchWhole(const unsigned char* buf, size_t size, const std::string& name,
                           bool show_name, HeldResult* held) const {
  held->out.clear();
  held->selected = 0;
  held->bytes = size;
  held->examined = 0;
  held->skipped = 0;
  if (size == 0 || o_.max_count == 0) return true;
  const std::string prefix = LinePrefix(o_, name, show_name);
  HoldContext ctx{&o_, &patterns_, &prefix, buf, &held->out, false};
  ScanRequest rq = RequestFor(o_, patterns_);
  rq.max_selected = o_.max_count;
  rq.callback = HoldLine;
  rq.context = &ctx;
  const ScanTally t = ScanLines(rq, buf, buf + size, 0);
  if (ctx.overflow) return false;
  held->selected = t.selected;
  held->examined = t.examined;
  held->skipped = t.skipped;
  return true;
}

void Searcher::Count(const HeldResult& held) {
  ++totals_.files;
  totals_.bytes += held.bytes;
  totals_.selected += held.selected;
  totals_.examined += held.examined;
  totals_.skipped += held.skipped;
}

bool Searcher::PassLongLine(int fd, size_t* filled, bool* eof, const std::string& name, bool* done,
                            bool* error) {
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
  // Whether the window B .. E selects the line.  FIRST: it starts the line;
  // LAST: it ends it.  Under -w a hit whose neighbour lies outside the
  // window is judged in the window where both lie.
  auto selects_in = [&](const unsigned char* b, const unsigned char* e, bool first, bool last) {
    if (whole) return false;  // no pattern is as long as such a line
    const uint32_t count = static_cast<uint32_t>(patterns_.size());
    size_t len = 0;
    if (!words) return FindFirstOf(patterns_.data(), count, b, e, &len) != nullptr;
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const LinePattern& pat) {
      return FindWordHit(pat, b, b, e, first, last) != nullptr;
    });
  };
  // An empty pattern is in every line.
  bool hit = !words && !whole &&
             std::any_of(patterns_.begin(), patterns_.end(),
                         [](const LinePattern& p) { return p.len == 0; });
  bool first = true;
  size_t drop = 0;      // bytes of buf_ that end the line, its LF among them
  bool has_lf = false;  // false: the input ended inside it
  for (;;) {
    // buf_[0 .. *filled) is all line, no LF in it.
    hit = hit || selects_in(buf_, buf_ + *filled, first, *eof);
    first = false;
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
  if (hit == o_.invert) return true;
  ++selected_;
  const ScanRequest rq = RequestFor(o_, patterns_);
  if (rq.want == Want::kLines) {
    if (is_regular_) {
      FormatHead(o_, prefix_, number, line_offset, [&](const void* data, size_t size) {
        out_.Write(static_cast<const char*>(data), size);
      });
      // Read again from where it began, a piece at a time.
      std::unique_ptr<unsigned char[]> piece(new unsigned char[kLongLineCopy]);
      for (uint64_t at = line_offset; at < line_end;) {
        const uint64_t want = line_end - at < kLongLineCopy ? line_end - at : kLongLineCopy;
        const ssize_t n =
            pread(fd, piece.get(), static_cast<size_t>(want), static_cast<off_t>(start_pos_ + at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (!o_.no_messages)
            Warn("%s: %s\n", name.c_str(), n < 0 ? std::strerror(errno) : "file shrank");
          *error = true;
          return false;
        }
        out_.Write(reinterpret_cast<const char*>(piece.get()), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
      }
      out_.Write("\n", 1);
    } else {
      // A stream's line cannot be read again, and keeping it whole would
      // take memory without bound.
      if (!o_.no_messages) {
        out_.Flush();
        Warn("%s: line %llu is selected but too long to print (%llu bytes; at most %zu are kept)\n",
             name.c_str(), static_cast<unsigned long long>(number),
             static_cast<unsigned long long>(line_end - line_offset), kLongLine);
      }
      *error = true;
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
  prefix_ = LinePrefix(o_, name, show_name);
  offset_ = 0;
  lines_ = 0;
  selected_ = 0;
  ++totals_.files;

  size_t filled = 0;
  bool eof = false;
  bool skipping = false;  // inside a line too long for the buffer and the regime
  // A regular file whose size is known is read in rounds on the team, each
  // scanned while it is read; the size it had when the search began is its
  // end, so no read is spent on seeing it.  A size of 0 proves nothing (the
  // files of /proc), and a file that comes up short (it shrank, or it lives
  // on a file system that promises no size, such as /sys) is read on to its
  // end one read at a time.
  bool rounds = is_regular_ && file_size_ > read_pos_;
  if (o_.max_count != 0) {
    for (;;) {
      size_t stretch = 0;  // bytes of whole lines scanned (at the end: every byte)
      bool done = false;
      if (rounds && !skipping) {
        const uint64_t left = file_size_ > read_pos_ ? file_size_ - read_pos_ : 0;
        if (left == 0) {
          rounds = false;  // what is left shows its end to the next read
          continue;
        }
        eof = left <= cap_ - filled;
        const size_t len = eof ? filled + static_cast<size_t>(left) : cap_;
        if (!ReadAndScan(fd, filled, len, eof, &stretch, &done)) {
          rounds = false;
          eof = false;
          continue;
        }
        filled = len;
      } else {
        if (!Fill(fd, &filled, &eof, name)) {
          result.error = true;
          break;
        }
        if (skipping) {
          const void* lf = std::memchr(buf_, kLF, filled);
          if (lf == nullptr) {
            offset_ += filled;
            filled = 0;
            if (eof) break;
            continue;
          }
          const size_t drop = static_cast<size_t>(static_cast<const unsigned char*>(lf) - buf_) + 1;
          offset_ += drop;
          ++lines_;
          std::memmove(buf_, buf_ + drop, filled - drop);
          filled -= drop;
          skipping = false;
        }
        stretch = filled;
        if (!eof) {
          const void* last = memrchr(buf_, kLF, filled);
          if (last == nullptr && filled < cap_) continue;  // a pipe: the line is still coming
          stretch = last == nullptr
                        ? 0
                        : static_cast<size_t>(static_cast<const unsigned char*>(last) - buf_) + 1;
        }
        done = stretch > 0 && ScanStretch(stretch);
      }
      if (stretch == 0 && !eof) {
        // No LF in a full buffer: the exact regime searches the line as it
        // passes; the others pass over it, far past their limits.
        if (o_.regime == Regime::kExact) {
          if (!PassLongLine(fd, &filled, &eof, name, &done, &result.error)) break;
          if (done || (eof && filled == 0)) break;
        } else {
          ++totals_.skipped;
          offset_ += filled;
          filled = 0;
          skipping = true;
        }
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
  totals_.bytes += offset_ + filled;
  totals_.selected += selected_;
  result.selected = selected_;
  return result;
}

}  // namespace grep
}  // namespace brisalma
