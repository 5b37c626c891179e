// Single-thread speeds of the matchers' fast paths beside their plain
// references, on text built from a word list (default /usr/share/dict/words).
// Each case prints the best of five rounds.  Not a test: it checks only that
// the fast path and its reference agree on the count they find.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "match/tetrahop.h"
#include "match/tetrahop_needle.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ReadWords(const char* path) {
  std::vector<std::string> words;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    size_t len = std::strlen(buf);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
    if (len > 0) words.emplace_back(buf, len);
  }
  std::fclose(f);
  return words;
}

// Prose-like lines of 40 to 120 bytes from words picked by a fixed
// pseudo-random sequence, until SIZE bytes.
std::string MakeText(const std::vector<std::string>& words, size_t size) {
  std::string text;
  text.reserve(size + 256);
  uint64_t x = 88172645463325252ull;
  size_t line = 0, width = 80;
  while (text.size() < size) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const std::string& w = words[x % words.size()];
    text += w;
    line += w.size() + 1;
    if (line >= width) {
      text += '\n';
      line = 0;
      width = 40 + (x >> 32) % 80;
    } else {
      text += ' ';
    }
  }
  return text;
}

// The best of five rounds of F, in seconds; F returns a count that must be
// the same every round.
double Best(const std::function<uint64_t()>& f, uint64_t* count) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    const uint64_t c = f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
    *count = c;
  }
  return best;
}

// Walks all hits the way the exact scanner does: next search after the hit.
template <typename Search>
uint64_t CountHits(const unsigned char* h, uint32_t L, Search search) {
  uint64_t hits = 0;
  uint32_t pos = 0;
  while (pos < L) {
    const unsigned char* hit = search(h + pos, L - pos);
    if (hit == nullptr) break;
    ++hits;
    pos = static_cast<uint32_t>(hit - h) + 1;
  }
  return hits;
}

void Exact(const std::string& text) {
  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const uint32_t L = static_cast<uint32_t>(text.size());
  std::printf("\nexact search, %.0f MB of text, GB/s (hits walked one by one)\n", L / 1e6);
  std::printf("%-22s %10s %10s %10s %10s %10s\n", "needle", "hits", "Tetrahop", "portable", "sse2",
              "avx2");
  static brisalma::TetrahopNeedle needle;
  for (const char* s : {"ramjet", "ze", "qx", "the", "metal", "include <linux/",
                        "electromagnetically", "a phrase of thirty bytes here"}) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const uint32_t n = static_cast<uint32_t>(std::strlen(s));
    uint64_t want = 0, got = 0;
    const double ref = Best(
        [&] {
          return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
            return brisalma::Tetrahop(x, p, l, n);
          });
        },
        &want);
    std::printf("%-22s %10llu %10.2f", s, static_cast<unsigned long long>(want), L / ref / 1e9);
    for (auto path : {brisalma::TetrahopPath::kPortable, brisalma::TetrahopPath::kSse2,
                      brisalma::TetrahopPath::kAvx2}) {
      if (!brisalma::TetrahopPrepare(p, n, &needle, path)) {
        std::printf(" %10s", "-");
        continue;
      }
      const double t = Best(
          [&] {
            return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
              return brisalma::TetrahopSearch(needle, x, l);
            });
          },
          &got);
      if (got != want) std::printf(" MISMATCH %llu", static_cast<unsigned long long>(got));
      std::printf(" %10.2f", L / t / 1e9);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* list = argc > 1 ? argv[1] : "/usr/share/dict/words";
  const std::vector<std::string> words = ReadWords(list);
  if (words.empty()) {
    std::fprintf(stderr, "%s: no words\n", list);
    return 1;
  }
  const std::string text = MakeText(words, 256u << 20);
  Exact(text);
  return 0;
}
