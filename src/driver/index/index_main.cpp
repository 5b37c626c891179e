/*
 * Runs the brisalma-index command, which either writes an index of one file or checks a file
 * against its index. IndexMain reads the options and hands over to Build or Verify, which both
 * open the input and take its identity through OpenInput before BuildIndex reads it. Build writes
 * to a temporary file beside the target and renames it into place only when it is complete. Verify
 * compares identities first, then builds a second index in a nameless temporary file and compares
 * the two byte by byte.
 */
#include "driver/index/index_main.h"

#include <brisalma_version.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fail.h"
#include "driver/index/identity.h"
#include "driver/index/index_file.h"

namespace brisalma {

namespace {

constexpr ProgramVoice kIndexVoice{"brisalma-index", false, "brisalma-index: memory exhausted\n",
                                   2};

constexpr char kUsage[] =
    "Usage: brisalma-index FILE [-o PATH]\n"
    "       brisalma-index --verify FILE [--index PATH]\n"
    "Writes an index of FILE (by default FILE.bidx beside it), with which\n"
    "brisalma-grep --index answers searches of FILE without reading it whole;\n"
    "or reads FILE whole against its index.\n"
    "\n"
    "  -o, --output PATH  write the index to PATH (replaced only when it is an index)\n"
    "      --verify       read FILE whole and compare it with its index: status 0\n"
    "                     when they agree, 1 (with a message) when not\n"
    "      --index PATH   the index --verify reads (by default FILE.bidx)\n"
    "  -j, --threads N    build on N threads (by default every CPU the process may use)\n"
    "      --help         this help\n"
    "  -V, --version      the version\n"
    "\n"
    "The index records what identifies FILE (size, mtime and ctime, device and\n"
    "inode, and a CRC-32 of 64 blocks sampled across it): a search through an\n"
    "index whose file has changed warns and reads the file instead.  A progress\n"
    "line goes to standard error when it is a terminal.  Exit status 0 on\n"
    "success, 1 when --verify finds a difference, 2 on an error.\n";

// The affinity mask comes first because it respects limits set on the process, such as by taskset.
// The count of online CPUs is used only when the mask cannot be read, and the result is at least
// 1.
int Threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always have a slash
// and a name added.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct Progress {
  std::string name;
  bool shown = false;
};

// BuildIndex calls this from its reporter thread, and once more from its own after joining that
// one. The carriage return writes each line over the last. An empty file counts as 100 percent,
// which avoids dividing by 0.
void ShowProgress(void* context, uint64_t done, uint64_t total) {
  Progress& p = *static_cast<Progress*>(context);
  const unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>(static_cast<double>(done) * 100.0 / total);
  std::fprintf(stderr, "\rbrisalma-index: %s: %3u %% (%llu of %llu MB)", p.name.c_str(), percent,
               static_cast<unsigned long long>(done >> 20),
               static_cast<unsigned long long>(total >> 20));
  std::fflush(stderr);
  p.shown = true;
}

// Opens FILE for the index: a regular file, with its identity.
int OpenInput(const std::string& file, struct stat* info, FileIdentity* id) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(2, "%s: %s\n", file.c_str(), std::strerror(errno));
  if (fstat(fd, info) != 0) Fail(2, "%s: %s\n", file.c_str(), std::strerror(errno));
  if (!S_ISREG(info->st_mode)) Fail(2, "%s: not a regular file\n", file.c_str());
  if (!IdentityOf(fd, *info, id)) Fail(2, "%s: %s\n", file.c_str(), std::strerror(errno));
  return fd;
}

