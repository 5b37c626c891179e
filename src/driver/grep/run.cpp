#include "driver/grep/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/search.h"

namespace brisalma {
namespace grep {
namespace {

constexpr char kStdinName[] = "(standard input)";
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

// An entry of the walk, in walk order: a file to search, or a message that
// keeps its place among the files' output.
struct Entry {
  enum class Kind : uint8_t {
    kMessage,   // NAME and ERR, from the walk or an open that failed
    kFile,      // not yet opened
    kIsDir,     // a directory given without -r
    kIsOutput,  // the file that standard output writes to
    kHeld,      // searched whole: its output is in HELD
    kBlocks,    // open on FD, for the block road
    kSkipped,   // after the line that ends a -q run
  };
  Kind kind = Kind::kFile;
  bool names = false;  // lines and counts are prefixed with the name
  bool known = false;  // INFO holds the open descriptor's status
  int err = 0;
  int fd = -1;
  std::string name;
  struct stat info;
  HeldResult held;
};

class Runner {
 public:
  Runner(const Options& o, Stdout& out) : o_(o), out_(out), searcher_(o, out) {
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
    window_.resize(kFilesPerMember * static_cast<size_t>(members));
    buffers_.resize(static_cast<size_t>(members));
  }
  ~Runner() {
    for (unsigned char* b : buffers_) std::free(b);
  }

