// The read limit of this machine for a file already in the page cache: how fast the bytes
// can be copied out of the cache into the process, with no searching at all. A search that
// reads its input with pread cannot beat this, so the benchmark times it beside every case.
//
//   pread_limit [-t T] [-o COUNT_FILE] FILE   T threads (default: every CPU this process may
//                                             run on), each claiming 256 KB pieces of FILE
//                                             from one atomic counter and reading them into a
//                                             private buffer
//   pread_limit -1 [-o COUNT_FILE] FILE       one thread reading FILE in order into one 7 MB
//                                             buffer (Brisalma-monad's way of reading)
//
// Silent on success. With -o, the number of bytes read goes to COUNT_FILE, so the caller can
// check that every byte was read. Exit 0 on success, 1 on a read error, 2 on bad usage.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cpus_allowed.h"

namespace {

constexpr size_t kPiece = 256 * 1024;
// Brisalma's block: the single-thread mode reads as the single-thread program does.
constexpr size_t kBlock = 7 * 1024 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "pread_limit: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fputs("usage: pread_limit [-t THREADS | -1] [-o COUNT_FILE] FILE\n", stderr);
  std::exit(2);
}

// Reads [offset, offset + len) into buf, or up to the end of the file; returns the bytes read.
size_t ReadAt(int fd, char* buf, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, buf + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("pread");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Every thread takes the next piece from the counter until none is left: no start barrier,
// so a thread that starts late simply takes fewer pieces.
size_t ReadPieces(int fd, size_t pieces, std::atomic<size_t>* next) {
  std::vector<char> buf(kPiece);
  size_t bytes = 0;
  for (size_t i = next->fetch_add(1, std::memory_order_relaxed); i < pieces;
       i = next->fetch_add(1, std::memory_order_relaxed)) {
    bytes += ReadAt(fd, buf.data(), kPiece, static_cast<off_t>(i * kPiece));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  bool one = false;
  const char* count_file = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "t:1o:")) != -1) {
    switch (opt) {
      case 't': threads = std::atoi(optarg); if (threads < 1) Usage(); break;
      case '1': one = true; break;
      case 'o': count_file = optarg; break;
      default: Usage();
    }
  }
  if (optind + 1 != argc || (one && threads)) Usage();
  int fd = open(argv[optind], O_RDONLY);
  if (fd < 0) Fail(argv[optind]);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("fstat");
  size_t size = static_cast<size_t>(st.st_size);

  size_t bytes = 0;
  if (one) {
    std::vector<char> buf(kBlock);
    for (size_t n; (n = ReadAt(fd, buf.data(), kBlock, static_cast<off_t>(bytes))) > 0;) bytes += n;
  } else {
    if (threads == 0) threads = CpusAllowed();
    size_t pieces = (size + kPiece - 1) / kPiece;
    std::atomic<size_t> next{0};
    std::vector<size_t> got(static_cast<size_t>(threads));
    std::vector<std::thread> team;
    for (int t = 1; t < threads; ++t)
      team.emplace_back([&, t] { got[static_cast<size_t>(t)] = ReadPieces(fd, pieces, &next); });
    got[0] = ReadPieces(fd, pieces, &next);
    for (auto& th : team) th.join();
    for (size_t g : got) bytes += g;
  }
  close(fd);

  if (count_file) {
    FILE* f = std::fopen(count_file, "w");
    if (!f || std::fprintf(f, "%zu\n", bytes) < 0 || std::fclose(f) != 0) Fail(count_file);
  }
  return 0;
}
