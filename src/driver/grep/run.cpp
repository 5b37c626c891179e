#include "driver/grep/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/decode/format.h"
#include "driver/grep/indexed.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/search.h"
#include "driver/grep/walk.h"

namespace brisalma {
namespace grep {
namespace {

constexpr size_t kStdoutBuffer = size_t{1} << 16;

double Seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Files no larger than this are read whole, in one read, by a member of the
// team; larger ones, and those of unknown size, take the block road at their
// turn.
constexpr size_t kSmallFile = size_t{1} << 18;
// Files in flight per member: enough that a member seldom waits for the
// slowest of a window, few enough that what the window holds stays small.
constexpr size_t kFilesPerMember = 32;
// Held output an entry keeps room for once printed: the rare file of much
// output does not leave its room behind in every window.
constexpr size_t kKeptRoom = size_t{1} << 12;

class Runner {
 public:
  Runner(const Options& o, Stdout& out)
      : o_(o),
        out_(out),
        searcher_(o, out),
        budget_(Budget(searcher_.team().size())),
        walk_(o, budget_.dirs) {
    struct stat info;
    // Lines printed into a file that is also searched would be found again,
    // and again: such an input is refused, when lines are what is printed.
    prints_lines_ = !o_.quiet && !o_.count && o_.listing == Listing::kNone && o_.max_count > 1;
    if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
      stdout_is_file_ = true;
      stdout_dev_ = info.st_dev;
      stdout_ino_ = info.st_ino;
      // The shell's "< out >> out": standard input is refused the same way,
      // whether "-" names it or no operand does.
      stdin_is_output_ = prints_lines_ && fstat(STDIN_FILENO, &info) == 0 &&
                         S_ISREG(info.st_mode) && info.st_dev == stdout_dev_ &&
                         info.st_ino == stdout_ino_;
    }
    const int members = searcher_.team().size();
    for (Window& w : windows_) w.entries.resize(kFilesPerMember * static_cast<size_t>(members));
    buffers_.resize(static_cast<size_t>(members));
  }
  ~Runner() {
    for (unsigned char* b : buffers_) std::free(b);
  }

  // The whole walk: while the team searches the files of one window, the
  // calling thread (member 0) walks on to fill the next, then joins them;
  // then it prints the window in walk order, and walks on where it had to
  // wait for the descriptors the window held.
  void Run() {
    Fill(&windows_[0], false);
    for (int current = 0; windows_[current].used > 0; current ^= 1) {
      searching_ = &windows_[current];
      filling_ = &windows_[current ^ 1];
      claimed_.store(0, std::memory_order_relaxed);
      first_found_.store(SIZE_MAX, std::memory_order_relaxed);
      // One file and nothing more to walk: nothing to share out, and the
      // team's threads, started for it, cost more than a small file's
      // search (2.4 of 3.8 ms on an empty file, 15 members).
      if (walk_done_ && searching_->used == 1)
        Member(this, 0);
      else
        searcher_.team().Run(Member, this);
      if (!Print(searching_)) return;
      Fill(filling_, false);
    }
  }

  bool error() const { return error_; }
  bool selected() const { return selected_; }
  const Totals& totals() const { return searcher_.totals(); }
  const JsonStats& json_total() const { return searcher_.json_total(); }
  Progress& progress() { return searcher_.progress(); }

 private:
  struct Window {
    std::vector<Entry> entries;
    size_t used = 0;
  };

  // Walks on into W until it is full or the walk is over; kBlocked when
  // the walk must wait for descriptors held elsewhere, which IN_RUN (the
  // team searches the other window) or entries of W's own will give back.
  Walk::Step Fill(Window* w, bool in_run) {
    while (!walk_done_ && w->used < w->entries.size()) {
      switch (walk_.Next(&w->entries[w->used], in_run || w->used > 0)) {
        case Walk::Step::kEntry:
          ++w->used;
          break;
        case Walk::Step::kDone:
          walk_done_ = true;
          break;
        case Walk::Step::kBlocked:
          return Walk::Step::kBlocked;
      }
    }
    return Walk::Step::kDone;
  }