  // Returns false when the run is over (-q and a selected line).
  bool Operand(const std::string& operand, bool show_names_default) {
    if (operand == "-") {
      if (!Drain()) return false;
      return SearchOpen(STDIN_FILENO, kStdinName, ShowNames(show_names_default));
    }
    if (o_.recursive) {
      struct stat info;
      if (stat(operand.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Directory(operand, o_.names != Names::kNever);
    }
    return File(operand, show_names_default);
  }

  // -r without an operand: the working directory, names without "./".
  bool WorkingDirectory() { return Directory("", o_.names != Names::kNever); }

  // Searches what the walk has left in the window; false as Operand.
  bool Drain() {
    if (used_ == 0) return true;
    claimed_.store(0, std::memory_order_relaxed);
    first_found_.store(SIZE_MAX, std::memory_order_relaxed);
    searcher_.team().Run(Member, this);
    bool go_on = true;
    for (size_t k = 0; k < used_; ++k) {
      Entry& e = window_[k];
      if (!go_on) {
        if (e.fd >= 0) close(e.fd);
        e.fd = -1;
        continue;
      }
      switch (e.kind) {
        case Entry::Kind::kMessage:
          Message(e.name, e.err);
          break;
        case Entry::Kind::kIsDir:
          Message(e.name, EISDIR);
          break;
        case Entry::Kind::kIsOutput:
          error_ = true;
          if (!o_.no_messages) {
            out_.Flush();
            std::fprintf(stderr, "brisalma-grep: %s: input file is also the output\n",
                         e.name.c_str());
          }
          break;
        case Entry::Kind::kHeld: {
          out_.Write(e.held.out);
          searcher_.Count(e.held);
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
    used_ = 0;
    return go_on;
  }

  bool error() const { return error_; }
  bool selected() const { return selected_; }
  const Totals& totals() const { return searcher_.totals(); }

 private:
  bool ShowNames(bool show_name) const {
    return o_.names == Names::kAlways || (o_.names == Names::kDefault && show_name);
  }

  void Message(const std::string& name, int err) {
    error_ = true;
    if (o_.no_messages) return;
    out_.Flush();
    std::fprintf(stderr, "brisalma-grep: %s: %s\n", name.c_str(), std::strerror(err));
  }

  // Appends an entry to the window, emptied first when it is full.
  Entry* Add(Entry::Kind kind, const std::string& name, bool* go_on) {
    *go_on = true;
    if (used_ == window_.size()) *go_on = Drain();
    if (!*go_on) return nullptr;
    Entry& e = window_[used_++];
    e.kind = kind;
    e.name = name;
    e.err = 0;
    e.fd = -1;
    e.known = false;
    return &e;
  }

  // The walk's message, in its place.
  bool Later(const std::string& name, int err) {
    bool go_on;
    Entry* e = Add(Entry::Kind::kMessage, name, &go_on);
    if (e != nullptr) e->err = err;
    return go_on;
  }

  bool File(const std::string& name, bool show_name) {
    bool go_on;
    Entry* e = Add(Entry::Kind::kFile, name, &go_on);
    if (e != nullptr) e->names = ShowNames(show_name);
    return go_on;
  }

  static void Member(void* context, int member) {
    Runner& r = *static_cast<Runner*>(context);
    for (;;) {
      const size_t k = r.claimed_.fetch_add(1, std::memory_order_relaxed);
      if (k >= r.used_) return;
      Entry& e = r.window_[k];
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
        while (k < seen && !r.first_found_.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
      }
    }
  }

  // Opens E and, when it is a small regular file, reads and searches it
  // whole in MEMBER's buffer.
  void Open(Entry& e, int member) {
    const int fd = open(e.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      e.kind = Entry::Kind::kMessage;
      e.err = errno;
      return;
    }
    e.known = fstat(fd, &e.info) == 0;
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
        AppendName(line, name, o_.color);
        line += '\n';
        out_.Write(line);
      }
    } else if (o_.count) {
      std::string line;
      if (names) {
        AppendName(line, name, o_.color);
        AppendSeparator(line, o_.color);
      }
      line += std::to_string(r.selected);
      line += '\n';
      out_.Write(line);
    }
    return true;
  }

  // PATH is a directory given on the command line (followed even when it is
  // a symbolic link) or met in the walk; "" is the working directory.
  bool Directory(const std::string& path, bool show_names) {
    DIR* dir = opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return Later(path.empty() ? "." : path, errno);
    bool go_on = true;
    while (go_on) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) go_on = Later(path, errno);
        break;
      }
      const char* leaf = entry->d_name;
      if (!std::strcmp(leaf, ".") || !std::strcmp(leaf, "..")) continue;
      std::string child = path;
      if (!child.empty() && child.back() != '/') child += '/';
      child += leaf;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (lstat(child.c_str(), &info) != 0) {
          go_on = Later(child, errno);
          continue;
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      // Symbolic links, devices, FIFOs and sockets met in the walk are left out.
      if (type == DT_DIR) {
        go_on = Directory(child, show_names);
      } else if (type == DT_REG) {
        go_on = File(child, show_names);
      }
    }
    closedir(dir);
    return go_on;
  }

  const Options& o_;
  Stdout& out_;
  Searcher searcher_;
  bool error_ = false;
  bool selected_ = false;
  bool prints_lines_ = false;
  bool stdout_is_file_ = false;
  dev_t stdout_dev_ = 0;
  ino_t stdout_ino_ = 0;
  // The walk's window: entries 0 .. used_, claimed by the members in order.
  std::vector<Entry> window_;
  size_t used_ = 0;
  std::atomic<size_t> claimed_{0};
  std::atomic<size_t> first_found_{SIZE_MAX};  // -q: least entry with a selected line
  std::vector<unsigned char*> buffers_;        // one per member, kSmallFile bytes
};

void PrintStats(const Totals& t, Regime regime, double seconds) {
  const double mb = static_cast<double>(t.bytes) / 1e6;
  std::fprintf(stderr, "brisalma-grep: %llu file(s), %llu bytes, %llu line(s) selected",
               static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.bytes),
               static_cast<unsigned long long>(t.selected));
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
  std::set_new_handler(MemoryExhausted);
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
  Stdout out(kStdoutBuffer, o.line_buffered || isatty(STDOUT_FILENO) == 1);
  Runner runner(o, out);
  bool go_on = true;
  if (o.files.empty()) {
    go_on = o.recursive ? runner.WorkingDirectory() : runner.Operand("-", false);
  } else {
    const bool several = o.files.size() > 1;
    for (const std::string& f : o.files)
      if (!(go_on = runner.Operand(f, several))) break;
  }
  if (go_on) runner.Drain();
  out.Flush();
  if (o.stats) PrintStats(runner.totals(), o.regime, Seconds() - start);
  if (o.quiet && runner.selected()) return 0;
  if (runner.error()) return 2;
  return runner.selected() ? 0 : 1;
}

}  // namespace grep
}  // namespace brisalma
