// Inputs and dump files that a run must refuse or survive, and what each
// leaves in Brisalma.txt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {
namespace {

const std::string kOldDump = "[ab] ab /old.txt/\r\n";

// What Brisalma.txt is after the run.
enum class DumpIs { kAbsent, kFile, kDirectory, kSymlink, kFifo };

struct BadCase {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> args;
  std::string message;  // printed after the prelude
  int exit_code;
  DumpIs dump_is;
  std::string dump;  // content (kFile) or link target (kSymlink)
  // Bytes written to the run's standard input, or into the FIFO FIFO of the
  // scratch directory when that is set.
  std::optional<std::string> fed = std::nullopt;
  const char* fifo = nullptr;
  // The console as the run finds it; MESSAGE is checked only on a pipe, the
  // test's standard error always.
  RunOptions::Console stdout_to = RunOptions::Console::kPipe;
  bool stdin_closed = false;
  std::string err = "";
  // Brisalma.txt locked by another process for the whole run.
  bool dump_locked = false;
};

void ExpectBadCases(const std::vector<BadCase>& cases) {
  for (const Program& prog : kPrograms) {
    for (const BadCase& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + ": " + c.name);
      ScratchDir dir;
      c.setup(dir);
      RunOptions opt;
      opt.timeout_seconds = 30;
      if (c.fed) opt.feed = &*c.fed;
      if (c.fifo != nullptr) opt.feed_path = dir / c.fifo;
      opt.stdout_to = c.stdout_to;
      opt.stdin_closed = c.stdin_closed;
      opt.err = c.err;
      int lock_fd = -1;
      if (c.dump_locked) {
        lock_fd = open((dir / kDump).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
      }
      const RunResult res = RunIn(dir.path(), prog, c.args, opt);
      if (lock_fd >= 0) close(lock_fd);
      ASSERT_FALSE(res.timed_out);
      EXPECT_EQ(res.exit_code, c.exit_code);
      if (c.stdout_to == RunOptions::Console::kPipe)
        EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + c.message));
      else
        EXPECT_EQ(res.out, "");
      EXPECT_EQ(res.err, c.err);
      const std::string dump = dir / kDump;
      struct stat st;
      const bool exists = lstat(dump.c_str(), &st) == 0;
      switch (c.dump_is) {
        case DumpIs::kAbsent:
          EXPECT_FALSE(exists);
          break;
        case DumpIs::kFile:
          ASSERT_TRUE(exists && S_ISREG(st.st_mode));
          EXPECT_TRUE(SameText(res.dump.value_or(""), c.dump));
          break;
        case DumpIs::kDirectory:
          EXPECT_TRUE(exists && S_ISDIR(st.st_mode));
          break;
        case DumpIs::kFifo:
          EXPECT_TRUE(exists && S_ISFIFO(st.st_mode));
          break;
        case DumpIs::kSymlink: {
          ASSERT_TRUE(exists && S_ISLNK(st.st_mode));
          char target[256] = {};
          EXPECT_GT(readlink(dump.c_str(), target, sizeof target - 1), 0);
          EXPECT_EQ(std::string(target), c.dump);
          break;
        }
      }
    }
  }
}

void WithOldDump(const ScratchDir& dir) { WriteFile(dir / kDump, kOldDump); }

