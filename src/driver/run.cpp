#include "driver/run.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/counters.h"
#include "common/fail.h"
#include "common/settings.h"
#include "common/sizes.h"
#include "driver/block.h"
#include "driver/console.h"
#include "driver/decode/source.h"
#include "driver/dump_space.h"
#include "driver/interrupt.h"
#include "driver/pattern.h"
#include "driver/report.h"
#include "scan/stop.h"
#include "scan/worker.h"

namespace brisalma {
namespace {

constexpr char kDumpName[] = "Brisalma.txt";
// /proc/sys/fs/pipe-max-size by default.
constexpr int kPipeBytes = 1 << 20;

// Created once, kept for the whole run; static so that nothing is allocated
// for them and untouched pages cost nothing.
WorkerState g_workers[kWorkers];
WorkerCounters g_counters[kWorkers];
WorkerCounters g_serial;
// The pattern's tables and matchers, shared by every worker.
ScanPlan g_plan;
// The Master-Buffer's allocation lives until the process ends: held here, it
// stays reachable for the leak checker on every way out of the run.  Nothing
// reads it, so only volatile keeps the compiler from dropping the store.
unsigned char* volatile g_master_allocation;
// The run's team, reachable to the end for the same reason.
Team* g_team;

void PrintUsage() {
  std::printf("Usage: Brisalma [AtMostLevenshteinDistance] string textualfile\n");
  std::printf(
      "Note1: There are three regimes: exact, wildcards and fuzzy searches. First two kick in when "
      "2 parameters are given, fuzzy when 3.\n");
  std::printf(
      "Note2: What decides whether exact or wildcards? Of course presence of at least one "
      "wildcard. To see exact search see Example #4.\n");
  std::printf("Note3: Exact search hits with 'Tetrahop'.\n");
  std::printf(
      "Note4: Incoming string is automatically lowercased for wildcards searches i.e. they are "
      "case insensitive.\n");
  // The figures as the usage text has always printed them: the exact
  // regime's line limit, and the pattern limit, which holds in every regime.
  std::printf(
      "Note5: Incoming string could be up to %u/%d chars for exact&wildcards/Levenshtein "
      "respectively.\n",
      kExactXgramLimit, kPatternMax);
  std::printf("Note6: Incoming textualfile could be bigger than 4GB.\n");
  std::printf("Note7: Each line should end with [CR]LF, that is Windows or/and UNIX style.\n");
  std::printf("Note8: The dump goes to Brisalma.txt file.\n");
  std::printf("Note9: Seven wildcards are available:\n");
  std::printf("       wildcard '*' any character(s) or empty,\n");
  std::printf("       wildcard '@'/'#' any character {or empty}/{and not empty},\n");
  std::printf("       wildcard '^'/'$' any ALPHA character {or empty}/{and not empty},\n");
  std::printf("       wildcard '|'/'~' any NON-ALPHA character {or empty}/{and not empty}.\n");
  std::printf("Example1: E:\\>Brisalma 0 ramjet DORNVALE.wrd\n");
  std::printf("Example2: E:\\>Brisalma 3 psychedlicize DORNVALE.wrd\n");
  std::printf("Example3: E:\\>Brisalma %cpsyched^^^^^^ize^%c DORNVALE.wrd\n", '"', '"');
  std::printf("Example4: E:\\>Brisalma %cmetal fatigue%c enwiki-20121201-pages-articles.xml\n", '"',
              '"');
  std::printf("Example5: E:\\>Brisalma %cout^^^^^^^^^^^^^ize*%c DORNVALE.wrd\n", '"', '"');
  std::printf("          E:\\>type Brisalma.txt\n");
  std::printf("          [out^^^^^^^^^^^^^ize*] outhyperbolize /DORNVALE.wrd/\n");
  std::printf("          [out^^^^^^^^^^^^^ize*] outsize /DORNVALE.wrd/\n");
  std::printf("          [out^^^^^^^^^^^^^ize*] outsized /DORNVALE.wrd/\n");
  std::printf("          [out^^^^^^^^^^^^^ize*] outstrategize /DORNVALE.wrd/\n");
  std::printf("          [out^^^^^^^^^^^^^ize*] outtyrannize /DORNVALE.wrd/\n");
}

// A copy of the open descriptor that NAME stands for (/dev/stdin,
// /dev/fd/N, /proc/self/fd/N), or -1.
int DescriptorNamed(const char* name) {
  int n = -1;
  if (std::strcmp(name, "/dev/stdin") == 0) {
    n = STDIN_FILENO;
  } else {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const size_t len = std::strlen(prefix);
      if (std::strncmp(name, prefix, len) != 0 || name[len] == 0) continue;
      char* end = nullptr;
      const long v = std::strtol(name + len, &end, 10);
      if (*end == 0 && v >= 0 && v <= INT32_MAX) n = static_cast<int>(v);
    }
  }
  return n < 0 ? -1 : fcntl(n, F_DUPFD_CLOEXEC, 3);
}

// Opens the input for reading, or ends the run.  Reading a FIFO waits until
// a writer comes, as it does for any reader.  Only a directory is
// refused: everything else can be read to its end.
FILE* OpenInput(const char* name, struct stat* info) {
  // A FIFO (a named one, or a pipe such as /dev/stdin) is opened without
  // waiting, and then waited for beside an interrupt: for its writer and its
  // first bytes, before Brisalma.txt is touched.
  struct stat named;
  const bool known = stat(name, &named) == 0;
  const bool fifo = known && S_ISFIFO(named.st_mode);
  int fd = open(name, O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  // A socket cannot be opened by name, not even as /dev/stdin: the
  // descriptor the name stands for is read instead.
  if (fd < 0 && errno == ENXIO && known && S_ISSOCK(named.st_mode)) fd = DescriptorNamed(name);
  if (fd < 0 && Interrupted()) EndInterrupted();
  if (fd < 0 || fstat(fd, info) != 0 || S_ISDIR(info->st_mode))
    Fail(kExitFailure, "Can't open %s file.\n", name);
  // A pipe holds 64 KB by default: its writer would wait after every 64 KB
  // while a block is scanned, and every read would bring 64 KB.  A larger
  // pipe (the most an unprivileged process may ask for) halves the time a
  // 7 MB block takes to arrive; where it is refused, the default serves.
  if (S_ISFIFO(info->st_mode)) fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  if (fifo) {
    std::fflush(stdout);  // the start-up lines, while the writer is awaited
    if (!WaitForInput(fd)) EndInterrupted();
  }
  FILE* in = fdopen(fd, "rb");
  if (in == nullptr) Fail(kExitFailure, "Can't open %s file.\n", name);
  return in;
}

// Whether FD lies on a file system whose sizes promise nothing: a /proc file
// reports 0, a /sys file 4096 whatever it holds.
bool OnPseudoFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Only a regular file whose size is promised is measured; any other is read
// like a pipe, to its end.  A real file that then comes up short stays a
// read error.
bool IsMeasurable(FILE* in, const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size > 0 && !OnPseudoFileSystem(fileno(in));
}

// The source of a compressed input's decoded bytes, or of a stream's bytes
// once its first ones have been looked at; null for a plain measured file,
// which the team reads in pieces.  Brisalma decodes on the threads of its
// team but one; Brisalma-monad on one thread beside its own.
std::unique_ptr<ByteSource> OpenInputSource(FILE* in, bool measured) {
  SourceSettings s;
  s.wait = WaitForInput;
  s.stop = [] { return ScanStopRequested(); };
#ifdef _OPENMP
  s.threads = omp_get_max_threads() > 1 ? omp_get_max_threads() - 1 : 1;
#endif
  const int fd = fileno(in);
  if (!measured) return OpenStreamSource(fd, true, s);
  const Format format = DetectFile(fd, 0);
  return format == Format::kPlain ? nullptr : OpenDecoder(fd, 0, format, s);
}

// An old dump of this size or more is replaced, not emptied (see below).
constexpr off_t kReplacedDumpSize = off_t{4} << 20;
// Opening, locking and checking the dump starts over when the name was given
// to another file meanwhile; only a rival that renames files over it as fast
// as it can keeps that up, and it is refused after this many tries.
constexpr int kDumpAttempts = 64;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether Brisalma.txt still names the file open on FD (described by
// OPENED): a lock taken on a file renamed away meanwhile guards nothing.
bool NamedDumpIs(const struct stat& opened) {
  struct stat named;
  return stat(kDumpName, &named) == 0 && SameFile(named, opened);
}

// The working directory when it is sticky and writable by all (/tmp), where
// anybody may plant a Brisalma.txt; its owner into *OWNER.
bool InSharedFolder(uid_t* owner) {
  struct stat here;
  if (stat(".", &here) != 0) return false;
  *owner = here.st_uid;
  return (here.st_mode & S_ISVTX) != 0 && (here.st_mode & S_IWOTH) != 0;
}

// In such a folder, an entry of neither this user nor the folder's owner was
// planted by somebody else: a link to follow into another user's file, or a
// file whose records another user would read.  The kernel refuses both where
// protected_symlinks and protected_regular are on; the rule holds here
// wherever they are not.
bool Planted(const struct stat& entry, uid_t folder_owner) {
  return entry.st_uid != geteuid() && entry.st_uid != folder_owner;
}

// Emptying an old dump frees its pages on the spot, about 7 ms for 44 MB,
// before the search can begin.  A large one that is only ours (a plain file
// of one link, owned by this user) is replaced instead by an empty file of
// the same owner, group and mode, locked before it takes the name, and the
// old one's pages are freed as it is closed, on a thread of its own, while
// the search runs.  *FD, the old dump's locked descriptor, becomes the new
// one's.  False when that cannot be done (a group the user is not in, for
// one): the caller empties the old dump as before.
bool ReplaceLargeDump(const struct stat& dump, int* fd) {
  struct stat named;
  if (dump.st_size < kReplacedDumpSize || dump.st_nlink != 1 || dump.st_uid != geteuid() ||
      lstat(kDumpName, &named) != 0 || !S_ISREG(named.st_mode) || !SameFile(named, dump))
    return false;
  char name[] = ".Brisalma.txt.XXXXXX";
  const int fresh = mkostemp(name, O_CLOEXEC);
  if (fresh < 0) return false;
  // The owner first: changing it clears the set-ID bits that the mode then
  // gives back.
  if (flock(fresh, LOCK_EX | LOCK_NB) != 0 || fchown(fresh, dump.st_uid, dump.st_gid) != 0 ||
      fchmod(fresh, dump.st_mode & 07777) != 0 || rename(name, kDumpName) != 0) {
    unlink(name);
    close(fresh);
    return false;
  }
  const int old = *fd;
  *fd = fresh;
  try {
    std::thread([old] { close(old); }).detach();
  } catch (const std::system_error&) {
    close(old);  // no thread: freed here, as emptying it would have
  }
  return true;
}

[[noreturn]] void RefuseBlockDevice() {
  Fail(kExitFailure, "Can't open Brisalma.txt file: it is a block device.\n");
}

enum class DumpOpen { kOpen, kRenamed };

// One attempt of OpenDump: *FD open on Brisalma.txt, locked when it is a
// regular file, and emptied; kRenamed when the name went to another file on
// the way, and the caller starts over.
DumpOpen OpenDumpOnce(const struct stat& input, int* out_fd) {
  uid_t folder_owner = 0;
  const bool shared = InSharedFolder(&folder_owner);
  struct stat entry;
  const bool entry_known = lstat(kDumpName, &entry) == 0;
  if (shared && entry_known && S_ISLNK(entry.st_mode) && Planted(entry, folder_owner))
    Fail(kExitFailure,
         "Can't open Brisalma.txt file: it is another user's link in a shared folder.\n");
  // Records written over a disk's first bytes would destroy what it holds;
  // refused before the open, which may itself act on a device.
  struct stat target;
  if (stat(kDumpName, &target) == 0 && S_ISBLK(target.st_mode)) RefuseBlockDevice();
  // A FIFO that nothing reads would hold open() forever, deaf to an
  // interrupt: opened without waiting, it is refused at once.
  int fd = open(kDumpName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0 && errno == ENXIO) {
    struct stat what;
    if (stat(kDumpName, &what) == 0 && S_ISFIFO(what.st_mode))
      Fail(kExitFailure, "Can't open Brisalma.txt file: it is a FIFO that nothing reads.\n");
  }
  if (fd < 0) Fail(kExitFailure, "Can't open Brisalma.txt file.\n");
  // Writes to a slow reader wait for it, as any writer's do.
  const int flags = fcntl(fd, F_GETFL);
  struct stat dump;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(fd, &dump) != 0)
    Fail(kExitFailure, "Can't open Brisalma.txt file.\n");
  if (shared) {
    // The entry judged above is the one opened: a link swapped in between
    // is judged again.
    struct stat now;
    const bool judged =
        lstat(kDumpName, &now) == 0 &&
        (S_ISLNK(now.st_mode) ? entry_known && SameFile(now, entry) : SameFile(now, dump));
    if (!judged) {
      close(fd);
      return DumpOpen::kRenamed;
    }
    if (S_ISREG(now.st_mode) && Planted(dump, folder_owner)) {
      close(fd);
      Fail(kExitFailure,
           "Can't open Brisalma.txt file: it is another user's file in a shared folder.\n");
    }
  }
  if (S_ISBLK(dump.st_mode)) RefuseBlockDevice();
  // A character device (/dev/null, a terminal) is shared by design: it is
  // never the input in the sense that matters, and never locked.
  const bool device = S_ISCHR(dump.st_mode);
  if (!device && SameFile(dump, input))
    Fail(kExitFailure, "Can't open Brisalma.txt file: it is the input.\n");
  *out_fd = fd;
  // Only a regular file is locked: the lock of /dev/null would hold every
  // other run whose dump is linked to it.  A device such as /dev/full has
  // nothing to empty.
  if (!S_ISREG(dump.st_mode)) return DumpOpen::kOpen;
  // Two runs in one folder would mix their records in one file.  The lock
  // lasts until the process ends; a file system without locks is used
  // unlocked rather than refused.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    Fail(kExitFailure, "Can't open Brisalma.txt file: another run is using it.\n");
  // A run that replaced the old dump between this run's open and its lock
  // has let go of the old file, and holds the new one.
  if (!NamedDumpIs(dump)) {
    close(fd);
    return DumpOpen::kRenamed;
  }
  if (ReplaceLargeDump(dump, out_fd)) {
    struct stat fresh;
    if (fstat(*out_fd, &fresh) != 0 || !NamedDumpIs(fresh)) {
      close(*out_fd);
      return DumpOpen::kRenamed;
    }
    return DumpOpen::kOpen;
  }
  if (ftruncate(fd, 0) != 0) Fail(kExitFailure, "Can't open Brisalma.txt file.\n");
  return DumpOpen::kOpen;
}

// How many LFs each record holds, when every record holds as many: its own
// end, and in the two-argument regimes those of the pattern and the input's
// name.  0 where the xgram itself may hold some: the hits of an exact
// pattern with an LF run across lines.
uint32_t LineFeedsPerRecord(const RunSettings& st) {
  const size_t len = static_cast<size_t>(st.pattern_len);
  const uint32_t in_pattern = static_cast<uint32_t>(std::count(st.pattern, st.pattern + len, '\n'));
  if (st.regime == Regime::kFuzzy) return 1;
  if (st.regime == Regime::kExact && in_pattern != 0) return 0;
  const char* name = st.input_name;
  return 1 + in_pattern + static_cast<uint32_t>(std::count(name, name + std::strlen(name), '\n'));
}

// Opens Brisalma.txt without emptying it, refuses when it is the input
// itself under whatever name (a hard or symbolic link included), when
// another run holds it, or when it was planted by another user, and only
// then empties it.
FILE* OpenDump(const struct stat& input, const RunSettings& st) {
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kDumpAttempts) Fail(kExitFailure, "Can't open Brisalma.txt file.\n");
    if (OpenDumpOnce(input, &fd) == DumpOpen::kOpen) break;
  }
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) Fail(kExitFailure, "Can't open Brisalma.txt file.\n");
  // Every flush is a write system call made under the stream's lock, while
  // the other workers wait for it: flush rarely.
  static char buffer[kDumpBufferSize];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  // A run ended at once writes out what the buffer holds.
  WatchDump(out, LineFeedsPerRecord(st));
  WatchDumpDescriptor(fd);
  return out;
}

