// A plain fuzzy searcher to measure Brisalma's fuzzy regime against: whole-line Levenshtein
// distance with the bit-parallel algorithm (Myers 1999, in Hyyro's formulation for the
// distance between two whole strings), over a memory map of the file, T threads each taking
// an equal share of the bytes cut at line ends. It has none of Brisalma's reading or
// filtering, so the gap to it is what that work is worth.
//
//   fuzzy_peer [-t T] [-c] [-o OUT] LIMIT PATTERN FILE
//
// A line matches when its distance to PATTERN (bytes, case-sensitive, cost 1 per inserted,
// deleted or substituted byte) is at most LIMIT. As bench/fuzzy_ref.py defines the regime:
// one CR before the LF is not part of the line; empty lines and lines of 128 bytes or more
// (CR counted) are never examined; nothing stops at any line length. Matching lines, without
// their CR, each ended by LF, go to OUT (default standard output) in file order; with -c only
// their number is written. T defaults to every CPU this process may run on. PATTERN holds at
// most 126 bytes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cpus_allowed.h"

namespace {

constexpr size_t kLineLimit = 128;  // lines this long or longer (CR counted) are skipped
constexpr size_t kPatternMax = 126;
constexpr int kWordsMax = 2;  // 126 bytes fit in two 64-bit words

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzzy_peer: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fputs("usage: fuzzy_peer [-t THREADS] [-c] [-o OUT] LIMIT PATTERN FILE\n", stderr);
  std::exit(2);
}

// The pattern's match masks: bit i of peq[w][c] is set when pattern byte 64*w + i is c.
struct Pattern {
  size_t m = 0;
  int words = 0;
  uint64_t last_bit = 0;  // the bit of the pattern's last byte in its word
  uint64_t peq[kWordsMax][256] = {};
};

Pattern MakePattern(const unsigned char* p, size_t m) {
  Pattern pat;
  pat.m = m;
  pat.words = static_cast<int>((m + 63) / 64);
  for (size_t i = 0; i < m; ++i) pat.peq[i / 64][p[i]] |= uint64_t{1} << (i % 64);
  if (m) pat.last_bit = uint64_t{1} << ((m - 1) % 64);
  return pat;
}