TEST(BadInput, RefusedInputsLeaveTheDumpAsItWas) {
  const std::string cant_open = "Brisalma: Can't open ";
  const std::string is_input = "Brisalma: Can't open Brisalma.txt file: it is the input.\n";
  const std::string input = "ab\nxab\n";
  ExpectBadCases({
      {"missing input, no dump",
       [](const ScratchDir&) {},
       {"ab", "./missing.txt"},
       cant_open + "./missing.txt file.\n",
       1,
       DumpIs::kAbsent,
       ""},
      {"missing input",
       WithOldDump,
       {"ab", "./missing.txt"},
       cant_open + "./missing.txt file.\n",
       1,
       DumpIs::kFile,
       kOldDump},
      {"directory",
       [](const ScratchDir& d) {
         WithOldDump(d);
         mkdir((d / "sub").c_str(), 0755);
       },
       {"3", "ab", "sub"},
       cant_open + "sub file.\n",
       1,
       DumpIs::kFile,
       kOldDump},
      {"input named Brisalma.txt",
       [&](const ScratchDir& d) { WriteFile(d / kDump, input); },
       {"ab", "Brisalma.txt"},
       is_input,
       1,
       DumpIs::kFile,
       input},
      {"input hard-linked to Brisalma.txt",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         link((d / "in.txt").c_str(), (d / kDump).c_str());
       },
       {"a*", "in.txt"},
       is_input,
       1,
       DumpIs::kFile,
       input},
      {"input a symbolic link to Brisalma.txt",
       [&](const ScratchDir& d) {
         WriteFile(d / kDump, input);
         symlink(kDump, (d / "in.txt").c_str());
       },
       {"1", "ab", "in.txt"},
       is_input,
       1,
       DumpIs::kFile,
       input},
      {"Brisalma.txt a symbolic link to the input",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         symlink("in.txt", (d / kDump).c_str());
       },
       {"ab", "in.txt"},
       is_input,
       1,
       DumpIs::kSymlink,
       "in.txt"},
      // Run side by side in one folder, two runs would mix their records.
      {"Brisalma.txt locked by another run",
       [&](const ScratchDir& d) {
         WithOldDump(d);
         WriteFile(d / "in.txt", input);
       },
       {"ab", "in.txt"},
       "Brisalma: Can't open Brisalma.txt file: another run is using it.\n",
       1,
       DumpIs::kFile,
       kOldDump,
       std::nullopt,
       nullptr,
       RunOptions::Console::kPipe,
       false,
       "",
       true},
      {"Brisalma.txt a directory",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         mkdir((d / kDump).c_str(), 0755);
       },
       {"ab", "in.txt"},
       "Brisalma: Can't open Brisalma.txt file.\n",
       1,
       DumpIs::kDirectory,
       ""},
      // Nothing reads the FIFO: waiting for a reader would hang the run, deaf
      // to an interrupt.
      {"Brisalma.txt a FIFO that nothing reads",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         mkfifo((d / kDump).c_str(), 0644);
       },
       {"ab", "in.txt"},
       "Brisalma: Can't open Brisalma.txt file: it is a FIFO that nothing reads.\n",
       1,
       DumpIs::kFifo,
       ""},
      // /dev/null is every folder's dump at once: another run's lock on it
      // holds nobody, and as an input too it is no reason to refuse.
      {"Brisalma.txt linked to /dev/null, which another run holds",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         symlink("/dev/null", (d / kDump).c_str());
       },
       {"ab", "in.txt"},
       ExactReport(2),
       0,
       DumpIs::kSymlink,
       "/dev/null",
       std::nullopt,
       nullptr,
       RunOptions::Console::kPipe,
       false,
       "",
       true},
      {"Brisalma.txt linked to /dev/null, the input as well",
       [&](const ScratchDir& d) { symlink("/dev/null", (d / kDump).c_str()); },
       {"ab", "/dev/null"},
       ExactReport(0),
       0,
       DumpIs::kSymlink,
       "/dev/null"},
      // The records cannot be stored: no closing report may claim success.
      {"Brisalma.txt on a full device",
       [&](const ScratchDir& d) {
         WriteFile(d / "in.txt", input);
         symlink("/dev/full", (d / kDump).c_str());
       },
       {"ab", "in.txt"},
       "Brisalma: Can't write Brisalma.txt file.\n",
       1,
       DumpIs::kSymlink,
       "/dev/full"},
  });
  // The symbolic link's target, which is the input, was not emptied either.
  ScratchDir dir;
  WriteFile(dir / "in.txt", input);
  symlink("in.txt", (dir / kDump).c_str());
  RunIn(dir.path(), kMonad, {"ab", "in.txt"});
  EXPECT_EQ(ReadFile(dir / "in.txt"), input);
}

