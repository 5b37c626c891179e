#include "driver/grep/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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

#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/search.h"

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

// An open directory of the walk.  Its entries are opened relative to it
// (openat), so no path is ever longer than one name, however deep the tree;
// it stays open until the last of them has been opened.
struct OpenDir {
  explicit OpenDir(DIR* d) : dir(d) {}
  ~OpenDir() { closedir(dir); }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  int fd() const { return dirfd(dir); }
  DIR* const dir;
};

// An entry of the walk, in walk order: a file to search, or a message that
// keeps its place among the files' output.
struct Entry {
  enum class Kind : uint8_t {
    kMessage,   // NAME and ERR, from the walk or an open that failed
    kStdin,     // the operand "-"
    kFile,      // not yet opened
    kIsDir,     // a directory given without -r
    kIsOutput,  // the file that standard output writes to
    kHeld,      // searched whole: its output is in HELD
    kBlocks,    // open on FD, for the block road
    kSkipped,   // after the line that ends a -q run
    kLoop,      // a directory that is its own ancestor (-R): a warning
  };
  Kind kind = Kind::kFile;
  bool names = false;  // lines and counts are prefixed with the name
  bool known = false;  // INFO holds the open descriptor's status
  int err = 0;
  int fd = -1;
  std::string name;
  // A file the walk met: its directory, and where its own name starts in
  // NAME.  Null for an operand, which is opened by NAME as given.
  std::shared_ptr<OpenDir> parent;
  size_t leaf = 0;
  bool follow = false;  // met through a symbolic link that -R follows
  struct stat info;
  HeldResult held;
};