// Refuses to replace anything that does not begin as an index, so a mistyped -o does not cost the
// user another file. The old index stays in place until the new one is complete.
int Build(const std::string& file, const std::string& out_path, int threads) {
  struct stat info;
  FileIdentity id;
  const int in = OpenInput(file, &info, &id);
  struct stat there;
  if (stat(out_path.c_str(), &there) == 0) {
    // Compares device and inode and not the paths, so a symbolic or hard link to the input is
    // caught as well.
    if (there.st_dev == info.st_dev && there.st_ino == info.st_ino)
      Fail(2, "%s: it is the file to index\n", out_path.c_str());
    const int old = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool is_index = old >= 0 && S_ISREG(there.st_mode) && LooksLikeIndex(old);
    if (old >= 0) close(old);
    if (!is_index) Fail(2, "%s: exists and is not an index; not replaced\n", out_path.c_str());
  }
  const std::string dir = DirOf(out_path);
  // The temporary file is in the target's own directory because rename cannot cross file systems;
  // within one it replaces the old index in a single step.
  std::string temp = out_path + ".XXXXXX";
  const int out = mkstemp(&temp[0]);
  if (out < 0) Fail(2, "%s: %s\n", temp.c_str(), std::strerror(errno));
  // mkstemp creates the file with mode 0600, so it gets the mode an ordinary new file would have:
  // with a umask of 022 that is 0644, with 077 it is 0600.
  fchmod(
      out, 0644 & ~[] {
        // The umask can only be read by setting it, so it is put back at once. It belongs to the
        // whole process, so this comes before BuildIndex starts its threads.
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
  Progress progress{file};
  BuildProgress report;
  if (isatty(STDERR_FILENO)) {
    report.report = ShowProgress;
    report.context = &progress;
  }
  std::string error;
  const bool ok = BuildIndex(in, id, out, dir, threads, report, &error);
  // The reporter thread has been joined by now, so shown can be read without a lock. The newline
  // keeps a message that follows off the progress line.
  if (progress.shown) std::fputc('\n', stderr);
  // The order matters: close can still report a failed write, and only after it succeeds does the
  // new index take the target's name.
  if (!ok || close(out) != 0 || rename(temp.c_str(), out_path.c_str()) != 0) {
    // Saved before unlink, which may change errno. It is used only when the build itself
    // succeeded; otherwise BuildIndex has left its own message.
    const int e = errno;
    unlink(temp.c_str());
    Fail(2, "%s: %s\n", out_path.c_str(), ok ? std::strerror(e) : error.c_str());
  }
  close(in);
  return 0;
}

int Verify(const std::string& file, const std::string& index_path, int threads) {
  IndexFile index;
  std::string error;
  if (!index.Open(index_path, &error)) Fail(2, "%s: %s\n", index_path.c_str(), error.c_str());
  struct stat info;
  FileIdentity id;
  const int in = OpenInput(file, &info, &id);
  // The cheap check comes first: when size, time or sampled blocks differ, the file need not be
  // read whole.
  if (!SameFile(id, index.identity())) {
    Warn("%s: differs from its index %s (size, time or sampled blocks)\n", file.c_str(),
         index_path.c_str());
    return 1;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string temp = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") +
                     "/.brisalma-index-verify.XXXXXX";
  const int out = mkstemp(&temp[0]);
  if (out < 0) Fail(2, "%s: %s\n", temp.c_str(), std::strerror(errno));
  // The open descriptor keeps the file alive without its name, so nothing is left to clean up on
  // the exits below. The build's own spill files go to the same directory.
  unlink(temp.c_str());
  if (!BuildIndex(in, id, out, DirOf(temp), threads, BuildProgress(), &error))
    Fail(2, "%s: %s\n", file.c_str(), error.c_str());
  // The sections are made the same way from the same bytes: any byte of
  // them that differs is a difference of the file.
  const off_t built = lseek(out, 0, SEEK_END);
  bool same = built >= 0 && static_cast<uint64_t>(built) == index.size();
  std::vector<unsigned char> buf(uint64_t{1} << 20);
  // Starts after the text head, because that also records ctime, device and inode, which can
  // differ for a file whose contents are the same.
  for (uint64_t at = kIndexTextHead; same && at < index.size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), index.size() - at));
    const ssize_t got = pread(out, buf.data(), n, static_cast<off_t>(at));
    if (got <= 0) Fail(2, "%s: %s\n", temp.c_str(), std::strerror(errno));
    same = std::memcmp(buf.data(), index.data() + at, static_cast<size_t>(got)) == 0;
    // pread may return less than was asked for, so only the bytes received are compared and the
    // position moves by that many.
    at += static_cast<uint64_t>(got);
  }
  close(out);
  close(in);
  if (!same) {
    Warn("%s: differs from its index %s\n", file.c_str(), index_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int IndexMain(int argc, char** argv) {
  SetProgramVoice(kIndexVoice);
  std::string file, out, index;
  bool verify = false;
  int threads = Threads();
  std::vector<std::string> operands;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    // Takes the next argument as the option's value and moves k past it, so the loop does not read
    // it again as an option or operand.
    auto value = [&](const char* what) -> std::string {
      if (k + 1 >= argc)
        Fail(2, "option %s needs %s\nTry 'brisalma-index --help'.\n", a.c_str(), what);
      return argv[++k];
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-V" || a == "--version") {
      std::printf("brisalma-index %s\n", BRISALMA_VERSION);
      return 0;
    } else if (a == "-o" || a == "--output") {
      out = value("a path");
    } else if (a.rfind("--output=", 0) == 0) {
      out = a.substr(9);
    } else if (a == "--index") {
      index = value("a path");
    } else if (a.rfind("--index=", 0) == 0) {
      index = a.substr(8);
    } else if (a == "--verify") {
      verify = true;
    } else if (a == "-j" || a == "--threads") {
      // atoi gives 0 for text that is not a number, so the test below turns that away too.
      threads = std::atoi(value("a number").c_str());
      if (threads < 1) Fail(2, "-j takes a number of threads, 1 or more\n");
    } else if (a == "--") {
      // After "--" everything is an operand, which lets a file name begin with a dash.
      for (++k; k < argc; ++k) operands.push_back(argv[k]);
    } else if (a.size() > 1 && a[0] == '-') {
      // A single "-" is not treated as an option: it falls through and is taken as a file name.
      Fail(2, "unknown option %s\nTry 'brisalma-index --help'.\n", a.c_str());
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() != 1)
    Fail(2, "%s\nTry 'brisalma-index --help'.\n",
         operands.empty() ? "no FILE given" : "one FILE at a time");
  file = operands[0];
  // Options of the other mode are refused and not ignored. An empty path counts as not given, so
  // FILE.bidx is used.
  if (verify) {
    if (!out.empty()) Fail(2, "--verify writes nothing: -o is not for it\n");
    return Verify(file, index.empty() ? file + ".bidx" : index, threads);
  }
  if (!index.empty()) Fail(2, "--index is for --verify; the index to write is -o\n");
  return Build(file, out.empty() ? file + ".bidx" : out, threads);
}

}  // namespace brisalma