// A pipe, a FIFO, a character device and a file that reports no size (of
// /proc, /proc/sys or /sys) are read to their end: the run is the one a
// regular file with the same bytes gives (inputs of several blocks are in
// the large-file tests).
TEST(BadInput, InputsWithoutASizeAreReadToTheirEnd) {
  const std::string lines = "ab\nxab\nnone\r\nAb\n";
  const std::string proc = "/proc/version";
  const std::optional<std::string> version = ReadFile(proc);
  ASSERT_TRUE(version.has_value() && !version->empty());
  struct stat st;
  ASSERT_EQ(stat(proc.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0) << proc << " reports a size here";
  const Query linux_query{Regime::kExact, "Linux", 0, proc};
  const Expected linux_exp = Reference(linux_query, *version);
  ASSERT_EQ(linux_exp.dumped, 1u);
  // A /sys file promises a size (a page) that its content does not fill.
  const std::string sys = "/sys/devices/system/cpu/online";
  const std::optional<std::string> online = ReadFile(sys);
  ASSERT_TRUE(online.has_value() && !online->empty());
  ASSERT_EQ(stat(sys.c_str(), &st), 0);
  ASSERT_GT(static_cast<uint64_t>(st.st_size), online->size()) << sys << " reports its true size";
  const Query cpus_query{Regime::kExact, online->substr(0, 2), 0, sys};
  const Expected cpus_exp = Reference(cpus_query, *online);
  ASSERT_EQ(cpus_exp.dumped, 1u);
  // A /proc/sys file reports no size either, and refuses a read of a whole
  // block (of 4 MiB or more) with ENOMEM; a small one it answers.
  const std::string swappiness = "/proc/sys/vm/swappiness";
  const std::optional<std::string> value = ReadFile(swappiness);
  ASSERT_TRUE(value.has_value() && value->size() > 1 && value->back() == '\n');
  ASSERT_EQ(stat(swappiness.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0) << swappiness << " reports a size here";
  const Query swap_query{Regime::kExact, value->substr(0, value->size() - 1), 0, swappiness};
  const Expected swap_exp = Reference(swap_query, *value);
  ASSERT_EQ(swap_exp.dumped, 1u);
  const std::string ostype = "/proc/sys/kernel/ostype";
  const std::optional<std::string> os = ReadFile(ostype);
  ASSERT_TRUE(os.has_value() && !os->empty());
  const Query os_query{Regime::kWildcards, "l*", 0, ostype};
  const Expected os_exp = Reference(os_query, *os);
  ASSERT_EQ(os_exp.dumped, 1u) << *os;
  const auto make_fifo = [](const ScratchDir& d) {
    WithOldDump(d);
    mkfifo((d / "pipe").c_str(), 0644);
  };
  ExpectBadCases({
      {"FIFO",
       make_fifo,
       {"ab", "pipe"},
       ExactReport(2),
       0,
       DumpIs::kFile,
       "[ab] ab /pipe/\r\n[ab] xab /pipe/\r\n",
       lines,
       "pipe"},
      {"FIFO, fuzzy",
       make_fifo,
       {"1", "ab", "pipe"},
       LineReport(4, 3, 3),
       0,
       DumpIs::kFile,
       "ab\r\nxab\r\nAb\r\n",
       lines,
       "pipe"},
      {"/dev/stdin on a pipe",
       WithOldDump,
       {"A*", "/dev/stdin"},
       LineReport(4, 4, 2),
       0,
       DumpIs::kFile,
       "[a*] ab //dev/stdin/\r\n[a*] Ab //dev/stdin/\r\n",
       lines},
      {"/dev/stdin on a pipe, the last line without LF",
       WithOldDump,
       {"ab", "/dev/stdin"},
       ExactReport(1),
       0,
       DumpIs::kFile,
       "[ab] ab //dev/stdin/\r\n",
       "ab\nxab"},
      {"/dev/null", WithOldDump, {"ab", "/dev/null"}, ExactReport(0), 0, DumpIs::kFile, ""},
      {"a /proc file", WithOldDump, linux_query.Args(), ExactReport(1), 0, DumpIs::kFile,
       linux_exp.Dump()},
      {"a /sys file", WithOldDump, cpus_query.Args(), ExactReport(1), 0, DumpIs::kFile,
       cpus_exp.Dump()},
      {"a /proc/sys file", WithOldDump, swap_query.Args(), ExactReport(1), 0, DumpIs::kFile,
       swap_exp.Dump()},
      {"a /proc/sys file, wildcards", WithOldDump, os_query.Args(),
       ReportText(os_exp, Regime::kWildcards), 0, DumpIs::kFile, os_exp.Dump()},
      // The file reports no size, and its first read fails.
      {"read error",
       WithOldDump,
       {"ab", "/proc/self/mem"},
       "Brisalma: Can't read /proc/self/mem file.\n",
       1,
       DumpIs::kFile,
       ""},
  });
}

// A socket on standard input (a service started by its manager, a shell
// fed by a network tool) is read to its end as a pipe is.
TEST(BadInput, SocketOnStandardInputIsReadLikeAPipe) {
  const std::string fed = "ab\nxab\nnone\nAb";
  for (const Program& prog : kPrograms) {
    SCOPED_TRACE(prog.name);
    ScratchDir dir;
    RunOptions opt;
    opt.feed = &fed;
    opt.feed_socket = true;
    const RunResult res = RunIn(dir.path(), prog, {"ab", "/dev/stdin"}, opt);
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(res.dump.value_or("(none)"), "[ab] ab //dev/stdin/\r\n[ab] xab //dev/stdin/\r\n");
  }
}

// The console is secondary to the dump: whatever becomes of it, the dump is
// complete and holds nothing else, and the exit code tells that the console
// lost something.
TEST(BadInput, ConsoleThatCannotBeWrittenCostsNoRecord) {
  using Console = RunOptions::Console;
  const std::string input = "ab\nxab\nnone\n";
  const std::string records = "[ab] ab /in.txt/\r\n[ab] xab /in.txt/\r\n";
  const std::string lost = "Brisalma: Can't write standard output.\n";
  const auto with_input = [&](const ScratchDir& d) {
    WithOldDump(d);
    WriteFile(d / "in.txt", input);
  };
  ExpectBadCases({
      {"standard output on a full device",
       with_input,
       {"ab", "in.txt"},
       "",
       1,
       DumpIs::kFile,
       records,
       std::nullopt,
       nullptr,
       Console::kFull,
       false,
       lost},
      // The input and the dump must not take descriptors 0 and 1.
      {"standard input and output closed",
       with_input,
       {"ab", "in.txt"},
       "",
       1,
       DumpIs::kFile,
       records,
       std::nullopt,
       nullptr,
       Console::kClosed,
       true,
       lost},
      {"standard input closed",
       with_input,
       {"ab", "in.txt"},
       ExactReport(2),
       0,
       DumpIs::kFile,
       records,
       std::nullopt,
       nullptr,
       Console::kPipe,
       true,
       ""},
      {"the usage text, standard output closed",
       [](const ScratchDir&) {},
       {"ab"},
       "",
       1,
       DumpIs::kAbsent,
       "",
       std::nullopt,
       nullptr,
       Console::kClosed,
       false,
       lost},
      // A failure's own message reaches standard error instead.
      {"missing input, standard output on a full device",
       WithOldDump,
       {"ab", "missing.txt"},
       "",
       1,
       DumpIs::kFile,
       kOldDump,
       std::nullopt,
       nullptr,
       Console::kFull,
       false,
       "Brisalma: Can't open missing.txt file.\n"},
  });
}

// Waiting for a FIFO's writer or a pipe's first bytes, a run still ends on
// the first interrupt, and Brisalma.txt is not touched yet.
TEST(BadInput, InterruptWhileWaitingForInput) {
  struct Case {
    const char* name;
    int signal;
    bool fifo;  // a FIFO without writer; else a pipe that stays empty
  };
  const Case cases[] = {{"SIGINT", SIGINT, true},
                        {"SIGTERM", SIGTERM, true},
                        {"SIGHUP", SIGHUP, true},
                        {"SIGTERM", SIGTERM, false}};
  const std::string nothing;
  for (const Program& prog : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + c.name + (c.fifo ? " FIFO" : " pipe"));
      ScratchDir dir;
      WithOldDump(dir);
      RunOptions opt;
      opt.timeout_seconds = 30;
      if (c.fifo) {
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
      } else {
        // The writer keeps the pipe open and sends nothing until the end.
        opt.feed = &nothing;
        opt.feed_hold = 0;
      }
      // Everything before the input is opened has been printed.
      const std::string prelude = Prelude(prog);
      opt.trigger_when = [&prelude](const std::string& out) { return out == prelude; };
      opt.trigger = [&c](pid_t pid) { kill(pid, c.signal); };
      const RunResult res = RunIn(dir.path(), prog, {"ab", c.fifo ? "pipe" : "/dev/stdin"}, opt);
      ASSERT_FALSE(res.timed_out);
      EXPECT_EQ(res.signal, c.signal);
      EXPECT_TRUE(SameText(res.out, prelude + "\nBrisalma: Interrupted by " + c.name + ".\n"));
      EXPECT_EQ(res.err, "");
      EXPECT_EQ(res.dump.value_or("(none)"), kOldDump);
    }
  }
}

