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
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/decode/format.h"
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

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// What -D names devices: character and block devices, FIFOs and sockets.
bool IsDevice(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}
bool IsDeviceType(unsigned char type) {
  return type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK;
}
unsigned char TypeOf(mode_t mode) {
  return S_ISDIR(mode)    ? DT_DIR
         : S_ISREG(mode)  ? DT_REG
         : S_ISLNK(mode)  ? DT_LNK
         : IsDevice(mode) ? DT_FIFO  // one of those -D names, all alike here
                          : DT_UNKNOWN;
}

// An operand walked as a directory goes by its name with the slashes that
// end it made one, as grep names what lies below it ("tree//" shows
// "tree/c.txt"); "//" stays as it is.
std::string WithOneTrailingSlash(std::string name) {
  if (name.size() > 2 && name.back() == '/')
    while (name.size() > 1 && name[name.size() - 2] == '/') name.pop_back();
  return name;
}

// The descriptors the run may hold at once, and what for: each use has its
// share of the soft limit of open files, after those open already and one
// spare (for a message catalogue, say), so that however deep the tree and
// however many large files a window holds, the members that open files at
// once still find descriptors free.  What the count of those open already
// missed can still make an open fail for want of one: the file is opened
// again at its turn to print (kDeferred).
struct Descriptors {
  int dirs = 0;     // directories: the walk's, and those whose files wait in a window
  int blocks = 0;   // large files a window keeps open until they are printed
  int openers = 1;  // members that open files at the same time, one each
};

// Directories the walk needs at the least: the one it reads, the one it
// opens next, and one on the way back up.  At the most: a window's files
// lie in far fewer on ordinary trees, and depth needs none more.
constexpr long kMinDirs = 3;
constexpr long kMaxDirs = 256;
// Large files of a window held open at the most: the block road searches
// them one after another, so those past it lose only a second open.
constexpr long kMaxBlocks = 256;
// Descriptors looked at to count those open at the start (inherited from
// the parent, say): past that many the limit leaves room enough that the
// count need not be exact.
constexpr int kCountedDescriptors = 64;

Descriptors Budget(int members) {
  long soft = long{1} << 20;
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < static_cast<rlim_t>(soft))
    soft = static_cast<long>(files.rlim_cur);
  long open_now = 0;
  for (int fd = 0; fd < std::min<long>(soft, kCountedDescriptors); ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++open_now;
  const long left = soft - open_now - 1;
  Descriptors d;
  d.dirs = static_cast<int>(std::clamp(left / 4, kMinDirs, kMaxDirs));
  d.blocks = static_cast<int>(std::clamp(left / 4, 0L, kMaxBlocks));
  d.openers = static_cast<int>(std::clamp(left - d.dirs - d.blocks, 1L, long{members}));
  return d;
}

// A directory the walk holds open: the one it reads, one it will come back
// to, or one whose files wait in a window to be opened relative to it
// (openat, so that no path is ever longer than one name, however deep the
// tree).  It is closed when the last of them lets it go; COUNT counts those
// open, for the walk's bound.
class OpenDir {
 public:
  // STREAM reads FD's entries; null for a directory whose entries were read
  // ahead before it was closed and opened again.
  OpenDir(int fd, DIR* stream, std::atomic<int>* count) : fd_(fd), stream_(stream), count_(count) {
    count_->fetch_add(1, std::memory_order_relaxed);
  }
  ~OpenDir() {
    if (stream_ != nullptr) {
      closedir(stream_);
    } else {
      close(fd_);
    }
    count_->fetch_sub(1, std::memory_order_release);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  int fd() const { return fd_; }
  DIR* stream() const { return stream_; }

 private:
  const int fd_;
  DIR* const stream_;
  std::atomic<int>* const count_;
};

// An entry of the walk, in walk order: a file to search, or a message that
// keeps its place among the files' output.
struct Entry {
  enum class Kind : uint8_t {
    kMessage,   // NAME and ERR, from the walk or an open that failed
    kStdin,     // the operand "-"
    kFile,      // not yet opened
    kDeferred,  // to be opened when printed: no descriptor was free for it
    kIsDir,     // a directory given without -r
    kIsOutput,  // the file that standard output writes to
    kHeld,      // searched whole: its output is in HELD
    kBlocks,    // open on FD, for the block road
    kSkipped,   // left out: after the line that ends a -q run, a link now, or printed
    kLoop,      // a directory that is its own ancestor (-R): a warning
  };
  Kind kind = Kind::kFile;
  bool names = false;  // lines and counts are prefixed with the name
  bool known = false;  // INFO holds the open descriptor's status
  int err = 0;
  int fd = -1;
  std::string name;
  // A file the walk met: its directory, kept open until the file is, and
  // where its own name starts in NAME.  Null for an operand, which is
  // opened by NAME as given.
  std::shared_ptr<OpenDir> parent;
  size_t leaf = 0;
  bool follow = false;  // met through a symbolic link that -R follows
  struct stat info;
  HeldResult held;
};

// The operands and the -r walk, one entry at a time, so that the walk can go
// on while the team searches the files it has already met.
//
// However deep the tree, the walk holds at most MAX_DIRS directories open,
// counting those whose files wait in a window: on the way down it reads the
// entries left in the highest of the levels it holds into memory and closes
// it; on the way back up it opens each level again from the one below
// (".."), or else from the nearest level still open (the operand, by name,
// at the worst) one name at a time, and goes on only in the directory it
// left: one of another device or inode, a link in its place, is not entered.
class Walk {
 public:
  enum class Step : uint8_t {
    kEntry,    // the next entry is in E
    kDone,     // the walk is over
    kBlocked,  // no directory may be opened now: the same step at the next call
  };