  // Prints the window's entries in order; false when the run is over (-q
  // and a selected line).
  bool Print(Window* w) {
    bool go_on = true;
    for (size_t k = 0; k < w->used; ++k) {
      Entry& e = w->entries[k];
      if (go_on) go_on = PrintEntry(e);
      if (e.kind == Entry::Kind::kBlocks) Release(e);
      e.parent.reset();
    }
    w->used = 0;
    return go_on;
  }

  bool PrintEntry(Entry& e) {
    switch (e.kind) {
      case Entry::Kind::kMessage:
        Message(e.name, e.err);
        break;
      case Entry::Kind::kStdin:
        if (stdin_is_output_) {
          IsOutput(o_.label);
          break;
        }
        return SearchOpen(STDIN_FILENO, o_.label, e.names);
      case Entry::Kind::kDeferred:
        // Now, with the members idle and the window's large files printed
        // up to here, a descriptor is free for it.
        Open(e, 0, true);
        return PrintEntry(e);
      case Entry::Kind::kLoop:
        if (!o_.no_messages) {
          out_.Flush();
          Warn("%s: warning: recursive directory loop\n", e.name.c_str());
        }
        break;
      case Entry::Kind::kIsDir:
        // As grep: the message, and then what -c and -L say of a file
        // without a selected line.
        Message(e.name, EISDIR);
        return Report(FileResult{}, e.name, e.names);
      case Entry::Kind::kIsOutput:
        IsOutput(e.name);
        break;
      case Entry::Kind::kHeld: {
        searcher_.PrintHeld(e.held, e.name);
        if (e.held.out.capacity() > kKeptRoom) std::string().swap(e.held.out);
        FileResult r;
        r.selected = e.held.selected;
        return Report(r, e.name, e.names);
      }
      case Entry::Kind::kBlocks: {
        const bool go_on = index_serves_ && e.known && S_ISREG(e.info.st_mode)
                               ? SearchIndexed(e)
                               : SearchOpen(e.fd, e.name, e.names, e.known ? &e.info : nullptr);
        Release(e);
        return go_on;
      }
      case Entry::Kind::kFile:
      case Entry::Kind::kSkipped:
        break;
    }
    return true;
  }

  // NAME is not searched: it is the file that standard output writes to.
  void IsOutput(const std::string& name) {
    error_ = true;
    if (o_.no_messages) return;
    out_.Flush();
    Warn("%s: input file is also the output\n", name.c_str());
  }

  void Message(const std::string& name, int err) {
    error_ = true;
    if (o_.no_messages) return;
    out_.Flush();
    Warn("%s: %s\n", name.c_str(), std::strerror(err));
  }

  static void Member(void* context, int member) {
    Runner& r = *static_cast<Runner*>(context);
    if (member == 0) {
      // While the walk must wait for descriptors this window holds, member
      // 0 opens the window's files, which gives them back.
      while (r.Fill(r.filling_, true) == Walk::Step::kBlocked && r.SearchNext(member)) {
      }
    }
    // One open file at a time each: no more members than the budget has
    // room for open files at once.
    if (member >= r.budget_.openers) return;
    while (r.SearchNext(member)) {
    }
  }