TEST(BadInput, ShortReadIsAFailure) {
  // A file on a real file system that ends before its measured size (it
  // shrank): scanning on would scan stale bytes as if they were the file.
  // A preloaded library ends every read of it early; it reaches the team's
  // preads, not stdio's own reads, so Brisalma's team is what it tests.
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime must come first among the libraries, before a preload";
#endif
  for (const uint64_t size : {uint64_t{3000}, kBlock + 3000}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    ScratchDir dir;
    WriteFile(dir / kDump, kOldDump);
    std::string data;
    while (data.size() < size) data += "ab cd\n";
    WriteFile(dir / "in.txt", data);
    RunOptions opt;
    opt.omp_threads = 2;
    opt.extra_env = {std::string("LD_PRELOAD=") + SHORT_READS_LIBRARY,
                     "SHORT_READS_FILE=" + (dir / "in.txt"),
                     "SHORT_READS_END=" + std::to_string(size - 1000)};
    const RunResult res = RunIn(dir.path(), kParallel, {"ab", "in.txt"}, opt);
    EXPECT_EQ(res.exit_code, 1);
    const Blocks blocks = BlockLayout(data);
    EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(kParallel, opt) +
                                                   Progress(blocks.starts.size()) +
                                                   "Brisalma: Can't read in.txt file.\n"));
    // The blocks read in full keep their records; the stretch that came up
    // short adds none.
    const Query q{Regime::kExact, "ab", 0, "in.txt"};
    EXPECT_TRUE(
        SameText(res.dump.value_or("(none)"), Reference(q, data).DumpBefore(blocks.serial_start)));
  }
}