// Distance of text[0, n) to a pattern of at most 64 bytes. The vertical deltas of the column
// are kept as bit vectors; the first row of the table is 0, 1, 2, ... (a whole-string
// distance, not a search), hence the 1 shifted into the horizontal positive deltas.
size_t DistanceOneWord(const Pattern& pat, const unsigned char* text, size_t n, size_t limit) {
  uint64_t pv = ~uint64_t{0}, mv = 0;
  size_t score = pat.m;
  for (size_t j = 0; j < n; ++j) {
    uint64_t eq = pat.peq[0][text[j]];
    uint64_t xv = eq | mv;
    uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    uint64_t ph = mv | ~(xh | pv);
    uint64_t mh = pv & xh;
    if (ph & pat.last_bit) ++score;
    else if (mh & pat.last_bit) --score;
    // The last cell falls by at most 1 per remaining byte: past the limit it cannot come back.
    if (score > limit + (n - j - 1)) return score;
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

// The same for patterns of up to kWordsMax words: each word is a block of 64 rows, and the
// horizontal delta leaving one block's bottom row enters the next block's top (Myers' block
// step; a negative delta also acts as a carry into the addition).
size_t DistanceWords(const Pattern& pat, const unsigned char* text, size_t n, size_t limit) {
  uint64_t pv[kWordsMax], mv[kWordsMax];
  for (int w = 0; w < pat.words; ++w) pv[w] = ~uint64_t{0}, mv[w] = 0;
  size_t score = pat.m;
  for (size_t j = 0; j < n; ++j) {
    int hin = 1;  // the first row grows by 1 per text byte
    for (int w = 0; w < pat.words; ++w) {
      uint64_t high = w + 1 == pat.words ? pat.last_bit : uint64_t{1} << 63;
      uint64_t eq = pat.peq[w][text[j]];
      uint64_t neg = hin < 0 ? 1 : 0;
      uint64_t xv = eq | mv[w];
      eq |= neg;
      uint64_t xh = (((eq & pv[w]) + pv[w]) ^ pv[w]) | eq;
      uint64_t ph = mv[w] | ~(xh | pv[w]);
      uint64_t mh = pv[w] & xh;
      int hout = (ph & high) ? 1 : (mh & high) ? -1 : 0;
      ph = (ph << 1) | (hin > 0 ? 1 : 0);
      mh = (mh << 1) | neg;
      pv[w] = mh | ~(xv | ph);
      mv[w] = ph & xv;
      hin = hout;
    }
    score += static_cast<size_t>(static_cast<long>(hin));  // hin: the last block's hout
    if (score > limit + (n - j - 1)) return score;
  }
  return score;
}

struct Share {
  const unsigned char* begin;
  const unsigned char* end;
  std::string out;
  size_t count = 0;
};

void Search(const Pattern& pat, size_t limit, bool count_only, Share* share) {
  const unsigned char* p = share->begin;
  const unsigned char* end = share->end;
  while (p < end) {
    auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const unsigned char* line_end = lf ? lf : end;
    size_t raw = static_cast<size_t>(line_end - p);
    if (raw != 0 && raw < kLineLimit) {
      size_t n = raw - (line_end[-1] == '\r' ? 1 : 0);
      size_t gap = n > pat.m ? n - pat.m : pat.m - n;
      if (gap <= limit) {
        size_t d = pat.m == 0 ? n
                   : pat.words == 1 ? DistanceOneWord(pat, p, n, limit)
                                    : DistanceWords(pat, p, n, limit);
        if (d <= limit) {
          ++share->count;
          if (!count_only) {
            share->out.append(reinterpret_cast<const char*>(p), n);
            share->out.push_back('\n');
          }
        }
      }
    }
    p = line_end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  bool count_only = false;
  const char* out_path = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "t:co:")) != -1) {
    switch (opt) {
      case 't': threads = std::atoi(optarg); if (threads < 1) Usage(); break;
      case 'c': count_only = true; break;
      case 'o': out_path = optarg; break;
      default: Usage();
    }
  }
  if (optind + 3 != argc) Usage();
  char* limit_end;
  long limit_arg = std::strtol(argv[optind], &limit_end, 10);
  if (*argv[optind] == '\0' || *limit_end != '\0' || limit_arg < 0) Usage();
  size_t limit = static_cast<size_t>(limit_arg);
  const char* pattern = argv[optind + 1];
  size_t m = std::strlen(pattern);
  if (m > kPatternMax) Usage();
  Pattern pat = MakePattern(reinterpret_cast<const unsigned char*>(pattern), m);
  if (threads == 0) threads = CpusAllowed();

  int fd = open(argv[optind + 2], O_RDONLY);
  if (fd < 0) Fail(argv[optind + 2]);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("fstat");
  size_t size = static_cast<size_t>(st.st_size);
  const unsigned char* data = nullptr;
  if (size) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) Fail("mmap");
    data = static_cast<const unsigned char*>(map);
  }

  // Share t holds the lines that start in [t*size/T, (t+1)*size/T): its start moves to the
  // first line start at or after its nominal offset.
  std::vector<Share> shares(static_cast<size_t>(threads));
  std::vector<const unsigned char*> cut(static_cast<size_t>(threads) + 1);
  cut[0] = data;
  cut[static_cast<size_t>(threads)] = data + size;
  for (size_t t = 1; t < static_cast<size_t>(threads); ++t) {
    size_t at = size * t / static_cast<size_t>(threads);
    if (at == 0) {
      cut[t] = cut[t - 1];
      continue;
    }
    // A line starts at `at` when the byte before it is an LF.
    auto* lf = static_cast<const unsigned char*>(std::memchr(data + at - 1, '\n', size - at + 1));
    cut[t] = std::max(cut[t - 1], lf ? lf + 1 : data + size);
  }
  for (size_t t = 0; t < shares.size(); ++t) shares[t].begin = cut[t], shares[t].end = cut[t + 1];
  std::vector<std::thread> team;
  for (size_t t = 1; t < shares.size(); ++t)
    team.emplace_back(Search, std::cref(pat), limit, count_only, &shares[t]);
  Search(pat, limit, count_only, &shares[0]);
  for (auto& th : team) th.join();

  FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
  if (!out) Fail(out_path);
  if (count_only) {
    size_t total = 0;
    for (const Share& s : shares) total += s.count;
    std::fprintf(out, "%zu\n", total);
  } else {
    for (const Share& s : shares)
      if (!s.out.empty() && std::fwrite(s.out.data(), 1, s.out.size(), out) != s.out.size()) Fail("write");
  }
  if (std::fclose(out) != 0) Fail("write");
  return 0;
}