// The operands and the -r walk, one entry at a time, so that the walk can go
// on while the team searches the files it has already met.
class Walk {
 public:
  explicit Walk(const Options& o) : o_(o) {
    if (o_.files.empty()) {
      if (o_.recursive) {
        pending_root_ = true;  // the working directory, names without "./"
      } else {
        operands_ = {"-"};
      }
    } else {
      operands_ = o_.files;
    }
    several_ = operands_.size() > 1;
  }
  ~Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The next entry into E; false when the walk is over.
  bool Next(Entry* e) {
    for (;;) {
      if (pending_root_) {
        pending_root_ = false;
        if (Enter("", o_.names != Names::kNever, e)) return true;
        continue;
      }
      if (stack_.empty()) {
        if (next_operand_ == operands_.size()) return false;
        const std::string& operand = operands_[next_operand_++];
        if (operand == "-") {
          Set(e, Entry::Kind::kStdin, o_.label, ShowNames(several_));
          return true;
        }
        if (o_.recursive) {
          struct stat info;
          if (stat(operand.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (!WantsDirectory(o_, operand, true)) continue;
            if (Enter(operand, o_.names != Names::kNever, e)) return true;
            continue;
          }
        }
        if (!WantsFile(o_, operand, true)) continue;
        Set(e, Entry::Kind::kFile, operand, ShowNames(several_));
        return true;
      }
      Level& top = stack_.back();
      errno = 0;
      const dirent* entry = readdir(top.dir->dir);
      if (entry == nullptr) {
        const int err = errno;
        const std::string path = top.path;
        stack_.pop_back();
        if (err != 0) {
          Set(e, Entry::Kind::kMessage, path, false);
          e->err = err;
          return true;
        }
        continue;
      }
      const char* leaf = entry->d_name;
      if (!std::strcmp(leaf, ".") || !std::strcmp(leaf, "..")) continue;
      std::string child = top.path;
      if (!child.empty() && child.back() != '/') child += '/';
      child += leaf;
      const bool show = top.show_names;
      unsigned char type = entry->d_type;
      bool followed = false;
      if (type == DT_LNK && o_.follow_links) {
        // -R: what the link names, a file or a directory, is walked.
        struct stat info;
        if (fstatat(top.dir->fd(), leaf, &info, 0) != 0) {
          Set(e, Entry::Kind::kMessage, child, false);
          e->err = errno;
          return true;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        followed = true;
        if (type == DT_UNKNOWN) continue;
      }
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (fstatat(top.dir->fd(), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          Set(e, Entry::Kind::kMessage, child, false);
          e->err = errno;
          return true;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      // Symbolic links, devices, FIFOs and sockets met in the walk are left out.
      if (type == DT_DIR) {
        if (!WantsDirectory(o_, leaf, false)) continue;
        if (EnterChild(top.dir, child, child.size() - std::strlen(leaf), followed, show, e))
          return true;
      } else if (type == DT_REG && WantsFile(o_, leaf, false)) {
        std::shared_ptr<OpenDir> parent = top.dir;
        Set(e, Entry::Kind::kFile, child, show);
        e->parent = std::move(parent);
        e->leaf = child.size() - std::strlen(leaf);
        e->follow = followed;
        return true;
      }
    }
  }

 private:
  struct Level {
    std::shared_ptr<OpenDir> dir;
    std::string path;  // "" for the working directory
    bool show_names;
    dev_t dev;  // the directory's identity, for -R's loops
    ino_t ino;
  };

  bool ShowNames(bool show_name) const {
    return o_.names == Names::kAlways || (o_.names == Names::kDefault && show_name);
  }

  static void Set(Entry* e, Entry::Kind kind, const std::string& name, bool names) {
    e->kind = kind;
    e->name = name;
    e->names = names;
    e->err = 0;
    e->fd = -1;
    e->known = false;
    e->parent.reset();
    e->leaf = 0;
    e->follow = false;
  }

  // Opens the directory PATH, an operand (followed even when it is a
  // symbolic link), and walks into it; true when that failed and E holds
  // the message.
  bool Enter(const std::string& path, bool show_names, Entry* e) {
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Push(fd, path.empty() ? "." : path, path, show_names, e);
  }

  // The same for the directory the walk met at PATH, its own name from
  // LEAF on, in PARENT: never followed if it has become a symbolic link.
  bool EnterChild(const std::shared_ptr<OpenDir>& parent, const std::string& path, size_t leaf,
                  bool follow, bool show_names, Entry* e) {
    const int fd = openat(parent->fd(), path.c_str() + leaf,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0 && errno == ELOOP) return false;  // a link now: left out as links are
    return Push(fd, path, path, show_names, e);
  }

  bool Push(int fd, const std::string& shown, const std::string& path, bool show_names, Entry* e) {
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      const int err = errno;
      if (fd >= 0) close(fd);
      Set(e, Entry::Kind::kMessage, shown, false);
      e->err = err;
      return true;
    }
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    if (known) {
      // A directory that is one of those it lies in, reached through a
      // link: walking it would never end.
      for (const Level& l : stack_) {
        if (l.dev == info.st_dev && l.ino == info.st_ino) {
          closedir(dir);
          Set(e, Entry::Kind::kLoop, shown, false);
          return true;
        }
      }
    }
    stack_.push_back(Level{std::make_shared<OpenDir>(dir), path, show_names,
                           known ? info.st_dev : dev_t{0}, known ? info.st_ino : ino_t{0}});
    return false;
  }

  const Options& o_;
  std::vector<std::string> operands_;
  size_t next_operand_ = 0;
  bool several_ = false;
  bool pending_root_ = false;
  std::vector<Level> stack_;
};

class Runner {
 public:
  Runner(const Options& o, Stdout& out) : o_(o), out_(out), searcher_(o, out), walk_(o) {
    struct stat info;
    // Lines printed into a file that is also searched would be found again,
    // and again: such an input is refused, when lines are what is printed.
    prints_lines_ = !o_.quiet && !o_.count && o_.listing == Listing::kNone && o_.max_count > 1;
    if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
      stdout_is_file_ = true;
      stdout_dev_ = info.st_dev;
      stdout_ino_ = info.st_ino;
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
  // then it prints the window in walk order.
  void Run() {
    Fill(&windows_[0]);
    for (int current = 0; windows_[current].used > 0; current ^= 1) {
      searching_ = &windows_[current];
      filling_ = &windows_[current ^ 1];
      claimed_.store(0, std::memory_order_relaxed);
      first_found_.store(SIZE_MAX, std::memory_order_relaxed);
      searcher_.team().Run(Member, this);
      if (!Print(searching_)) return;
    }
  }

  bool error() const { return error_; }
  bool selected() const { return selected_; }
  const Totals& totals() const { return searcher_.totals(); }

 private:
  struct Window {
    std::vector<Entry> entries;
    size_t used = 0;
  };

  void Fill(Window* w) {
    w->used = 0;
    while (!walk_done_ && w->used < w->entries.size()) {
      if (walk_.Next(&w->entries[w->used])) {
        ++w->used;
      } else {
        walk_done_ = true;
      }
    }
  }

  // Prints the window's entries in order; false when the run is over (-q
  // and a selected line).
  bool Print(Window* w) {
    bool go_on = true;
    for (size_t k = 0; k < w->used; ++k) {
      Entry& e = w->entries[k];
      if (!go_on) {
        if (e.fd >= 0) close(e.fd);
        e.fd = -1;
        continue;
      }
      switch (e.kind) {
        case Entry::Kind::kMessage:
          Message(e.name, e.err);
          break;
        case Entry::Kind::kStdin:
          go_on = SearchOpen(STDIN_FILENO, o_.label, e.names);
          break;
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
          go_on = Report(FileResult{}, e.name, e.names);
          break;
        case Entry::Kind::kIsOutput:
          error_ = true;
          if (!o_.no_messages) {
            out_.Flush();
            Warn("%s: input file is also the output\n", e.name.c_str());
          }
          break;
        case Entry::Kind::kHeld: {
          searcher_.PrintHeld(e.held, e.name);
          if (e.held.out.capacity() > kKeptRoom) std::string().swap(e.held.out);
          FileResult r;
          r.selected = e.held.selected;
          go_on = Report(r, e.name, e.names);
          break;
        }
        case Entry::Kind::kBlocks:
          go_on = SearchOpen(e.fd, e.name, e.names, e.known ? &e.info : nullptr);
          close(e.fd);
          e.fd = -1;
          break;
        case Entry::Kind::kFile:
        case Entry::Kind::kSkipped:
          break;
      }
    }
    w->used = 0;
    return go_on;
  }

  void Message(const std::string& name, int err) {
    error_ = true;
    if (o_.no_messages) return;
    out_.Flush();
    Warn("%s: %s\n", name.c_str(), std::strerror(err));
  }

  static void Member(void* context, int member) {
    Runner& r = *static_cast<Runner*>(context);
    if (member == 0) r.Fill(r.filling_);
    Window& w = *r.searching_;
    for (;;) {
      const size_t k = r.claimed_.fetch_add(1, std::memory_order_relaxed);
      if (k >= w.used) return;
      Entry& e = w.entries[k];
      if (e.kind != Entry::Kind::kFile) continue;
      // -q: nothing after the first file known to hold a selected line
      // will be looked at.
      if (k > r.first_found_.load(std::memory_order_relaxed)) {
        e.kind = Entry::Kind::kSkipped;
        continue;
      }
      r.Open(e, member);
      if (r.o_.quiet && e.kind == Entry::Kind::kHeld && e.held.selected > 0) {
        size_t seen = r.first_found_.load(std::memory_order_relaxed);
        while (k < seen &&
               !r.first_found_.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
      }
    }
  }

  // Opens E and, when it is a small regular file, reads and searches it
  // whole in MEMBER's buffer.
  void Open(Entry& e, int member) {
    // A file the walk met is opened without waiting, relative to its
    // directory: if it has become a FIFO since the walk saw it, the open
    // does not wait for a writer, and what the descriptor is, is known
    // before the first read.  An operand is opened as named, and a FIFO
    // among them waits for its writer as any reader of it would.
    const bool met = e.parent != nullptr;
    const int fd =
        met ? openat(e.parent->fd(), e.name.c_str() + e.leaf,
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (e.follow ? 0 : O_NOFOLLOW))
            : open(e.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    e.parent.reset();
    if (fd < 0 && met && errno == ELOOP) {
      e.kind = Entry::Kind::kSkipped;  // a link now: left out as links are
      return;
    }
    if (fd < 0) {
      e.kind = Entry::Kind::kMessage;
      e.err = errno;
      return;
    }
    e.known = fstat(fd, &e.info) == 0;
    if (met && (!e.known || !S_ISREG(e.info.st_mode))) {
      // No longer the regular file the walk saw (a FIFO, a device): left
      // out, as the walk leaves those out.
      close(fd);
      e.kind = Entry::Kind::kSkipped;
      return;
    }
    if (met && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      e.kind = Entry::Kind::kMessage;
      e.err = errno;
      close(fd);
      return;
    }
    if (e.known) {
      if (S_ISDIR(e.info.st_mode)) {
        close(fd);
        e.kind = Entry::Kind::kIsDir;
        return;
      }
      if (prints_lines_ && stdout_is_file_ && S_ISREG(e.info.st_mode) &&
          e.info.st_dev == stdout_dev_ && e.info.st_ino == stdout_ino_) {
        close(fd);
        e.kind = Entry::Kind::kIsOutput;
        return;
      }
    }
    e.fd = fd;
    e.kind = Entry::Kind::kBlocks;
    // A size of 0 proves nothing (files of /proc): the block road reads to
    // the end.
    if (!e.known || !S_ISREG(e.info.st_mode) || e.info.st_size <= 0 ||
        static_cast<uint64_t>(e.info.st_size) > kSmallFile || o_.max_count == 0)
      return;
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
      if (n < 0) return;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (!searcher_.SearchWhole(buf, got, e.name, e.names, &e.held)) return;
    close(fd);
    e.fd = -1;
    e.kind = Entry::Kind::kHeld;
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
  Walk walk_;
  bool walk_done_ = false;
  bool error_ = false;
  bool selected_ = false;
  bool prints_lines_ = false;
  bool stdout_is_file_ = false;
  dev_t stdout_dev_ = 0;
  ino_t stdout_ino_ = 0;
  // Two windows of the walk: one searched by the team, claimed in order,
  // while member 0 fills the other.
  Window windows_[2];
  Window* searching_ = nullptr;
  Window* filling_ = nullptr;
  std::atomic<size_t> claimed_{0};
  std::atomic<size_t> first_found_{SIZE_MAX};  // -q: least entry with a selected line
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
  // Each directory on the way down a tree stays open while the walk is in
  // it: as many as the hard limit allows, for trees thousands deep.
  rlimit files;
  if (o.recursive && getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  Stdout out(kStdoutBuffer, o.line_buffered || isatty(STDOUT_FILENO) == 1);
  Runner runner(o, out);
  runner.Run();
  out.Flush();
  if (o.stats) PrintStats(runner.totals(), o.regime, Seconds() - start);
  if (o.quiet && runner.selected()) return 0;
  if (runner.error()) return 2;
  return runner.selected() ? 0 : 1;
}

}  // namespace grep
}  // namespace brisalma
