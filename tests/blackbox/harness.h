// Runs the two built programs as a user would: in a fresh scratch directory,
// with a controlled environment, capturing standard output, the exit code
// and the dump file left behind.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace blackbox {

// The dump file's fixed name, in the current directory of the run.
inline constexpr char kDump[] = "Brisalma.txt";
inline constexpr uint64_t kBlock = 7340032;  // bytes per read of the block loop

struct Program {
  const char* name;
  const char* exe;
  bool parallel;  // the OpenMP build
};

inline const Program kParallel{"Brisalma", BRISALMA_EXE, true};
inline const Program kMonad{"Brisalma-monad", BRISALMA_MONAD_EXE, false};
inline const Program kPrograms[] = {kParallel, kMonad};

// Failed checks of the running test so far (0 outside a test).
inline int FailuresSoFar() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  int failed = 0;
  for (int k = 0; k < info->result()->total_part_count(); ++k)
    failed += info->result()->GetTestPartResult(k).failed();
  return failed;
}

// A directory under $TMPDIR (or /tmp), removed with everything in it unless
// a check failed while it existed.  Then it stays for a look at the input and
// the dump, and its path is printed; only files of more than kKeepFileMax
// bytes are removed from it (inputs the test makes again).
class ScratchDir {
 public:
  static constexpr uintmax_t kKeepFileMax = uintmax_t{1} << 30;

  ScratchDir() : failures_at_start_(FailuresSoFar()) {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/brisalma-bb-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (FailuresSoFar() == failures_at_start_) {
      std::filesystem::remove_all(path_, ec);  // never follows symbolic links
      return;
    }
    std::string removed;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      std::error_code size_ec;
      if (!entry.is_regular_file(size_ec) || entry.is_symlink(size_ec)) continue;
      const uintmax_t size = entry.file_size(size_ec);
      if (size_ec || size <= kKeepFileMax) continue;
      removed += " " + entry.path().filename().string() + " (" + std::to_string(size) + " bytes)";
      std::filesystem::remove(entry.path(), size_ec);
    }
    std::fprintf(stderr, "Scratch folder of the failed test kept: %s%s%s\n", path_.c_str(),
                 removed.empty() ? "" : "; removed as too large:", removed.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  int failures_at_start_;
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

inline std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// OMP_NUM_THREADS for a run; std::nullopt leaves it unset.
struct RunOptions {
  std::optional<int> omp_threads;
  std::vector<std::string> extra_env;  // NAME=value entries added after the above
  int timeout_seconds = 240;
  // What the run's standard error must hold, checked by RunIn: empty unless
  // the test says otherwise (every message of the programs but the one about
  // a console that cannot be written goes to standard output); nullopt
  // leaves it unchecked.
  std::optional<std::string> err = std::string();
  // Bytes a writer process sends to the run: through a pipe on its standard
  // input, or, when feed_path is set, into that FIFO (the writer's open
  // waits for the run's, as with any writer).  Not copied: must outlive the run.
  const std::string* feed = nullptr;
  std::string feed_path;
  // The feed comes through a socket on standard input instead of a pipe.
  bool feed_socket = false;
  // The stack limit (RLIMIT_STACK) of the run, which glibc also gives each
  // thread it creates; std::nullopt keeps the test's own.
  std::optional<rlim_t> stack_bytes;
  // The address space limit (RLIMIT_AS) of the run.
  std::optional<rlim_t> address_space_bytes;
  // The file-size limit (RLIMIT_FSIZE, in bytes) of the run, as ulimit -f sets it.
  std::optional<rlim_t> file_size_bytes;
  // The user and group the run has (set by the child before exec, when the
  // test runs as root); its supplementary groups are dropped.
  std::optional<std::pair<uid_t, gid_t>> run_as;
  // Signals the run starts with ignored, as nohup or a script's background
  // job starts it.
  std::vector<int> ignored_signals;
  // The run leads a process group of its own, as a job a shell or a job
  // controller starts, so that a trigger may signal the whole group.
  bool own_group = false;
  // The writer stops after this many bytes of the feed until the trigger
  // below has fired (or the run has ended), then writes the rest.
  size_t feed_hold = std::string::npos;

  // Where the run's standard output and input go: a pipe the test reads
  // (closed by the test when the trigger fires, if close_stdout_on_trigger),
  // a closed descriptor, or /dev/full.
  // kBlocked: a pipe that is full when the run starts and that nobody
  // reads, as a paused pager's.
  enum class Console { kPipe, kClosed, kFull, kBlocked };
  Console stdout_to = Console::kPipe;
  bool stdin_closed = false;
  // Called once with the run's process id, as soon as the standard output
  // read so far satisfies TRIGGER_WHEN.
  std::function<bool(const std::string&)> trigger_when;
  std::function<void(pid_t)> trigger;
  // Else, called every few milliseconds with the run's process id until it
  // returns true (it fires whatever it needs itself).
  std::function<bool(pid_t)> trigger_poll;
  bool close_stdout_on_trigger = false;
};

struct RunResult {
  int exit_code = -1;  // -1 unless the program exited by itself
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  // Brisalma.txt's content when it is a regular file (not followed through a
  // symbolic link: one pointing to /dev/full would never end).
  std::optional<std::string> dump;
  int64_t wall_ms = 0;
};

// The environment of the test, less every OpenMP setting, plus the one asked for.
inline std::vector<std::string> ChildEnvironment(const RunOptions& opt) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.rfind("OMP_", 0) == 0 || v.rfind("GOMP_", 0) == 0) continue;
    env.emplace_back(v);
  }
  if (opt.omp_threads) env.push_back("OMP_NUM_THREADS=" + std::to_string(*opt.omp_threads));
  env.insert(env.end(), opt.extra_env.begin(), opt.extra_env.end());
  return env;
}