uint64_t MeasureInput(FILE* in, const char* name) {
  if (fseeko(in, 0, SEEK_END) != 0) Fail(kExitFailure, "Can't open %s file.\n", name);
  const off_t size = ftello(in);
  if (size < 0 || fseeko(in, 0, SEEK_SET) != 0) Fail(kExitFailure, "Can't open %s file.\n", name);
  return static_cast<uint64_t>(size);
}

// Closes the dump; false when records were lost to a full disk, which must
// not end in "Done.".
bool CloseDump(FILE* dump) {
  // Flushed while still watched, so that a write that fails now cuts the
  // dump back to its last whole record too.
  const bool flushed = ReleaseDumpSpace(dump);
  WatchDump(nullptr);
  WatchDumpDescriptor(-1);
  const bool write_failed = std::ferror(dump) != 0;
  return std::fclose(dump) == 0 && flushed && !write_failed;
}

// Every worker has stopped and handed over what it found: the dump holds
// whole records only.  Closed, it is complete up to the stop.
[[noreturn]] void EndStopped(FILE* in, FILE* dump) {
  std::fclose(in);
  const bool closed = CloseDump(dump);
  if (ScanStopReason() == ScanStop::kDumpFailed)
    Fail(kExitFailure, "Can't write Brisalma.txt file.\n");
  if (!closed) Warn("Can't write Brisalma.txt file.\n");
  if (ScanStopReason() == ScanStop::kFuzzyTooLong)
    Fail(kExitFuzzyTooLong, "\nIncoming xgram exceeding the limit.\n");
  EndInterrupted();
}

}  // namespace

