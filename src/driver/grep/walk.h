// The operands and the -r walk of brisalma-grep: the entries to search, in
// walk order, with the directories it holds open kept within a budget of
// descriptors, however deep the tree.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/grep/held.h"
#include "driver/grep/options.h"

namespace brisalma {
namespace grep {

// An open that failed for want of a descriptor.
bool OutOfDescriptors(int err);

// What -D names devices: character and block devices, FIFOs and sockets.
bool IsDevice(mode_t mode);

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

// The share of each use, for a run whose team has MEMBERS members.
Descriptors Budget(int members);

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

  Walk(const Options& o, int max_dirs);
  ~Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The next entry into E.  MAY_WAIT: descriptors held elsewhere (by the
  // window being searched, or by entries of E's own window) will be given
  // back, so a directory that would pass the bound, or whose open meets the
  // limit, waits (kBlocked) rather than be reported; without it the walk
  // opens it all the same.
  Step Next(Entry* e, bool may_wait);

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

  static void Set(Entry* e, Entry::Kind kind, const std::string& name, bool names);

  static bool Exhausted(const Level& l) { return l.read_ahead && l.next == l.ahead.size(); }

  static bool Same(int fd, const Level& l) {
    struct stat info;
    return l.known && fstat(fd, &info) == 0 && info.st_dev == l.dev && info.st_ino == l.ino;
  }

  // The next entry of L into LEAF and TYPE (its d_type); false at its end.
  static bool NextItem(Level& l, const char** leaf, unsigned char* type);

  // Reads the entries left in L into memory, so that it can be closed.
  static void ReadAhead(Level& l);

  // Closes the highest level the walk holds open that no entry waits on,
  // but the one it reads; false when there is none.
  bool ShedOne();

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
  int OpenShedding(OpenCall open_call);

  // Opens the directory PATH, an operand (followed even when it is a
  // symbolic link), and walks into it.
  Opened Enter(const std::string& path, bool show_names, Entry* e, bool may_wait);

  // The same for the directory the walk met at PATH, its own name from
  // LEAF on, in the level it reads: never followed if it has become a
  // symbolic link.
  Opened EnterChild(const std::string& path, size_t leaf, bool follow, bool show_names, Entry* e,
                    bool may_wait);

  Opened Push(int fd, const std::string& path, size_t leaf, bool follow, bool show_names, Entry* e);

  // Opens the level the walk is back in (the last of the stack) again.
  // When that fails, the rest of it is left out: quietly where a link has
  // taken its place, with a message otherwise ("No such file or directory"
  // where another directory has).
  Opened Reopen(bool may_wait, Entry* e);

  // Opens level I from the nearest level above it still open (or from its
  // operand's name), one name at a time, each checked to be the directory
  // the walk saw there; -1 and ERR when one is not.
  int OpenDown(size_t i, int* err);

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

}  // namespace grep
}  // namespace brisalma