// Too little memory is the message and status 1 at whatever point the run
// runs out, never an abort, and the dump keeps what was written before.  The
// limits climb from one where even the loader fails to one where the run
// completes.
TEST(BadInput, TooLittleMemoryIsTheMessageNotAnAbort) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space limit";
#endif
  for (const Program& prog : kPrograms) {
    SCOPED_TRACE(prog.name);
    ScratchDir dir;
    WriteFile(dir / "in.txt", "ab cd\nxy\nab\n");
    int exhausted = 0;
    bool completed = false;
    for (rlim_t mb = 2; mb <= 96 && !completed; mb += 2) {
      SCOPED_TRACE(std::to_string(mb) + " MB");
      RunOptions opt;
      opt.omp_threads = 2;
      opt.address_space_bytes = mb << 20;
      opt.err = std::nullopt;
      const RunResult res = RunIn(dir.path(), prog, {"ab", "in.txt"}, opt);
      // Below the program's own image (its code and zeroed data, about
      // 1.7 MB) and its loader, the kernel ends the exec itself before any
      // of the program runs.
      if (res.signal == SIGSEGV && res.out.empty() && exhausted == 0 && mb <= 4) continue;
      ASSERT_EQ(res.signal, 0) << res.out << res.err;
      if (res.exit_code == 0) {
        EXPECT_EQ(res.dump.value_or("(none)"), "[ab] ab cd /in.txt/\r\n[ab] ab /in.txt/\r\n");
        completed = true;
      } else if (res.out.find("Brisalma: Needed memory allocation denied!") != std::string::npos) {
        EXPECT_EQ(res.exit_code, 1);
        const std::string tail = "\nBrisalma: Needed memory allocation denied!\n\n";
        EXPECT_TRUE(res.out.size() >= tail.size() &&
                    res.out.compare(res.out.size() - tail.size(), tail.size(), tail) == 0)
            << res.out;
        ++exhausted;
      } else {
        // Below what the dynamic loader needs, the program never starts.
        EXPECT_EQ(res.exit_code, 127) << res.out << res.err;
      }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(exhausted, 0);
  }
}