// Starts a process that writes DATA to FD, or to PATH opened for writing
// when FD < 0, and ends.  After HOLD bytes it waits until GO's write end is
// closed.
inline pid_t StartWriter(int fd, const std::string& path, const std::string& data, size_t hold,
                         const int go[2], std::initializer_list<int> not_ours) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  close(go[1]);
  // The test's ends of the run's output pipes: kept open here, they would
  // keep a reader that the test closed alive.
  for (const int other : not_ours) close(other);
  if (fd < 0) fd = open(path.c_str(), O_WRONLY);
  size_t done = 0;
  bool held = false;
  while (fd >= 0) {
    if (done == hold && !held) {  // also with nothing to write at all
      held = true;
      char b;
      while (read(go[0], &b, 1) < 0 && errno == EINTR) {
      }
    }
    if (done >= data.size()) break;
    const size_t until = done < hold && hold < data.size() ? hold : data.size();
    const ssize_t n = write(fd, data.data() + done, until - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader has gone
    done += static_cast<size_t>(n);
  }
  _exit(0);
}

inline RunResult RunIn(const std::string& dir, const Program& prog,
                       const std::vector<std::string>& args, const RunOptions& opt = {}) {
  std::vector<std::string> argv_s{prog.exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ChildEnvironment(opt);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  int blocked[2] = {-1, -1};
  if (opt.stdout_to == RunOptions::Console::kBlocked) {
    if (pipe2(blocked, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Filled to the brim before the run: its first flush waits.
    fcntl(blocked[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (write(blocked[1], page.data(), page.size()) > 0) {
    }
    const int err = errno;
    if (write(blocked[1], "x", 1) >= 0 || errno != EAGAIN || err != EAGAIN)
      throw std::runtime_error("the blocked console is not full");
    fcntl(blocked[1], F_SETFL, 0);
  }
  int in_pipe[2] = {-1, -1};
  if (opt.feed != nullptr && opt.feed_path.empty() &&
      (opt.feed_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe)
                       : pipe2(in_pipe, O_CLOEXEC)) != 0)
    throw std::runtime_error("pipe failed");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = in_pipe[0] >= 0 ? in_pipe[0] : open("/dev/null", O_RDONLY);
    if (chdir(dir.c_str()) != 0 || null_in < 0) _exit(126);
    if (opt.stack_bytes) {
      const rlimit limit{*opt.stack_bytes, *opt.stack_bytes};
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    }
    if (opt.address_space_bytes) {
      const rlimit limit{*opt.address_space_bytes, *opt.address_space_bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (opt.file_size_bytes) {
      const rlimit limit{*opt.file_size_bytes, *opt.file_size_bytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (opt.run_as && (setgroups(0, nullptr) != 0 || setgid(opt.run_as->second) != 0 ||
                       setuid(opt.run_as->first) != 0))
      _exit(126);
    for (const int sig : opt.ignored_signals) signal(sig, SIG_IGN);
    if (opt.own_group && setpgid(0, 0) != 0) _exit(126);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (opt.stdin_closed) close(0);
    if (opt.stdout_to == RunOptions::Console::kClosed) close(1);
    if (opt.stdout_to == RunOptions::Console::kBlocked && dup2(blocked[1], 1) < 0) _exit(126);
    if (opt.stdout_to == RunOptions::Console::kFull) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(126);
    }
    execve(prog.exe, argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (blocked[1] >= 0) close(blocked[1]);
  pid_t writer = -1;
  int go[2] = {-1, -1};
  if (opt.feed != nullptr) {
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    writer = StartWriter(in_pipe[1], opt.feed_path, *opt.feed, opt.feed_hold, go,
                         {out_pipe[0], err_pipe[0]});
    close(go[0]);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
  }
  const auto release_writer = [&go] {
    if (go[1] >= 0) close(go[1]);
    go[1] = -1;
  };
  bool triggered = !opt.trigger_when && !opt.trigger_poll;

  RunResult res;
  const auto deadline = started + std::chrono::seconds(opt.timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      res.timed_out = true;
      kill(pid, SIGKILL);  // our own child only
      break;
    }
    const int n =
        poll(fds, 2, static_cast<int>(std::min<int64_t>(left, opt.trigger_poll ? 5 : 1000)));
    if (!triggered && opt.trigger_poll && opt.trigger_poll(pid)) {
      triggered = true;
      release_writer();
    }
    if (n < 0 && errno == EINTR) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[1 << 16];
      const ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[k]->append(buf, static_cast<size_t>(got));
        if (k == 0 && !triggered && opt.trigger_when && opt.trigger_when(res.out)) {
          triggered = true;
          if (opt.trigger) opt.trigger(pid);
          // Gone before the rest of the feed comes, so that a run cannot
          // write its next lines to a reader that is about to go.
          if (opt.close_stdout_on_trigger) {
            close(fds[0].fd);
            fds[0].fd = -1;
            --open_fds;
          }
          release_writer();
        }
      } else if (got == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  release_writer();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (blocked[0] >= 0) close(blocked[0]);
  res.wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  if (writer > 0) {
    // Still waiting for a reader, or for one that stopped reading.
    kill(writer, SIGKILL);
    while (waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  if (opt.err) {
    EXPECT_EQ(res.err, *opt.err) << prog.name << "'s standard error";
  }

  struct stat st;
  const std::string dump_path = dir + "/" + kDump;
  if (lstat(dump_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) res.dump = ReadFile(dump_path);
  return res;
}

// Whether a thread of process PID sits in a write(2) or writev(2) that
// waits (read off /proc/PID/task/*/syscall, whose first figure is the
// system call a blocked thread is in).
inline bool SomeThreadWaitsInWrite(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const std::optional<std::string> call = ReadFile(task.path() / "syscall");
    if (!call) continue;
    const long number = std::strtol(call->c_str(), nullptr, 10);
    if (number == SYS_write || number == SYS_writev) return true;
  }
  return false;
}

// A trigger_poll that sends SIG once a thread of the run has waited in a
// write for a while (seen on two looks 100 ms apart), so that the signal
// finds it blocked, not about to write.
inline std::function<bool(pid_t)> SignalOnceBlockedInWrite(int sig) {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [sig, since](pid_t pid) {
    if (!SomeThreadWaitsInWrite(pid)) {
      since->reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!*since) *since = now;
    if (now - **since < std::chrono::milliseconds(100)) return false;
    kill(pid, sig);
    return true;
  };
}

// ---- Expected console texts ----

inline const std::string kBanner =
    "Brisalma, a superfast exact & wildcards & Levenshtein Distance (Wagner-Fischer) searcher, "
    "revision 1-++fix, written by the Brisalma developers, December 2026.\n";

inline const std::string kUsage =
    "Usage: Brisalma [AtMostLevenshteinDistance] string textualfile\n"
    "Note1: There are three regimes: exact, wildcards and fuzzy searches. First two kick in when "
    "2 parameters are given, fuzzy when 3.\n"
    "Note2: What decides whether exact or wildcards? Of course presence of at least one wildcard. "
    "To see exact search see Example #4.\n"
    "Note3: Exact search hits with 'Tetrahop'.\n"
    "Note4: Incoming string is automatically lowercased for wildcards searches i.e. they are case "
    "insensitive.\n"
    "Note5: Incoming string could be up to 21168/126 chars for exact&wildcards/Levenshtein "
    "respectively.\n"
    "Note6: Incoming textualfile could be bigger than 4GB.\n"
    "Note7: Each line should end with [CR]LF, that is Windows or/and UNIX style.\n"
    "Note8: The dump goes to Brisalma.txt file.\n"
    "Note9: Seven wildcards are available:\n"
    "       wildcard '*' any character(s) or empty,\n"
    "       wildcard '@'/'#' any character {or empty}/{and not empty},\n"
    "       wildcard '^'/'$' any ALPHA character {or empty}/{and not empty},\n"
    "       wildcard '|'/'~' any NON-ALPHA character {or empty}/{and not empty}.\n"
    "Example1: E:\\>Brisalma 0 ramjet DORNVALE.wrd\n"
    "Example2: E:\\>Brisalma 3 psychedlicize DORNVALE.wrd\n"
    "Example3: E:\\>Brisalma \"psyched^^^^^^ize^\" DORNVALE.wrd\n"
    "Example4: E:\\>Brisalma \"metal fatigue\" enwiki-20121201-pages-articles.xml\n"
    "Example5: E:\\>Brisalma \"out^^^^^^^^^^^^^ize*\" DORNVALE.wrd\n"
    "          E:\\>type Brisalma.txt\n"
    "          [out^^^^^^^^^^^^^ize*] outhyperbolize /DORNVALE.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outsize /DORNVALE.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outsized /DORNVALE.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outstrategize /DORNVALE.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outtyrannize /DORNVALE.wrd/\n";

// The processors the OpenMP runtime sees: those of the affinity mask, which the
// child inherits.
inline int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return CPU_COUNT(&set);
}

inline std::string StartupLines(const Program& prog, const RunOptions& opt = {}) {
  if (!prog.parallel) return "Enforcing MONAD i.e. single-thread ...\n";
  const int procs = ProcessorCount();
  return "omp_get_num_procs( ) = " + std::to_string(procs) +
         "\nomp_get_max_threads( ) = " + std::to_string(opt.omp_threads.value_or(procs)) +
         "\nEnforcing DUDAZOVED i.e. hexadecuple-threads ...\n";
}

// Everything a run prints before it touches the input.
inline std::string Prelude(const Program& prog, const RunOptions& opt = {}) {
  return kBanner + StartupLines(prog, opt) + "Allocating Master-Buffer 7MB ... OK\n";
}

inline std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// Progress lines as they look after MaskFigures.
inline std::string Progress(uint64_t blocks) {
  static const char* const kSpin[4] = {"|", "/", "-", "\\"};
  std::string s;
  for (uint64_t b = 0; b < blocks; ++b) s += std::string(kSpin[b % 4]) + "; F bytes/clock\r";
  return s;
}

inline std::string ExactReport(uint64_t dumped) {
  return "\nBrisalma: Dumped xgrams: " + Grouped(dumped) +
         "\nBrisalma: Performance: N KB/clock\nBrisalma: Done.\n";
}

inline std::string LineReport(uint64_t total, uint64_t checked, uint64_t dumped) {
  return "\nBrisalma: Total/Checked/Dumped xgrams: " + Grouped(total) + "/" + Grouped(checked) +
         "/" + Grouped(dumped) +
         "\nBrisalma: Performance: N KB/clock\nBrisalma: Performance: N xgrams/clock"
         "\nBrisalma: Done.\n";
}

// Replaces the throughput figures, which depend on the clock, by fixed marks.
// Only figures of the right shape are replaced, so a malformed one still shows.
inline std::string MaskFigures(const std::string& out) {
  static const std::regex kReport("Performance: [0-9]{1,3}(,[0-9]{3})* (KB|xgrams)/clock\n");
  static const std::regex kProgress(
      "([|/\\\\-]); [0-9]{2},[0-9]{3},[0-9]{3},[0-9]{3} bytes/clock\r");
  const std::string s = std::regex_replace(out, kReport, "Performance: N $2/clock\n");
  return std::regex_replace(s, kProgress, "$1; F bytes/clock\r");
}

// The KB/clock figure of a report, or nullopt.
inline std::optional<uint64_t> KilobytesPerClock(const std::string& out) {
  static const std::regex kFig("Performance: ([0-9,]+) KB/clock\n");
  std::smatch m;
  if (!std::regex_search(out, m, kFig)) return std::nullopt;
  std::string digits = m[1];
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  return std::stoull(digits);
}

// Dump records, each with its closing END: its LF, or where the pattern
// quoted in a record may hold an LF itself, the " /input/\r\n" that
// follows the xgram (RecordEnd).
inline std::vector<std::string> SplitRecords(std::string_view dump, std::string_view end = "\n") {
  std::vector<std::string> recs;
  size_t from = 0;
  while (from < dump.size()) {
    size_t at = dump.find(end, from);
    // A torn tail stays visible.
    const size_t next = at == std::string_view::npos ? dump.size() : at + end.size();
    recs.emplace_back(dump.substr(from, next - from));
    from = next;
  }
  return recs;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace blackbox