  Walk(const Options& o, int max_dirs) : o_(o), max_dirs_(max_dirs) {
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

  // The next entry into E.  MAY_WAIT: descriptors held elsewhere (by the
  // window being searched, or by entries of E's own window) will be given
  // back, so a directory that would pass the bound, or whose open meets the
  // limit, waits (kBlocked) rather than be reported; without it the walk
  // opens it all the same.
  Step Next(Entry* e, bool may_wait) {
    for (;;) {
      if (pending_root_) {
        const Opened r = Enter("", o_.names != Names::kNever, e, may_wait);
        if (r == Opened::kBlocked) return Step::kBlocked;
        pending_root_ = false;
        if (r == Opened::kMessage) return Step::kEntry;
        continue;
      }
      if (stack_.empty()) {
        if (next_operand_ == operands_.size()) return Step::kDone;
        const std::string& operand = operands_[next_operand_];
        if (operand == "-") {
          ++next_operand_;
          Set(e, Entry::Kind::kStdin, o_.label, ShowNames(several_));
          return Step::kEntry;
        }
        if (o_.recursive) {
          struct stat info;
          if (stat(operand.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (!WantsDirectory(o_, operand, true)) {
              ++next_operand_;
              continue;
            }
            const Opened r =
                Enter(WithOneTrailingSlash(operand), o_.names != Names::kNever, e, may_wait);
            if (r == Opened::kBlocked) return Step::kBlocked;
            ++next_operand_;
            if (r == Opened::kMessage) return Step::kEntry;
            continue;
          }
        }
        ++next_operand_;
        if (!WantsFile(o_, operand, true)) continue;
        Set(e, Entry::Kind::kFile, operand, ShowNames(several_));
        return Step::kEntry;
      }
      Level& top = stack_.back();
      // Back in a level closed on the way down: it is opened again when an
      // entry is left in it, and when the level above it is closed too (so
      // that that one opens from this one, in one step).
      if (top.dir == nullptr && !top.lost &&
          (!Exhausted(top) || (stack_.size() > 1 && stack_[stack_.size() - 2].dir == nullptr))) {
        const Opened r = Reopen(may_wait, e);
        if (r == Opened::kBlocked) return Step::kBlocked;
        if (r == Opened::kMessage) return Step::kEntry;
        continue;
      }
      const char* leaf = nullptr;
      unsigned char met_type = DT_UNKNOWN;
      if (held_) {
        leaf = held_name_.c_str();
        met_type = held_type_;
      } else if (!NextItem(top, &leaf, &met_type)) {
        const int err = top.err;
        std::string path = std::move(top.path);
        std::shared_ptr<OpenDir> below = std::move(top.dir);
        if (!open_.empty() && open_.back() == stack_.size() - 1) open_.pop_back();
        stack_.pop_back();
        below_.reset();
        if (!stack_.empty() && stack_.back().dir == nullptr) below_ = std::move(below);
        if (err != 0) {
          Set(e, Entry::Kind::kMessage, Shown(path), false);
          e->err = err;
          return Step::kEntry;
        }
        continue;
      }
      held_ = false;
      const int at = top.dir->fd();
      std::string child = top.path;
      if (!child.empty() && child.back() != '/') child += '/';
      child += leaf;
      const size_t leaf_at = child.size() - std::strlen(leaf);
      const bool show = top.show_names;
      unsigned char type = met_type;
      bool followed = false;
      if (type == DT_LNK && o_.follow_links) {
        // -R: what the link names, a file or a directory, is walked.
        struct stat info;
        if (fstatat(at, leaf, &info, 0) != 0) {
          Set(e, Entry::Kind::kMessage, child, false);
          e->err = errno;
          return Step::kEntry;
        }
        type = TypeOf(info.st_mode);
        followed = true;
      }
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (fstatat(at, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          Set(e, Entry::Kind::kMessage, child, false);
          e->err = errno;
          return Step::kEntry;
        }
        type = TypeOf(info.st_mode);
      }
      // Symbolic links, devices, FIFOs and sockets met in the walk are left
      // out; the devices, FIFOs and sockets are read under an explicit -D read.
      if (type == DT_DIR) {
        if (!WantsDirectory(o_, leaf, false)) continue;
        const Opened r = EnterChild(child, leaf_at, followed, show, e, may_wait);
        if (r == Opened::kBlocked) {
          // The entry is taken again at the next call; LEAF may point into
          // HELD_NAME_ already.
          if (leaf != held_name_.c_str()) held_name_ = leaf;
          held_type_ = met_type;
          held_ = true;
          return Step::kBlocked;
        }
        if (r == Opened::kMessage) return Step::kEntry;
      } else if ((type == DT_REG || (IsDeviceType(type) && o_.devices == Devices::kRead)) &&
                 WantsFile(o_, leaf, false)) {
        std::shared_ptr<OpenDir> parent = top.dir;
        Set(e, Entry::Kind::kFile, child, show);
        e->parent = std::move(parent);
        e->leaf = leaf_at;
        e->follow = followed;
        return Step::kEntry;
      }
    }
  }

  // Closes every directory the walk holds that no entry waits on, but the
  // one it reads (the entries left in each are read into memory first);
  // false when there was none.
  bool Shed() {
    bool any = false;
    while (ShedOne()) any = true;
    return any;
  }

 private:
  enum class Opened : uint8_t {
    kPushed,   // the walk is in it now
    kMessage,  // E holds why not
    kLeftOut,  // a link now: left out as links are
    kBlocked,  // not now: see Next
  };

  struct Item {
    std::string name;
    unsigned char type;
  };

  struct Level {
    std::shared_ptr<OpenDir> dir;  // null while closed
    // Once read ahead, its entries are those of AHEAD from NEXT on.
    bool read_ahead = false;
    std::vector<Item> ahead;
    size_t next = 0;
    int err = 0;          // a read error, told when its entries run out
    bool lost = false;    // could not be opened again: the rest of it is left out
    std::string path;     // "" for the working directory
    size_t leaf = 0;      // where its own name starts in PATH (0 for an operand)
    bool follow = false;  // reached through a symbolic link (-R)
    bool show_names = false;
    bool known = false;  // DEV and INO are its identity, for -R's loops and for opening it again
    dev_t dev = 0;
    ino_t ino = 0;
  };

  bool ShowNames(bool show_name) const {
    return o_.names == Names::kAlways || (o_.names == Names::kDefault && show_name);
  }

  static std::string Shown(const std::string& path) { return path.empty() ? "." : path; }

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

  static bool Exhausted(const Level& l) { return l.read_ahead && l.next == l.ahead.size(); }

  static bool Same(int fd, const Level& l) {
    struct stat info;
    return l.known && fstat(fd, &info) == 0 && info.st_dev == l.dev && info.st_ino == l.ino;
  }

  // The next entry of L into LEAF and TYPE (its d_type); false at its end.
  static bool NextItem(Level& l, const char** leaf, unsigned char* type) {
    if (l.read_ahead) {
      if (l.next == l.ahead.size()) return false;
      const Item& item = l.ahead[l.next++];
      *leaf = item.name.c_str();
      *type = item.type;
      return true;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(l.dir->stream());
      if (entry == nullptr) {
        l.err = errno;
        l.read_ahead = true;  // the end stays the end
        return false;
      }
      if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
      *leaf = entry->d_name;
      *type = entry->d_type;
      return true;
    }
  }

  // Reads the entries left in L into memory, so that it can be closed.
  static void ReadAhead(Level& l) {
    if (l.read_ahead) return;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(l.dir->stream());
      if (entry == nullptr) {
        l.err = errno;
        break;
      }
      if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
      l.ahead.push_back(Item{entry->d_name, entry->d_type});
    }
    l.read_ahead = true;
    l.next = 0;
  }

  // Closes the highest level the walk holds open that no entry waits on,
  // but the one it reads; false when there is none.
  bool ShedOne() {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      const size_t k = *it;
      if (k + 1 == stack_.size()) break;
      Level& l = stack_[k];
      // Members only let go of a directory: one held by the walk alone
      // stays so, and closing one that entries still hold frees nothing.
      if (l.dir.use_count() != 1) continue;
      ReadAhead(l);
      l.dir.reset();
      open_.erase(it);
      return true;
    }
    return false;
  }