TEST(BadInput, LargeBlockWithoutLineFeed) {
  ExpectBadCases(
      {{"one block without LF",
        [](const ScratchDir& d) {
          WithOldDump(d);
          WriteFile(d / "in.txt", std::string(kBlock, 'a'));
        },
        {"aa", "in.txt"},
        Progress(1) +
            "Brisalma: Failure! Too long line encountered. Increase Master-Buffer size.\n",
        1,
        DumpIs::kFile,
        ""}});
}

TEST(BadInput, FuzzyXgramOf127Bytes) {
  const std::string x127(127, 'x');
  ExpectBadCases({
      // Ended by LF alone: the run stops; what was written stays.
      {"LF",
       [&](const ScratchDir& d) { WriteFile(d / "in.txt", "cat\ncot\n" + x127 + "\ncat\n"); },
       {"1", "cat", "in.txt"},
       "\nBrisalma: Incoming xgram exceeding the limit.\n",
       2,
       DumpIs::kFile,
       "cat\r\ncot\r\n"},
  });
  // Ended by CR LF it is too long to be examined, and only counted; the other
  // regimes examine it like any line.
  const std::string crlf = "cat\n" + x127 + "\r\ncat\n";
  const std::string both = crlf + x127 + "\n";
  struct Run {
    std::vector<std::string> args;
    std::string input;
    std::string report;
  };
  const Run runs[] = {
      {{"0", "cat", "in.txt"}, crlf, LineReport(3, 2, 2)},
      {{"x*", "in.txt"}, both, LineReport(4, 4, 2)},
      {{"xx", "in.txt"}, both, ExactReport(2)},
  };
  for (const Program& prog : kPrograms) {
    for (const auto& [args, input, report] : runs) {
      SCOPED_TRACE(std::string(prog.name) + " " + args.end()[-2]);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      const RunResult res = RunIn(dir.path(), prog, args);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + report));
    }
  }
}

TEST(BadInput, NulBytesCutRecordsButNotLines) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string dump;
  };
  const Case cases[] = {
      {{"key", "bin"}, "key\0tail\na\0b key\nnone\n"s, "[key] key /bin/\r\n[key] a /bin/\r\n"},
      // The matcher sees the whole line, NUL bytes included.
      {{"*key*", "bin"}, "a\0key\nkey\0\nk\0ey\n"s, "[*key*] a /bin/\r\n[*key*] key /bin/\r\n"},
      {{"a#c", "bin"}, "a\0c\nac\n"s, "[a#c] a /bin/\r\n"},
      {{"1", "abxc", "bin"}, "ab\0c\nab\0d\n"s, "ab\r\n"},
  };
  for (const Program& prog : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + Visible(c.input, 0));
      ScratchDir dir;
      WriteFile(dir / "bin", c.input);
      const RunResult res = RunIn(dir.path(), prog, c.args);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(res.dump.value_or(""), c.dump));
    }
  }
}