  // Claims the next entry of the window searched and opens it; false when
  // none is left.
  bool SearchNext(int member) {
    const size_t k = claimed_.fetch_add(1, std::memory_order_relaxed);
    Window& w = *searching_;
    if (k >= w.used) return false;
    Entry& e = w.entries[k];
    if (e.kind != Entry::Kind::kFile) return true;
    // -q: nothing after the first file known to hold a selected line
    // will be looked at.
    if (k > first_found_.load(std::memory_order_relaxed)) {
      e.kind = Entry::Kind::kSkipped;
      e.parent.reset();
      return true;
    }
    Open(e, member, false);
    // Its directory stays open for it only when it is to be opened again.
    if (e.kind != Entry::Kind::kDeferred) e.parent.reset();
    if (o_.quiet && e.kind == Entry::Kind::kHeld && e.held.selected > 0) {
      size_t seen = first_found_.load(std::memory_order_relaxed);
      while (k < seen && !first_found_.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
      }
    }
    return true;
  }

  // Opens E and, when it is a small regular file, reads and searches it
  // whole in MEMBER's buffer.  A member that finds no descriptor free for
  // it leaves it to the printing (kDeferred); SERIAL, the printing opens
  // it, after closing what the walk can give up if it must.
  void Open(Entry& e, int member, bool serial) {
    // A file the walk met is opened without waiting, relative to its
    // directory: if it has become a FIFO since the walk saw it, the open
    // does not wait for a writer, and what the descriptor is, is known
    // before the first read.  An operand is opened as named, and a FIFO
    // among them waits for its writer as any reader of it would, unless
    // -D skip is to pass it over; under -D read, so does one met.
    const bool met = e.parent != nullptr;
    // An operand that is a FIFO may wait long in its open: at its turn to
    // print, once the files before it are printed (and out, with
    // --line-buffered), as grep would have them.
    struct stat named;
    if (!met && !serial && stat(e.name.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
      e.kind = Entry::Kind::kDeferred;
      return;
    }
    const bool look_first = met ? o_.devices != Devices::kRead : o_.devices == Devices::kSkip;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (look_first ? O_NONBLOCK : 0);
    const auto open_file = [&] {
      return met ? openat(e.parent->fd(), e.name.c_str() + e.leaf,
                          flags | (e.follow ? 0 : O_NOFOLLOW))
                 : open(e.name.c_str(), flags);
    };
    int fd = open_file();
    if (fd < 0 && OutOfDescriptors(errno) && serial && walk_.Shed()) fd = open_file();
    if (fd < 0) {
      const int err = errno;
      if (met && err == ELOOP) {
        e.kind = Entry::Kind::kSkipped;  // a link now: left out as links are
      } else if (OutOfDescriptors(err) && !serial) {
        e.kind = Entry::Kind::kDeferred;
      } else {
        e.kind = Entry::Kind::kMessage;
        e.err = err;
      }
      return;
    }
    e.known = fstat(fd, &e.info) == 0;
    // Devices met are read only under -D read, operands unless -D skip.
    const bool device = e.known && IsDevice(e.info.st_mode);
    const bool device_left_out = device && look_first;
    if ((met && (!e.known || !(S_ISREG(e.info.st_mode) || device))) || device_left_out) {
      // Not the kind of file the walk saw (a FIFO, a device), or one that
      // -D skip passes over: left out, as the walk leaves those out.
      close(fd);
      e.kind = Entry::Kind::kSkipped;
      return;
    }
    if (look_first && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      e.kind = Entry::Kind::kMessage;
      e.err = errno;
      close(fd);
      return;
    }
    if (e.known) {
      if (S_ISDIR(e.info.st_mode)) {
        close(fd);
        e.kind = o_.skip_directories ? Entry::Kind::kSkipped : Entry::Kind::kIsDir;
        return;
      }
      if (prints_lines_ && stdout_is_file_ && S_ISREG(e.info.st_mode) &&
          e.info.st_dev == stdout_dev_ && e.info.st_ino == stdout_ino_) {
        close(fd);
        e.kind = Entry::Kind::kIsOutput;
        return;
      }
    }
    // A size of 0 proves nothing (files of /proc): the block road reads to
    // the end.
    // An index answers through the block road's searcher.
    if (!e.known || !S_ISREG(e.info.st_mode) || e.info.st_size <= 0 || index_serves_ ||
        static_cast<uint64_t>(e.info.st_size) > kSmallFile || o_.max_count == 0) {
      Keep(e, fd, serial);
      return;
    }
    unsigned char*& buf = buffers_[static_cast<size_t>(member)];
    if (buf == nullptr) {
      buf = static_cast<unsigned char*>(std::malloc(kSmallFile));
      if (buf == nullptr) MemoryExhausted();
    }
    // The size it had when opened is the end: no read more to see it.
    const size_t size = static_cast<size_t>(e.info.st_size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fd, buf + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      // A read error is the block road's to tell, in its words.
      if (n < 0) {
        Keep(e, fd, serial);
        return;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    Count(e, got);
    // A compressed one is decoded by the block road.
    Format format;
    if ((o_.decompress && Detect(buf, got, true, &format) == Verdict::kCompressed) ||
        !searcher_.SearchWhole(buf, got, e.name, e.names, &e.held)) {
      Keep(e, fd, serial);
      return;
    }
    close(fd);
    e.kind = Entry::Kind::kHeld;
  }

  // E, open on FD, waits for the block road at its turn to print, open:
  // unless the window holds as many such files as the budget has room for,
  // and then it is closed and opened again at its turn (SERIAL: it is its
  // turn).
  void Keep(Entry& e, int fd, bool serial) {
    if (blocks_held_.fetch_add(1, std::memory_order_relaxed) >= budget_.blocks && !serial) {
      blocks_held_.fetch_sub(1, std::memory_order_relaxed);
      close(fd);
      e.kind = Entry::Kind::kDeferred;
      return;
    }
    e.fd = fd;
    e.kind = Entry::Kind::kBlocks;
    if (e.known && S_ISREG(e.info.st_mode)) Count(e, static_cast<uint64_t>(e.info.st_size));
  }

  // E's size goes into the progress line's total, once however often it is
  // opened.
  void Count(Entry& e, uint64_t size) {
    if (e.counted) return;
    e.counted = true;
    searcher_.progress().AddTotal(size);
  }

  void Release(Entry& e) {
    close(e.fd);
    e.fd = -1;
    e.kind = Entry::Kind::kSkipped;
    blocks_held_.fetch_sub(1, std::memory_order_relaxed);
  }

  // E from its index, when the index holds it and can answer; else as
  // without one.
  bool SearchIndexed(Entry& e) {
    std::vector<Stretch> stretches;
    const IndexAnswer a =
        IndexStretches(o_, searcher_.patterns(), e.fd, e.name, e.info, searcher_.checks_encoding(),
                       searcher_.buffer_size(), &stretches);
    if (a != IndexAnswer::kStretches) return SearchOpen(e.fd, e.name, e.names, &e.info);
    const FileResult r = searcher_.SearchStretches(e.fd, e.name, e.names, e.info, stretches);
    return Report(r, e.name, e.names);
  }

  bool SearchOpen(int fd, const std::string& name, bool names,
                  const struct stat* opened = nullptr) {
    const FileResult r = searcher_.Search(fd, name, names, opened);
    return Report(r, name, names);
  }

  // What follows a file's lines: its count or its name.
  bool Report(const FileResult& r, const std::string& name, bool names) {
    if (r.error) error_ = true;
    if (r.selected > 0) selected_ = true;
    if (o_.quiet) return !selected_;
    // -l and -L take precedence over -c, as in grep.
    if (o_.listing != Listing::kNone) {
      if ((o_.listing == Listing::kMatching) == (r.selected > 0)) {
        std::string line;
        AppendName(line, name, searcher_.colors());
        line += o_.null_after_names ? '\0' : '\n';
        out_.Write(line);
      }
    } else if (o_.count) {
      std::string line;
      if (names) AppendNameAndSeparator(line, name, ':', searcher_.colors(), o_.null_after_names);
      line += std::to_string(r.selected);
      line += '\n';
      out_.Write(line);
    }
    return true;
  }

  const Options& o_;
  Stdout& out_;
  Searcher searcher_;
  const bool index_serves_ = IndexServes(o_);
  const Descriptors budget_;
  Walk walk_;
  bool walk_done_ = false;
  bool error_ = false;
  bool selected_ = false;
  bool prints_lines_ = false;
  bool stdout_is_file_ = false;
  dev_t stdout_dev_ = 0;
  ino_t stdout_ino_ = 0;
  bool stdin_is_output_ = false;  // and lines are printed: standard input is refused
  // Two windows of the walk: one searched by the team, claimed in order,
  // while member 0 fills the other.
  Window windows_[2];
  Window* searching_ = nullptr;
  Window* filling_ = nullptr;
  std::atomic<size_t> claimed_{0};
  std::atomic<size_t> first_found_{SIZE_MAX};  // -q: least entry with a selected line
  std::atomic<int> blocks_held_{0};            // the window's kBlocks entries
  std::vector<unsigned char*> buffers_;        // one per member, kSmallFile bytes
};

void PrintStats(const Totals& t, Regime regime, double seconds) {
  const double mb = static_cast<double>(t.bytes) / 1e6;
  Warn("%llu file(s), %llu bytes, %llu line(s) selected", static_cast<unsigned long long>(t.files),
       static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.selected));
  // The exact regime jumps from hit to hit: it examines no line as such and
  // has no line limit.
  if (regime != Regime::kExact) {
    std::fprintf(stderr, ", %llu examined by the regime, %llu skipped past its line limit",
                 static_cast<unsigned long long>(t.examined),
                 static_cast<unsigned long long>(t.skipped));
  }
  std::fprintf(stderr, "; %.3f s, %.1f MB/s\n", seconds, seconds > 0 ? mb / seconds : 0.0);
}

}  // namespace

int Run(int argc, char** argv) {
  SetProgramVoice(kGrepVoice);
  // Past a file-size limit (ulimit -f) a write fails with EFBIG, which ends
  // the run with a message and status 2, rather than the signal ending it
  // without a word.
  signal(SIGXFSZ, SIG_IGN);
  const double start = Seconds();
  Options o;
  switch (ParseCommandLine(argc, argv, o)) {
    case Parse::kRun:
      break;
    case Parse::kExitOk:
      std::fflush(stdout);
      return 0;
    case Parse::kExitError:
      return 2;
  }
  // No line may be selected: as grep, nothing is opened or read (only -L,
  // whose names are those of the files without one, still looks at them).
  // Patterns only from an empty -f file select no line: the empty pattern,
  // which every line holds, with -v turned around, selects what they do.
  if (o.patterns.empty()) {
    o.patterns = {""};
    o.regime = Regime::kExact;
    o.invert = !o.invert;
    o.whole_words = o.whole_line = false;
  }
  // So does -v with an empty pattern, which every line holds.
  const bool none_left = o.invert && !o.whole_words && !o.whole_line &&
                         o.regime == Regime::kExact &&
                         std::all_of(o.patterns.begin(), o.patterns.end(),
                                     [](const std::string& p) { return p.empty(); });
  if ((o.max_count == 0 || none_left) && o.listing != Listing::kNonMatching) return 1;
  Stdout out(kStdoutBuffer, o.line_buffered || isatty(STDOUT_FILENO) == 1);
  Runner runner(o, out);
  runner.Run();
  runner.progress().Finish();
  // -q prints nothing, not even the summary.
  if (o.json && !o.quiet) out.Write(JsonSummary(runner.json_total(), Seconds() - start));
  out.Flush();
  if (o.stats) PrintStats(runner.totals(), o.regime, Seconds() - start);
  if (o.quiet && runner.selected()) return 0;
  if (runner.error()) return 2;
  return runner.selected() ? 0 : 1;
}

}  // namespace grep
}  // namespace brisalma
