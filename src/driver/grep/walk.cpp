#include "driver/grep/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brisalma {
namespace grep {
namespace {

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

}  // namespace

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

bool IsDevice(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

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

Walk::Walk(const Options& o, int max_dirs) : o_(o), max_dirs_(max_dirs) {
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

Walk::Step Walk::Next(Entry* e, bool may_wait) {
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

void Walk::Set(Entry* e, Entry::Kind kind, const std::string& name, bool names) {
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

bool Walk::NextItem(Level& l, const char** leaf, unsigned char* type) {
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

void Walk::ReadAhead(Level& l) {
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

bool Walk::ShedOne() {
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

template <typename OpenCall>
int Walk::OpenShedding(OpenCall open_call) {
  int fd = open_call();
  if (fd < 0 && OutOfDescriptors(errno)) {
    const int err = errno;
    if (Shed()) return open_call();
    errno = err;
  }
  return fd;
}

Walk::Opened Walk::Enter(const std::string& path, bool show_names, Entry* e, bool may_wait) {
  if (!Room(1, may_wait)) return Opened::kBlocked;
  const char* name = path.empty() ? "." : path.c_str();
  const int fd = OpenShedding([&] { return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && OutOfDescriptors(errno) && may_wait) return Opened::kBlocked;
  return Push(fd, path, 0, false, show_names, e);
}

Walk::Opened Walk::EnterChild(const std::string& path, size_t leaf, bool follow, bool show_names,
                              Entry* e, bool may_wait) {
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

Walk::Opened Walk::Push(int fd, const std::string& path, size_t leaf, bool follow, bool show_names,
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

Walk::Opened Walk::Reopen(bool may_wait, Entry* e) {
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

int Walk::OpenDown(size_t i, int* err) {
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

}  // namespace grep
}  // namespace brisalma