TEST(BadInput, BinaryGarbageMatchesTheModel) {
  // Short lines of arbitrary bytes: NUL, CR, bytes above 0x7F, no 127-byte
  // line (that one has its own test).
  Rng rng(20261221);
  std::string data;
  while (data.size() < 200000) {
    const uint32_t len = rng.Below(60);
    for (uint32_t i = 0; i < len; ++i) {
      char c = static_cast<char>(rng.Below(256));
      if (c == '\n') c = 'k';
      data += c;
    }
    if (rng.Chance(100)) data += "key";
    if (rng.Chance(100)) data += rng.Chance(500) ? "k-y" : "K y";
    data += '\n';
  }
  data += "key";  // never reported: no LF after it
  ScratchDir dir;
  WriteFile(dir / "garbage.bin", data);
  const Blocks blocks = BlockLayout(data);
  const Query queries[] = {{Regime::kExact, "key", 0, "garbage.bin"},
                           {Regime::kWildcards, "*k~y*", 0, "garbage.bin"},
                           {Regime::kFuzzy, "key", 3, "garbage.bin"}};
  for (const Query& q : queries) {
    const Expected exp = Reference(q, data);
    ASSERT_GT(exp.dumped, 10u) << q.Name();
    for (const Program& prog : kPrograms) ExpectCompleteRun(dir, prog, q, exp, blocks);
  }
}

}  // namespace
// An old dump of megabytes is not emptied in place but replaced by a new
// file: what the run leaves must be what emptying it would have left, the
// file's mode and every other name of it included.
TEST(BadInput, LargeOldDumpEndsAsIfEmptied) {
  const std::string old_dump(5 << 20, 'o');
  const std::string records = "[ab] ab /in.txt/\r\n[ab] xab /in.txt/\r\n";
  enum class Shape { kPlain, kHardLink, kSymlink };
  for (const Program& prog : kPrograms)
    for (const Shape shape : {Shape::kPlain, Shape::kHardLink, Shape::kSymlink}) {
      SCOPED_TRACE(testing::Message() << prog.name << ", shape " << static_cast<int>(shape));
      ScratchDir dir;
      WriteFile(dir / "in.txt", "ab\nxab\nnone\n");
      const std::string file = shape == Shape::kSymlink ? dir / "target.txt" : dir / kDump;
      WriteFile(file, old_dump);
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
      if (shape == Shape::kSymlink) {
        ASSERT_EQ(symlink("target.txt", (dir / kDump).c_str()), 0);
      }
      if (shape == Shape::kHardLink) {
        ASSERT_EQ(link(file.c_str(), (dir / "other.txt").c_str()), 0);
      }
      const RunResult run = RunIn(dir.path(), prog, {"ab", "in.txt"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(ReadFile(file), records);
      struct stat st;
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      struct stat named;
      ASSERT_EQ(lstat((dir / kDump).c_str(), &named), 0);
      EXPECT_EQ(S_ISLNK(named.st_mode), shape == Shape::kSymlink);
      if (shape == Shape::kHardLink) {
        EXPECT_EQ(ReadFile(dir / "other.txt"), records);
        EXPECT_EQ(st.st_nlink, 2u);
      }
      // Nothing left beside the dump: no new file took the name half way.
      int entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
      }
      EXPECT_EQ(entries, shape == Shape::kPlain ? 2 : 3);
    }
}

TEST(BadInput, DumpKeepsNoDiskSpaceBeyondItsRecords) {
  // The dump's disk space is reserved ahead of its records; the run gives
  // back what they did not fill, so the file takes the room of its size.
  std::string in;
  std::string records;
  // About 5 MB of records: the space reserved reaches well past them.
  for (int line = 0; in.size() < (2u << 20); ++line) {
    const std::string text = "ab " + std::to_string(line);
    in += text + "\n";
    records += "[ab] " + text + " /in.txt/\r\n";
  }
  for (const Program& prog : kPrograms) {
    SCOPED_TRACE(prog.name);
    ScratchDir dir;
    WriteFile(dir / "in.txt", in);
    const RunResult run = RunIn(dir.path(), prog, {"ab", "in.txt"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / kDump) == records);
    struct stat st;
    ASSERT_EQ(stat((dir / kDump).c_str(), &st), 0);
    EXPECT_LE(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) + (64u << 10))
        << "blocks past the end of the dump";
  }
}

}  // namespace blackbox
