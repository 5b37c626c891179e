#include "driver/grep/search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/fail.h"
#include "common/sizes.h"
#include "driver/grep/encoding.h"

namespace brisalma {
namespace grep {
namespace {

// The longest line the exact regime keeps whole: the buffer's size.  A
// longer line is searched in a window that slides along it and is printed,
// when selected, by reading it again (see LongLinePass): memory stays
// bounded whatever the input.
constexpr size_t kLongLine = kBlockSize;

// Context and -o only shape the printed lines: counts, names and -q take
// none.
bool WithContext(const Options& o) {
  const bool lines = !o.quiet && !o.count && o.listing == Listing::kNone;
  return lines && (o.before >= 0 || o.after >= 0);
}

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Searcher::Searcher(const Options& options, Stdout& out)
    : o_(options),
      out_(out),
      progress_(new Progress(options.progress)),
      patterns_(options),
      escapes_(MakeEscapes(options.palette)),
      context_(WithContext(options)),
      binary_(options),
      reader_(options, out, binary_),
      scan_(options, patterns_.all(), shape_, context_ ? &ctx_ : nullptr, out),
      flow_(options, patterns_.all(), shape_, scan_.team(), out),
      flow_serves_(FlowRoad::Serves(options, context_)),
      long_lines_(options, patterns_.all(), shape_, context_ ? &ctx_ : nullptr, reader_, store_,
                  out) {
  shape_.o = &o_;
  shape_.patterns = &patterns_.all();
  shape_.colors = o_.color ? &escapes_ : nullptr;
  // Looked at only in the lines printed, as grep does: nothing more is
  // read for it, and the C locale does none of it.
  // --json gives every line, in bytes where it is not UTF-8.
  if (o_.binary_files != BinaryFiles::kText && !o_.json && LocaleIsUtf8())
    shape_.encoding_error = &encoding_error_;
  if (o_.json) shape_.json_matches = &json_matches_;
  buffer_.cap = kLongLine;
  buffer_.buf = static_cast<unsigned char*>(std::malloc(buffer_.cap));
  if (buffer_.buf == nullptr) MemoryExhausted();
  flow_.SetProgress(progress_.get());
}

void Searcher::Progressed(uint64_t at) {
  if (at <= progress_at_) return;
  progress_->Done(at - progress_at_);
  progress_at_ = at;
}

Searcher::~Searcher() { std::free(buffer_.buf); }

void Searcher::EndStretch(size_t stretch) {
  if (!context_) return;
  InputBuffer& w = buffer_;
  PrintPending(ctx_, shape_, w.buf, w.offset, w.buf + stretch, [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  });
  KeepTail(ctx_, o_.before > 0 ? static_cast<uint64_t>(o_.before) : 0, w.buf, w.offset, stretch);
}

void Searcher::JsonOpen(const std::string& path) {
  out_.SetLead(JsonBegin(path));
  json_written_ = out_.written();
}

void Searcher::JsonClose(const std::string& path, JsonStats s) {
  if (!out_.EndLead()) return;
  s.searches = 1;
  s.searches_with_match = s.matched_lines > 0 ? 1 : 0;
  s.bytes_printed = out_.written() - json_written_;
  out_.Write(JsonEnd(path, s));
  json_total_.Add(s);
}

void Searcher::PrintHeld(const HeldResult& held, const std::string& name) {
  std::string path;
  if (o_.json) {
    AppendJsonData(path, reinterpret_cast<const unsigned char*>(name.data()), name.size());
    JsonOpen(path);
  }
  grep::PrintHeld(held, name, context_, ctx_, out_, totals_);
  if (o_.json) {
    JsonStats s;
    s.seconds = held.seconds;
    s.bytes_searched = held.bytes;
    s.matched_lines = held.selected;
    s.matches = held.json_matches;
    JsonClose(path, s);
  }
}

void Searcher::StartInput(const std::string& name, bool show_name, bool sized, uint64_t size) {
  SetPrefixes(shape_, name, show_name);
  shape_.number_width = NumberWidth(o_, sized, size);
  shape_.name = &name;
  shape_.store = &store_;
  shape_.unprinted = &unprinted_;
  unprinted_ = false;
  ctx_.StartInput();
  scan_.StartInput();
  binary_.StartInput();
  encoding_error_.store(false, std::memory_order_relaxed);
  found_ = Found();
  ++totals_.files;
}

void Searcher::EndInput(const std::string& name, FileResult* result) {
  totals_.selected += found_.selected;
  totals_.examined += found_.examined;
  totals_.skipped += found_.skipped;
  result->selected = found_.selected;
  if (binary_.MatchesDue(found_.selected, RequestFor(o_, patterns_.all()).want == Want::kLines,
                         encoding_error_.load(std::memory_order_relaxed))) {
    ctx_.printed_any = true;  // for the separators, as in grep
    ReportBinaryMatches(out_, name);
  }
}

FileResult Searcher::Search(int fd, const std::string& name, bool show_name,
                            const struct stat* opened) {
  FileResult result;
  const double began = o_.json ? SecondsNow() : 0;
  struct stat info;
  bool regular = false;
  uint64_t file_size = 0;
  if (opened != nullptr) {
    regular = S_ISREG(opened->st_mode);
    file_size = static_cast<uint64_t>(opened->st_size);
  } else {
    regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    file_size = regular ? static_cast<uint64_t>(info.st_size) : 0;
  }
  // A descriptor handed over (standard input) may be a file read from an
  // offset on, and is left where the search stopped; a file opened for the
  // search starts at 0 and is closed after it.
  const off_t start = regular && opened == nullptr ? lseek(fd, 0, SEEK_CUR) : 0;
  if (start < 0) regular = false;
  start_pos_ = regular ? static_cast<uint64_t>(start) : 0;
  reader_.Start(regular, start_pos_);
  // --decompress: a compressed input is read decoded, as a stream.
  if (reader_.StartDecoding(fd, team().size())) regular = false;
  progress_at_ = 0;
  // A file opened here was counted when it was; one handed over, now.
  if (regular && opened == nullptr) progress_->AddTotal(file_size - start_pos_);
  StartInput(name, show_name, regular, file_size);
  json_matches_.store(0, std::memory_order_relaxed);
  if (o_.json) JsonOpen(shape_.json_path);
  buffer_.offset = 0;
  buffer_.lines = 0;
  InputBuffer& w = buffer_;

  size_t filled = 0;
  bool eof = false;
  bool finished = false;
  // Where the first round after the flow ends, when a NUL ended the flow.
  uint64_t round_end = UINT64_MAX;
  // A regular file read from its start, large enough to share out, goes on
  // the flow as far as the flow takes it; the loop below goes on from
  // there, if at all.
  // Under -m a descriptor handed over is left just after the last line
  // taken, which only file order knows.
  if (flow_serves_ && regular && start_pos_ == 0 && o_.max_count != 0 &&
      (o_.max_count == UINT64_MAX || opened != nullptr) && file_size >= flow_.MinimumSize()) {
    const FlowRoad::End end = flow_.Search(fd, file_size, w.buf, binary_.watching(), found_);
    reader_.Advance(end.done_to);
    progress_at_ = end.told;
    w.offset = end.done_to;
    w.lines = end.lines;
    finished = end.whole || end.quit;
    // The NUL may lie past the round that starts here, while the lines
    // ending in its 96 KiB block of reads are binary: the round ends just
    // after it, or at that block's start when it lies farther.
    if (!finished && end.nul != UINT64_MAX) {
      const uint64_t unit = end.nul / kBinaryBlock * kBinaryBlock;
      if (end.nul - end.done_to < w.cap)
        round_end = end.nul + 1;
      else if (unit > end.done_to)
        round_end = unit;
    }
  }
  // A regular file whose size is known is read in rounds on the team, each
  // scanned while it is read; the size it had when the search began is its
  // end, so no read is spent on seeing it.  A size of 0 proves nothing (the
  // files of /proc), and a file that comes up short (it shrank, or it lives
  // on a file system that promises no size, such as /sys) is read on to its
  // end one read at a time.
  // -z swaps the line ends of what it reads, which the rounds' readers
  // would find before the swap.
  bool rounds = regular && file_size > reader_.pos() && !o_.null_data;
  // After -m's last line: its trailing context is still due.
  bool trailing = false;
  if (o_.max_count != 0 && !finished) {
    for (;;) {
      Progressed(w.offset + filled);
      size_t stretch = 0;  // bytes of whole lines scanned (at the end: every byte)
      bool done = false;
      if (rounds) {
        const uint64_t left = file_size > reader_.pos() ? file_size - reader_.pos() : 0;
        if (left == 0) {
          rounds = false;  // what is left shows its end to the next read
          continue;
        }
        eof = left <= w.cap - filled;
        size_t len = eof ? filled + static_cast<size_t>(left) : w.cap;
        if (round_end != UINT64_MAX && round_end - reader_.pos() < len - filled) {
          len = filled + static_cast<size_t>(round_end - reader_.pos());
          eof = false;
        }
        round_end = UINT64_MAX;
        int64_t nul = -1;
        if (!scan_.ReadAndScan(fd, reader_.pos() - filled, w, found_, filled, len, eof,
                               binary_.watching(), &stretch, &done, &nul)) {
          rounds = false;
          eof = false;
          continue;
        }
        reader_.Advance(len - filled);
        filled = len;
        if (nul >= 0) {
          // Binary: the rest is read and scanned one stretch at a time.
          rounds = false;
          done = EnterBinary(static_cast<size_t>(nul), &filled, &stretch);
        }
      } else {
        if (!reader_.Fill(fd, w, &filled, &eof, name)) {
          result.error = true;
          break;
        }
        stretch = filled;
        // A NUL makes the input binary as soon as it is read, the last line
        // not yet ended too: its NULs then end lines, so a binary stream
        // without LF is scanned as it arrives.
        const void* nul = binary_.watching() && !trailing ? std::memchr(w.buf, 0, filled) : nullptr;
        if (!eof) {
          const void* last = memrchr(w.buf, kLF, filled);
          // A pipe: the line is still coming.
          if (last == nullptr && nul == nullptr && filled < w.cap) continue;
          stretch = last == nullptr
                        ? 0
                        : static_cast<size_t>(static_cast<const unsigned char*>(last) - w.buf) + 1;
        }
        if (trailing) {
          // Nothing is scanned: EndStretch prints the context still due.
        } else if (nul != nullptr) {
          done = EnterBinary(static_cast<size_t>(static_cast<const unsigned char*>(nul) - w.buf),
                             &filled, &stretch);
        } else {
          done = stretch > 0 && scan_.ScanStretch(w, found_, stretch, binary_.binary());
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
      if (context_ && !binary_.binary()) {
        EndStretch(stretch);
        toward_trailing();
      }
      if (stretch == 0 && !eof) {
        // No LF in a full buffer: a line longer than it, passed over.
        if (!long_lines_.Pass(fd, start_pos_, w, found_, binary_.binary(), &filled, &eof, name,
                              trailing, &done, &result.error))
          break;
        if (context_ && !binary_.binary()) {
          toward_trailing();
        }
        if (done || (eof && filled == 0)) break;
        continue;
      }
      w.Drop(stretch, &filled);
      if (done || (eof && filled == 0)) break;
    }
  }
  Progressed(w.offset + filled);
  // Whoever reads the descriptor next (a shell's standard input) goes on
  // where this search stopped reading.
  // After -m, as grep does, just after the last selected line.
  if (regular && opened == nullptr) {
    const bool cut = o_.max_count != UINT64_MAX && found_.stop != UINT64_MAX;
    lseek(fd, static_cast<off_t>(cut ? start_pos_ + found_.stop : reader_.pos()), SEEK_SET);
  }
  if (reader_.EndDecoding(out_, name)) result.error = true;
  store_.Clear();
  if (unprinted_) result.error = true;
  totals_.bytes += w.offset + filled;
  EndInput(name, &result);
  if (o_.json) {
    JsonStats s;
    s.seconds = SecondsNow() - began;
    s.bytes_searched = w.offset + filled;
    s.matched_lines = found_.selected;
    s.matches = json_matches_.load(std::memory_order_relaxed);
    JsonClose(shape_.json_path, s);
  }
  return result;
}

FileResult Searcher::SearchStretches(int fd, const std::string& name, bool show_name,
                                     const struct stat& opened,
                                     const std::vector<Stretch>& stretches) {
  FileResult result;
  start_pos_ = 0;
  reader_.Start(true, 0);
  StartInput(name, show_name, true, static_cast<uint64_t>(opened.st_size));
  InputBuffer& w = buffer_;
  // Each stretch is read whole into the window and scanned as a window of
  // the whole file would be, at its offset and line number; the context
  // carries over from one to the next as from one window to the next, save
  // that lines before a gap lead no group (the stretches took along every
  // line of context their selected lines print).
  bool trailing = false;  // after -m's last line: its trailing context
  uint64_t end = 0;
  for (size_t k = 0; k < stretches.size() && o_.max_count != 0; ++k) {
    const Stretch& st = stretches[k];
    if (st.begin != end) {
      ctx_.tail.clear();
      ctx_.older.clear();
      if (trailing) break;
    }
    const size_t size = static_cast<size_t>(st.end - st.begin);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(fd, w.buf + got, size - got, static_cast<off_t>(st.begin + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!o_.no_messages)
          Warn("%s: %s\n", name.c_str(), n < 0 ? std::strerror(errno) : "file came up short");
        result.error = true;
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (result.error) break;
    w.offset = st.begin;
    w.lines = st.line;
    bool done = !trailing && scan_.ScanStretch(w, found_, size, false);
    if (context_) {
      EndStretch(size);
      if (trailing) {
        done = ctx_.pending == 0;
      } else if (done && ctx_.pending > 0) {
        trailing = true;
        done = false;
      }
    }
    end = st.end;
    if (done) break;
  }
  totals_.bytes += static_cast<uint64_t>(opened.st_size);
  EndInput(name, &result);
  return result;
}

bool Searcher::EnterBinary(size_t nul, size_t* filled, size_t* stretch) {
  InputBuffer& w = buffer_;
  const size_t text = TextBefore(w.buf, w.offset, nul);
  if (text > 0) {
    const bool done = scan_.ScanStretch(w, found_, text, false);
    EndStretch(text);
    w.Drop(text, filled);
    *stretch -= text;
    if (done) return true;
  }
  if (!binary_.Enter(found_.selected)) {
    found_.selected = 0;
    ctx_.StartInput();  // nor any more context
    return true;
  }
  ctx_.StartInput();
  binary_.Translate(w.buf, *filled);
  // The NULs now end lines: the stretch reaches the last of them.
  const void* last =
      *stretch < *filled ? memrchr(w.buf + *stretch, kLF, *filled - *stretch) : nullptr;
  if (last != nullptr)
    *stretch = static_cast<size_t>(static_cast<const unsigned char*>(last) - w.buf) + 1;
  return *stretch > 0 && scan_.ScanStretch(w, found_, *stretch, true);
}

}  // namespace grep
}  // namespace brisalma
