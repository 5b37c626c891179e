// Runs a program as a shell user would, with LC_ALL=C, in a directory of its
// own: standard input from a file, from a pipe or empty; standard output and
// standard error captured in full; the exit status or the signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace grep_test {

inline const char* const kGnuGrep = "/usr/bin/grep";

inline bool HaveGnuGrep() { return access(kGnuGrep, X_OK) == 0; }

class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/brisalma-grep-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
};

enum class Stdin { kEmpty, kFile, kPipe };

struct Invocation {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  Stdin stdin_kind = Stdin::kEmpty;
  std::string input;  // standard input's bytes for kFile and kPipe
  bool ignore_sigpipe = false;
  std::vector<std::string> env;               // beyond (or in place of) LC_ALL=C and PATH
  std::optional<rlim_t> address_space_bytes;  // RLIMIT_AS of the run
  // RLIMIT_NOFILE of the run, soft and hard.  The run then starts with no
  // descriptor of the test's open beyond 0, 1 and 2, but those of
  // INHERITED (on /dev/null), as a parent may leave them.
  std::optional<rlim_t> open_files;
  std::vector<int> inherited;
};

// Reads from FD into *GOT what a run writes, until it holds WANT or 20
// seconds have passed (or the writer is gone); whether it holds WANT.
inline bool ReadUntil(int fd, const std::string& want, std::string* got) {
  const auto start = std::chrono::steady_clock::now();
  while (got->find(want) == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->append(buf, static_cast<size_t>(n));
  }
  return got->find(want) != std::string::npos;
}

// The child's output goes to files, so that neither side can block the other;
// they lie outside every directory a test searches.
inline Result RunProgram(const Invocation& inv) {
  static Scratch capture;
  const std::string out_path = capture / "stdout", err_path = capture / "stderr";
  const std::string in_path = capture / "stdin";
  if (inv.stdin_kind == Stdin::kFile) WriteFile(in_path, inv.input);
  // A child that leaves early must not take the test down with it.
  signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2] = {-1, -1};
  if (inv.stdin_kind == Stdin::kPipe && pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(inv.cwd.c_str()) != 0) _exit(127);
    int in = -1;
    if (inv.stdin_kind == Stdin::kFile) in = open(in_path.c_str(), O_RDONLY);
    if (inv.stdin_kind == Stdin::kEmpty) in = open("/dev/null", O_RDONLY);
    if (inv.stdin_kind == Stdin::kPipe) in = pipe_fds[0];
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, inv.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (inv.open_files) {
      close_range(3, ~0U, 0);
      const int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd < 0) _exit(126);
      for (const int fd : inv.inherited)
        if (fd != null_fd && dup2(null_fd, fd) != fd) _exit(126);
      if (std::find(inv.inherited.begin(), inv.inherited.end(), null_fd) == inv.inherited.end())
        close(null_fd);
      const rlimit limit{*inv.open_files, *inv.open_files};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (inv.address_space_bytes) {
      const rlimit limit{*inv.address_space_bytes, *inv.address_space_bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    std::vector<std::string> env_store = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    // The sanitizer stages' settings (report files, libomp left out) reach the
    // program, so that a report of its goes where the stage looks for it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name))
        env_store.push_back(std::string(name) + "=" + value);
    // One of the run's own takes the place of the same name's above (a
    // locale in place of LC_ALL=C).
    for (const std::string& e : inv.env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      auto same = std::find_if(env_store.begin(), env_store.end(),
                               [&](const std::string& s) { return s.rfind(name, 0) == 0; });
      if (same != env_store.end()) {
        *same = e;
      } else {
        env_store.push_back(e);
      }
    }
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : inv.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  std::thread feeder;
  if (inv.stdin_kind == Stdin::kPipe) {
    close(pipe_fds[0]);
    const int w = pipe_fds[1];
    feeder = std::thread([w, &inv] {
      size_t done = 0;
      while (done < inv.input.size()) {
        const ssize_t n = write(w, inv.input.data() + done, inv.input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader left early
        done += static_cast<size_t>(n);
      }
      close(w);
    });
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (feeder.joinable()) feeder.join();
  Result r;
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

}  // namespace grep_test
