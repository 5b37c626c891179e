// How a run ends when its surroundings turn against it: a dump renamed or
// planted, a disk that fills, a console or dump FIFO that nobody reads.
// Nothing may be clobbered, and the dump must end with a whole record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {
namespace {

const std::string kCantWrite = "Brisalma: Can't write Brisalma.txt file.\n";

bool IsRoot() { return geteuid() == 0; }

// Whether another user may run the program at PATH: every folder above it
// may be entered by all (a clone made under mktemp -d is not).
bool OthersCanRun(const std::string& path) {
  struct stat st;
  for (std::filesystem::path p = std::filesystem::absolute(path); p != p.root_path();
       p = p.parent_path()) {
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// The user nobody, whose files are "another user's" for a test run as root.
std::optional<std::pair<uid_t, gid_t>> Nobody() {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return std::make_pair(pw->pw_uid, pw->pw_gid);
}

// DUMP is made of whole records of EXP only, each at most as often as EXP
// holds it; in file order (IN_ORDER), it is a prefix of EXP's records.
::testing::AssertionResult WholeRecordsOf(const std::string& dump, const Expected& exp,
                                          bool in_order) {
  std::map<std::string, int> left;
  for (const Record& r : exp.records) ++left[r.text];
  size_t at = 0, k = 0;
  while (at < dump.size()) {
    const size_t end = dump.find("\r\n", at);
    if (end == std::string::npos)
      return ::testing::AssertionFailure()
             << "the dump ends inside a record: " << Visible(dump, at);
    const std::string record = dump.substr(at, end + 2 - at);
    if (in_order && (k >= exp.records.size() || exp.records[k].text != record))
      return ::testing::AssertionFailure()
             << "record " << k << " out of file order: " << Visible(dump, at);
    if (--left[record] < 0)
      return ::testing::AssertionFailure() << "a record the model does not hold (or holds fewer "
                                              "times): "
                                           << Visible(dump, at);
    at = end + 2;
    ++k;
  }
  return ::testing::AssertionSuccess();
}

// The file offsets at which EXP's records end, in file order.
std::vector<uint64_t> RecordEnds(const Expected& exp) {
  std::vector<uint64_t> ends;
  uint64_t at = 0;
  for (const Record& r : exp.records) ends.push_back(at += r.text.size());
  return ends;
}

// A tmpfs of SIZE bytes mounted on PATH for the test's lifetime, when the
// test may mount one (root with the right to, else it stays unmounted).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, uint64_t size) : path_(path) {
    mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(size);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A write of the dump that fails part way, past a file-size limit or on a
// full file system, leaves the records before it, whole, and the message;
// no signal ends the run inside a record.
TEST(RunEnd, FailedDumpWriteEndsWithItsLastWholeRecord) {
  // Eight blocks, of about 270 KB of exact records each: the limit is met
  // in the block loop; and a file smaller than one block.
  const std::string large = Corpus(30, 8 * kBlock, "marker\n");
  const std::string small = Corpus(31, kBlock / 2, "marker\n");
  struct Case {
    const char* name;
    const std::string* data;
    Query query;
    uint64_t limit;    // bytes the dump may take
    bool file_system;  // a full tmpfs of LIMIT bytes rather than RLIMIT_FSIZE
  };
  const Query exact{Regime::kExact, "mark", 0, "../in.txt"};
  const Query wild{Regime::kWildcards, "*M@rk^*", 0, "../in.txt"};
  const Query every{Regime::kWildcards, "**", 0, "../in.txt"};
  const Query fuzzy{Regime::kFuzzy, "marker", 2, "../in.txt"};
  // The file-size limits stay above 1 MiB: below it, the OpenMP runtime of
  // the ThreadSanitizer build cannot map its own registration file.
  const Case cases[] = {
      {"file-size limit, exact, blocks", &large, exact, 1100003, false},
      {"file-size limit, wildcards, blocks", &large, wild, 1100003, false},
      {"file-size limit, fuzzy, blocks", &large, fuzzy, 1100003, false},
      {"file-size limit, every line, one part", &small, every, 1100003, false},
      {"full file system, exact, blocks", &large, exact, 1 << 20, true},
      {"full file system, exact, one part", &small, exact, 16 << 12, true},
  };
  for (const Case& c : cases) {
    const Expected exp = Reference(c.query, *c.data);
    const std::vector<uint64_t> ends = RecordEnds(exp);
    // The fixture holds its point: the records pass the limit, and no
    // record ends exactly at it, so a dump cut at the limit is cut inside one.
    ASSERT_GT(ends.back(), c.limit) << c.name;
    ASSERT_FALSE(std::binary_search(ends.begin(), ends.end(), c.limit)) << c.name;
    size_t longest = 0;
    for (const Record& r : exp.records) longest = std::max(longest, r.text.size());
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      WriteFile(dir / "in.txt", *c.data);
      const std::string work = dir / "work";
      std::optional<SmallFileSystem> fs;
      RunOptions opt;
      if (c.file_system) {
        fs.emplace(work, c.limit);
        if (!fs->mounted()) {
          std::cout << "[ SKIPPED ] " << c.name << ": no tmpfs can be mounted here\n";
          continue;
        }
      } else {
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        opt.file_size_bytes = c.limit;
      }
      const RunResult res = RunIn(work, prog, c.query.Args(), opt);
      ASSERT_FALSE(res.timed_out);
      EXPECT_EQ(res.signal, 0) << "ended by a signal";
      EXPECT_EQ(res.exit_code, 1);
      EXPECT_TRUE(
          res.out.size() >= kCantWrite.size() &&
          res.out.compare(res.out.size() - kCantWrite.size(), std::string::npos, kCantWrite) == 0)
          << res.out;
      ASSERT_TRUE(res.dump.has_value());
      const std::string& dump = *res.dump;
      EXPECT_LE(dump.size(), c.limit);
      EXPECT_TRUE(WholeRecordsOf(dump, exp, !prog.parallel));
      // Every record that reached the file whole stays: the dump ends less
      // than one record before the limit, in file order with the last
      // record that fits.
      EXPECT_GT(dump.size() + longest, c.limit);
      if (!prog.parallel) {
        EXPECT_EQ(dump.size(), *std::prev(std::upper_bound(ends.begin(), ends.end(), c.limit)));
      }
    }
  }
}

// Another run replaced the old dump by a new file between this run's open
// and its lock (a preloaded flock renames a file over the name first): the
// run must not write into the file that lost the name.
TEST(RunEnd, LockIsHeldOnTheFileThatIsNamed) {
  const std::string input = "ab\nxab\nnone\n";
  const std::string records = "[ab] ab /in.txt/\r\n[ab] xab /in.txt/\r\n";
  const std::string theirs = "[zz] theirs /other.txt/\r\n";
  struct Case {
    const char* name;
    bool held;  // the file renamed over the name is locked by the other run
  };
  for (const Case c : {Case{"the new file is free", false}, Case{"the new file is held", true}}) {
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      WriteFile(dir / kDump, "[ab] old /in.txt/\r\n");
      WriteFile(dir / "new.txt", theirs);
      const int lock_fd = c.held ? open((dir / "new.txt").c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (c.held) {
        ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
      }
      RunOptions opt;
      opt.extra_env = {std::string("LD_PRELOAD=") + RENAME_BEFORE_LOCK_LIBRARY,
                       "RENAME_BEFORE_LOCK=" + (dir / "new.txt"),
                       "RENAME_BEFORE_LOCK_MARK=" + (dir / "renamed")};
      const RunResult res = RunIn(dir.path(), prog, {"ab", "in.txt"}, opt);
      if (lock_fd >= 0) close(lock_fd);
      // The rename came between the run's open and its lock.
      ASSERT_TRUE(ReadFile(dir / "renamed").has_value()) << "the preloaded flock did not act";
      if (c.held) {
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_TRUE(SameText(res.out, Prelude(prog) +
                                          "Brisalma: Can't open Brisalma.txt file: another run "
                                          "is using it.\n"));
        EXPECT_EQ(res.dump.value_or(""), theirs);
      } else {
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(res.dump.value_or(""), records);
      }
    }
  }
}

// In a sticky folder that all may write (as /tmp), a Brisalma.txt planted
// by another user, a link or a file, is refused as the kernel's protected
// links and files would refuse it; a block device is refused anywhere.
TEST(RunEnd, PlantedDumpsAndBlockDevicesAreRefused) {
  if (!IsRoot()) GTEST_SKIP() << "needs files of another user";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::string input = "ab\nxab\n";
  const std::string records = "[ab] ab /../in.txt/\r\n[ab] xab /../in.txt/\r\n";
  const std::string victim = "root's own words\n";
  const std::string prefix = "Brisalma: Can't open Brisalma.txt file: ";
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool folder_nobodys;  // the folder belongs to nobody, else to root
    enum { kLink, kFile, kBlockDevice } what;
    bool nobodys;         // the link or the file belongs to nobody
    const char* refusal;  // nullptr: the run goes on
  };
  const Case cases[] = {
      {"another user's link, sticky folder", 01777, false, Case::kLink, true,
       "it is another user's link in a shared folder.\n"},
      {"another user's file, sticky folder", 01777, false, Case::kFile, true,
       "it is another user's file in a shared folder.\n"},
      {"own link, sticky folder", 01777, false, Case::kLink, false, nullptr},
      {"the folder owner's link, sticky folder", 01777, true, Case::kLink, true, nullptr},
      {"the folder owner's file, sticky folder", 01777, true, Case::kFile, true, nullptr},
      {"another user's link, folder without the sticky bit", 0777, false, Case::kLink, true,
       nullptr},
      {"another user's link, sticky folder only its owner writes", 01755, false, Case::kLink, true,
       nullptr},
      {"a block device", 0755, false, Case::kBlockDevice, false, "it is a block device.\n"},
  };
  for (const Case& c : cases) {
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      WriteFile(dir / "victim.txt", victim);
      const std::string shared = dir / "shared";
      ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
      if (c.folder_nobodys) {
        ASSERT_EQ(chown(shared.c_str(), nobody->first, nobody->second), 0);
      }
      const std::string dump = shared + "/" + kDump;
      if (c.what == Case::kLink) {
        ASSERT_EQ(symlink((dir / "victim.txt").c_str(), dump.c_str()), 0);
        if (c.nobodys) {
          ASSERT_EQ(lchown(dump.c_str(), nobody->first, nobody->second), 0);
        }
      } else if (c.what == Case::kFile) {
        WriteFile(dump, victim);
        if (c.nobodys) {
          ASSERT_EQ(chown(dump.c_str(), nobody->first, nobody->second), 0);
        }
      } else if (mknod(dump.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) {
        std::cout << "[ SKIPPED ] " << c.name << ": mknod refused here\n";
        continue;
      }
      const RunResult res = RunIn(shared, prog, {"ab", "../in.txt"});
      struct stat st;
      ASSERT_EQ(lstat(dump.c_str(), &st), 0);
      const std::string target = c.what == Case::kLink ? dir / "victim.txt" : dump;
      if (c.refusal != nullptr) {
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_TRUE(SameText(res.out, Prelude(prog) + prefix + c.refusal));
        if (c.what == Case::kBlockDevice) {
          EXPECT_TRUE(S_ISBLK(st.st_mode));
        } else {
          EXPECT_EQ(ReadFile(target), victim);
        }
      } else {
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(ReadFile(target), records);
      }
      EXPECT_EQ(S_ISLNK(st.st_mode), c.what == Case::kLink);
    }
  }
}

// A large old dump is replaced by a new file, which takes the old one's
// owner, group and mode; where the group cannot be given (a user outside
// it), the old file is emptied in place instead, and keeps them all.
TEST(RunEnd, ReplacedDumpKeepsOwnerGroupAndMode) {
  if (!IsRoot()) GTEST_SKIP() << "needs a group that is not the user's";
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const gid_t daemon_group = 1;
  const std::string old_dump(5 << 20, 'o');
  const std::string records = "[ab] ab /in.txt/\r\n[ab] xab /in.txt/\r\n";
  struct Case {
    const char* name;
    bool as_nobody;  // the run's user, else root; the dump is the user's
    gid_t group;
    mode_t mode;
    bool replaced;  // a new file, else the old one emptied in place
  };
  const bool nobody_runs = OthersCanRun(kParallel.exe) && OthersCanRun(kMonad.exe);
  const Case cases[] = {
      {"root's dump of another group", false, daemon_group, 0640, true},
      {"a user's dump of a group the user is not in", true, 0, 0660, false},
  };
  for (const Case& c : cases) {
    if (c.as_nobody && !nobody_runs) {
      std::cout << "[ SKIPPED ] " << c.name
                << ": the programs lie where nobody cannot reach them\n";
      continue;
    }
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      if (c.as_nobody && !OthersCanRun(dir.path())) {
        std::cout << "[ SKIPPED ] " << c.name << ": nobody cannot reach " << dir.path() << "\n";
        continue;
      }
      const std::string work = dir / "work";
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      WriteFile(work + "/in.txt", "ab\nxab\nnone\n");
      const std::string dump = work + "/" + kDump;
      WriteFile(dump, old_dump);
      const uid_t owner = c.as_nobody ? nobody->first : 0;
      ASSERT_EQ(chown(work.c_str(), owner, c.as_nobody ? nobody->second : 0), 0);
      ASSERT_EQ(chown(dump.c_str(), owner, c.group), 0);
      ASSERT_EQ(chmod(dump.c_str(), c.mode), 0);
      struct stat before;
      ASSERT_EQ(stat(dump.c_str(), &before), 0);
      ASSERT_EQ(before.st_gid, c.group);
      RunOptions opt;
      if (c.as_nobody) opt.run_as = nobody;
      const RunResult res = RunIn(work, prog, {"ab", "in.txt"}, opt);
      EXPECT_EQ(res.exit_code, 0) << res.out;
      EXPECT_EQ(res.dump.value_or(""), records);
      struct stat after;
      ASSERT_EQ(stat(dump.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
      EXPECT_EQ(after.st_uid, owner);
      EXPECT_EQ(after.st_gid, c.group);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
    }
  }
}

// Standard output a pipe that is full and that nobody reads (a paused
// pager, a stopped terminal), or a dump FIFO whose reader stalls: the first
// signal still ends the run at once, by that signal.
TEST(RunEnd, OneSignalEndsARunWhoseConsoleOrDumpBlocks) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer holds a signal back until the libc call that waits returns";
#endif
#endif
  const std::string data = Corpus(32, 3 * kBlock, "marker\n");
  const Query q{Regime::kExact, "mark"};
  const Expected exp = Reference(q, data);
  struct Case {
    const char* name;
    int signal;
    bool fifo;  // the dump stalls, else the console
  };
  const Case cases[] = {{"blocked console, SIGINT", SIGINT, false},
                        {"blocked console, SIGTERM", SIGTERM, false},
                        {"stalled dump FIFO, SIGINT", SIGINT, true},
                        {"stalled dump FIFO, SIGHUP", SIGHUP, true}};
  for (const Case& c : cases) {
    for (const Program& prog : kPrograms) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      WriteFile(dir / "in.txt", data);
      RunOptions opt;
      opt.timeout_seconds = 30;
      opt.trigger_poll = SignalOnceBlockedInWrite(c.signal);
      int reader = -1;
      if (c.fifo) {
        ASSERT_EQ(mkfifo((dir / kDump).c_str(), 0644), 0);
        // Open, so the run may open it; never read until the run is over.
        reader = open((dir / kDump).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        opt.err = std::nullopt;
      } else {
        opt.stdout_to = RunOptions::Console::kBlocked;
        opt.err = std::nullopt;
      }
      const RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
      EXPECT_FALSE(res.timed_out) << "the signal did not end the run";
      EXPECT_EQ(res.signal, c.signal);
      if (c.fifo) {
        // What the reader finds: whole records in file order, but for the
        // last, which a write cut short may have left unfinished.
        std::string got;
        char buf[1 << 16];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
        close(reader);
        ASSERT_GT(got.size(), 0u);
        const size_t last = got.rfind("\r\n");
        ASSERT_NE(last, std::string::npos);
        EXPECT_TRUE(WholeRecordsOf(got.substr(0, last + 2), exp, !prog.parallel));
      } else {
        ASSERT_TRUE(res.dump.has_value());
        EXPECT_TRUE(WholeRecordsOf(*res.dump, exp, !prog.parallel));
      }
    }
  }
}

}  // namespace
}  // namespace blackbox
