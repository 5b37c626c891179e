#include "driver/grep/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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
  }

  // Returns false when the run is over (-q and a selected line).
  bool Operand(const std::string& operand, bool show_names_default) {
    if (operand == "-") return SearchOpen(STDIN_FILENO, kStdinName, show_names_default);
    if (o_.recursive) {
      struct stat info;
      if (stat(operand.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Directory(operand, o_.names != Names::kNever);
    }
    return File(operand, show_names_default);
  }

  // -r without an operand: the working directory, names without "./".
  bool WorkingDirectory() { return Directory("", o_.names != Names::kNever); }

  bool error() const { return error_; }
  bool selected() const { return selected_; }
  const Totals& totals() const { return searcher_.totals(); }

 private:
  void Message(const std::string& name, int err) {
    error_ = true;
    if (o_.no_messages) return;
    out_.Flush();
    std::fprintf(stderr, "brisalma-grep: %s: %s\n", name.c_str(), std::strerror(err));
  }

  bool File(const std::string& name, bool show_name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      Message(name, errno);
      return true;
    }
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    if (known) {
      if (S_ISDIR(info.st_mode)) {
        close(fd);
        Message(name, EISDIR);
        return true;
      }
      if (prints_lines_ && stdout_is_file_ && S_ISREG(info.st_mode) && info.st_dev == stdout_dev_ &&
          info.st_ino == stdout_ino_) {
        close(fd);
        error_ = true;
        if (!o_.no_messages) {
          out_.Flush();
          std::fprintf(stderr, "brisalma-grep: %s: input file is also the output\n", name.c_str());
        }
        return true;
      }
    }
    const bool go_on = SearchOpen(fd, name, show_name, known ? &info : nullptr);
    close(fd);
    return go_on;
  }

  bool SearchOpen(int fd, const std::string& name, bool show_name,
                  const struct stat* opened = nullptr) {
    const bool names = o_.names == Names::kAlways || (o_.names == Names::kDefault && show_name);
    const FileResult r = searcher_.Search(fd, name, names, opened);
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
    if (dir == nullptr) {
      Message(path.empty() ? "." : path, errno);
      return true;
    }
    bool go_on = true;
    while (go_on) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) Message(path, errno);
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
          Message(child, errno);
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
  if (o.files.empty()) {
    if (o.recursive) {
      runner.WorkingDirectory();
    } else {
      runner.Operand("-", false);
    }
  } else {
    const bool several = o.files.size() > 1;
    for (const std::string& f : o.files)
      if (!runner.Operand(f, several)) break;
  }
  out.Flush();
  if (o.stats) PrintStats(runner.totals(), o.regime, Seconds() - start);
  if (o.quiet && runner.selected()) return 0;
  if (runner.error()) return 2;
  return runner.selected() ? 0 : 1;
}

}  // namespace grep
}  // namespace brisalma