int Run(int argc, char** argv) {
  SetProgramVoice(kBrisalmaVoice);
  PrepareStandardStreams();
  CatchInterrupts();
  for (int k = 0; k < kWorkers; ++k) g_counters[k] = WorkerCounters{};
  g_serial = WorkerCounters{};

  std::printf(
      "Brisalma, a superfast exact & wildcards & Levenshtein Distance "
      "(Wagner-Fischer) searcher, revision 1-++fix, written by the Brisalma "
      "developers, December 2026.\n");

  const int args = argc - 1;
  if (args != 2 && args != 3) {
    PrintUsage();
    return ConsoleExitCode(kExitOk);
  }
  const int64_t clock_start = ClockNow();

  RunSettings st;
  st.input_name = argv[argc - 1];
  switch (PreparePattern(argv[argc - 2], args == 3 ? argv[1] : nullptr, st)) {
    case PatternCheck::kOk:
      break;
    case PatternCheck::kTooLong:
      Fail(kExitFailure, "Incoming xgram exceeding the limit.\n");
    case PatternCheck::kTooShort:
      Fail(kExitFailure, "Incoming xgram should be longer than 1 char.\n");
  }

#ifdef _OPENMP
  std::printf("omp_get_num_procs( ) = %d\n", omp_get_num_procs());
  std::printf("omp_get_max_threads( ) = %d\n", omp_get_max_threads());
  std::printf("Enforcing DUDAZOVED i.e. hexadecuple-threads ...\n");
#else
  std::printf("Enforcing MONAD i.e. single-thread ...\n");
#endif

  std::printf("Allocating Master-Buffer %luMB ... ", kMasterMegabytes);
  unsigned char* const allocation = static_cast<unsigned char*>(std::malloc(kMasterAllocSize));
  g_master_allocation = allocation;
  // An empty line follows the message.
  if (allocation == nullptr) MemoryExhausted();
  std::printf("OK\n");
  // Always moves forward, by 1 to 64 bytes.
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(allocation) % kMasterAlign;
  unsigned char* const master = allocation + (kMasterAlign - misalign);

  struct stat input_info;
  FILE* const in = OpenInput(st.input_name, &input_info);
  st.dump = OpenDump(input_info, st);
  bool measured = IsMeasurable(in, input_info);
  uint64_t file_size = measured ? MeasureInput(in, st.input_name) : 0;
  // A compressed input is searched decoded, on the stream road: its decoded
  // size is not known before its end.
  const std::unique_ptr<ByteSource> source = OpenInputSource(in, measured);
  if (source != nullptr) measured = false;
  PrepareScanPlan(st, &g_plan);
  // One team for the whole run, its threads started when a first block or
  // a large last part needs them.  It is never destroyed: joining its
  // threads would make each hand its stack back, a shootdown of the TLBs of
  // every core per thread (1 to 2 ms on 15 cores after a run of 17 ms),
  // while the process's end stops them at no cost.
#ifdef _OPENMP
  g_team = new Team(omp_get_max_threads());
#else
  g_team = new Team(1);
#endif
  Team& team = *g_team;

  const InputEnd end =
      measured ? ScanInput(kShippedGeometry, in, file_size, master, &team, g_plan, g_workers,
                           g_counters, &g_serial, clock_start, stdout)
               : ScanStream(kShippedGeometry, in, master, &team, g_plan, g_workers, g_counters,
                            &g_serial, clock_start, stdout, &file_size, source.get());
  switch (end) {
    case InputEnd::kDone:
      break;
    case InputEnd::kLineTooLong:
      Fail(kExitFailure, "Failure! Too long line encountered. Increase Master-Buffer size.\n");
    case InputEnd::kShortRead:
    case InputEnd::kReadError:
      Fail(kExitFailure, "Can't read %s file.\n", st.input_name);
    case InputEnd::kStopped:
      EndStopped(in, st.dump);
  }

  std::fclose(in);
  if (!CloseDump(st.dump)) Fail(kExitFailure, "Can't write Brisalma.txt file.\n");

  PrintReport(st.regime, file_size, clock_start, g_counters, g_serial);
  return ConsoleExitCode(kExitOk);
}

}  // namespace brisalma