  // Whether N more directories may be opened now, after closing what the
  // walk can; always, without MAY_WAIT.
  bool Room(int n, bool may_wait) {
    while (open_dirs_.load(std::memory_order_acquire) + n > max_dirs_ && ShedOne()) {
    }
    return !may_wait || open_dirs_.load(std::memory_order_acquire) + n <= max_dirs_;
  }

  // OPEN(), and once more after closing what the walk can when the process
  // has no descriptor left; errno is OPEN's.
  template <typename OpenCall>
  int OpenShedding(OpenCall open_call) {
    int fd = open_call();
    if (fd < 0 && OutOfDescriptors(errno)) {
      const int err = errno;
      if (Shed()) return open_call();
      errno = err;
    }
    return fd;
  }

  // Opens the directory PATH, an operand (followed even when it is a
  // symbolic link), and walks into it.
  Opened Enter(const std::string& path, bool show_names, Entry* e, bool may_wait) {
    if (!Room(1, may_wait)) return Opened::kBlocked;
    const char* name = path.empty() ? "." : path.c_str();
    const int fd = OpenShedding([&] { return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0 && OutOfDescriptors(errno) && may_wait) return Opened::kBlocked;
    return Push(fd, path, 0, false, show_names, e);
  }

  // The same for the directory the walk met at PATH, its own name from
  // LEAF on, in the level it reads: never followed if it has become a
  // symbolic link.
  Opened EnterChild(const std::string& path, size_t leaf, bool follow, bool show_names, Entry* e,
                    bool may_wait) {
    if (!Room(1, may_wait)) return Opened::kBlocked;
    const int at = stack_.back().dir->fd();
    const int fd = OpenShedding([&] {
      return openat(at, path.c_str() + leaf,
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    });
    if (fd < 0 && errno == ELOOP) return Opened::kLeftOut;
    if (fd < 0 && OutOfDescriptors(errno) && may_wait) return Opened::kBlocked;
    return Push(fd, path, leaf, follow, show_names, e);
  }

  Opened Push(int fd, const std::string& path, size_t leaf, bool follow, bool show_names,
              Entry* e) {
    DIR* stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (stream == nullptr) {
      const int err = errno;
      if (fd >= 0) close(fd);
      Set(e, Entry::Kind::kMessage, Shown(path), false);
      e->err = err;
      return Opened::kMessage;
    }
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    if (known) {
      // A directory that is one of those it lies in, reached through a
      // link: walking it would never end.
      for (const Level& l : stack_) {
        if (l.known && l.dev == info.st_dev && l.ino == info.st_ino) {
          closedir(stream);
          Set(e, Entry::Kind::kLoop, Shown(path), false);
          return Opened::kMessage;
        }
      }
    }
    Level level;
    level.dir = std::make_shared<OpenDir>(fd, stream, &open_dirs_);
    level.path = path;
    level.leaf = leaf;
    level.follow = follow;
    level.show_names = show_names;
    level.known = known;
    level.dev = known ? info.st_dev : dev_t{0};
    level.ino = known ? info.st_ino : ino_t{0};
    stack_.push_back(std::move(level));
    open_.push_back(stack_.size() - 1);
    return Opened::kPushed;
  }

  // Opens the level the walk is back in (the last of the stack) again.
  // When that fails, the rest of it is left out: quietly where a link has
  // taken its place, with a message otherwise ("No such file or directory"
  // where another directory has).
  Opened Reopen(bool may_wait, Entry* e) {
    if (!Room(2, may_wait)) return Opened::kBlocked;
    Level& l = stack_.back();
    int fd = -1;
    if (below_ != nullptr) {
      const int from = below_->fd();
      fd = OpenShedding([&] { return openat(from, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
      if (fd < 0 && OutOfDescriptors(errno) && may_wait) return Opened::kBlocked;
      // Not the parent it was: the level below was moved, or reached
      // through a link.
      if (fd >= 0 && !Same(fd, l)) {
        close(fd);
        fd = -1;
      }
      below_.reset();
    }
    int err = 0;
    if (fd < 0) fd = OpenDown(stack_.size() - 1, &err);
    if (fd < 0 && OutOfDescriptors(err) && may_wait) return Opened::kBlocked;
    if (fd < 0) {
      l.lost = true;
      l.ahead.clear();
      l.next = 0;
      l.err = 0;
      if (err == ELOOP) return Opened::kLeftOut;
      Set(e, Entry::Kind::kMessage, Shown(l.path), false);
      e->err = err;
      return Opened::kMessage;
    }
    l.dir = std::make_shared<OpenDir>(fd, nullptr, &open_dirs_);
    open_.push_back(stack_.size() - 1);
    return Opened::kPushed;
  }

  // Opens level I from the nearest level above it still open (or from its
  // operand's name), one name at a time, each checked to be the directory
  // the walk saw there; -1 and ERR when one is not.
  int OpenDown(size_t i, int* err) {
    size_t from = i;
    while (from > 0 && stack_[from - 1].dir == nullptr) --from;
    int at = -1;
    bool own = false;
    if (from == 0) {
      const Level& root = stack_[0];
      at = open(Shown(root.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (at < 0 || !Same(at, root)) {
        *err = at < 0 ? errno : ENOENT;
        if (at >= 0) close(at);
        return -1;
      }
      own = true;
      from = 1;
    } else {
      at = stack_[from - 1].dir->fd();
    }
    for (size_t m = from; m <= i; ++m) {
      const Level& l = stack_[m];
      const int fd = openat(at, l.path.c_str() + l.leaf,
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (l.follow ? 0 : O_NOFOLLOW));
      const int open_err = errno;
      if (own) close(at);
      if (fd < 0 || !Same(fd, l)) {
        *err = fd < 0 ? open_err : ENOENT;
        if (fd >= 0) close(fd);
        return -1;
      }
      at = fd;
      own = true;
    }
    return at;
  }

  const Options& o_;
  const int max_dirs_;
  // Directories open, the walk's and those entries hold (members close
  // some while the walk runs); declared before all that holds them.
  std::atomic<int> open_dirs_{0};
  std::vector<std::string> operands_;
  size_t next_operand_ = 0;
  bool several_ = false;
  bool pending_root_ = false;
  std::vector<Level> stack_;
  std::deque<size_t> open_;  // the levels open, from the highest down
  // The level just left, while the one it lies in is closed: that one
  // opens again from it.
  std::shared_ptr<OpenDir> below_;
  // An entry met but not yet walked into (kBlocked).
  bool held_ = false;
  std::string held_name_;
  unsigned char held_type_ = DT_UNKNOWN;
};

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
      searcher_.team().Run(Member, this);
      if (!Print(searching_)) return;
      Fill(filling_, false);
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
        const bool go_on = SearchOpen(e.fd, e.name, e.names, e.known ? &e.info : nullptr);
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
    if (!e.known || !S_ISREG(e.info.st_mode) || e.info.st_size <= 0 ||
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
  }

  void Release(Entry& e) {
    close(e.fd);
    e.fd = -1;
    e.kind = Entry::Kind::kSkipped;
    blocks_held_.fetch_sub(1, std::memory_order_relaxed);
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
  out.Flush();
  if (o.stats) PrintStats(runner.totals(), o.regime, Seconds() - start);
  if (o.quiet && runner.selected()) return 0;
  if (runner.error()) return 2;
  return runner.selected() ? 0 : 1;
}

}  // namespace grep
}  // namespace brisalma
