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
#include <thread>
#include <vector>

#include "match/caseless_search.h"
#include "match/levenshtein_bits.h"
#include "match/line_count.h"
#include "match/tetrahop.h"
#include "match/tetrahop_needle.h"
#include "match/wildcard_bits.h"
#include "reference/fuzzy_check.h"
#include "reference/wildcard_matcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole program when the file cannot be opened. A line longer than the 4095 bytes fgets
// takes at once comes back as several words, and blank lines are dropped, so no word is empty.
std::vector<std::string> ReadWords(const char* path) {
  std::vector<std::string> words;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    // The length is cut back over trailing LF and CR bytes, so files with either line ending give
    // the same words. A last line without an LF keeps all its bytes.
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
  // The loop stops only after a whole word has passed SIZE, so the text ends a little over it. The
  // extra 256 bytes absorb that without a reallocation unless the last word is very long.
  text.reserve(size + 256);
  // The state must not be zero, since xorshift would then yield zero for ever. A fixed seed makes
  // the text, and so the hit counts, the same on each run over the same word list.
  uint64_t x = 88172645463325252ull;
  size_t line = 0, width = 80;
  while (text.size() < size) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // WORDS must not be empty, or this divides by zero; main returns before calling with an empty
    // list.
    const std::string& w = words[x % words.size()];
    text += w;
    line += w.size() + 1;
    // The break comes after the word that reaches the width, so words stay whole. With width 80
    // and 76 counted so far, a word of 5 bytes brings the count to 82 and ends the line. The next
    // width is 40 to 119.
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
    // The minimum is kept because interruptions and cold caches only add time to a round.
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
    // The search sees only the rest of the text but returns a pointer into the same buffer, so
    // subtracting h gives an absolute position. The loop condition keeps the length passed here
    // above zero.
    const unsigned char* hit = search(h + pos, L - pos);
    if (hit == nullptr) break;
    ++hits;
    // Stepping one byte past the start of the hit, not past its end, counts overlapping hits: "aa"
    // is found three times in "aaaa". Searches that agree on single hits must therefore agree on
    // this count too.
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
  // Each hit starts a new search, so a needle with many hits measures mostly the cost of starting
  // one, and a needle with few hits the speed of plain scanning.
  for (const char* s : {"ramjet", "ze", "qx", "the", "metal", "include <linux/",
                        "electromagnetically", "a phrase of thirty bytes here"}) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const uint32_t n = static_cast<uint32_t>(std::strlen(s));
    uint64_t want = 0, got = 0;
    const double ref = Best(
        [&] {
          return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
            // The argument order is text, needle, text length, needle length; CaselessSearchPlain
            // takes each pointer with its length instead.
            return brisalma::Tetrahop(x, p, l, n);
          });
        },
        &want);
    // Bytes over seconds over 1e9: 268,435,456 bytes in 0.1 s print as 2.68.
    std::printf("%-22s %10llu %10.2f", s, static_cast<unsigned long long>(want), L / ref / 1e9);
    for (auto path : {brisalma::TetrahopPath::kPortable, brisalma::TetrahopPath::kSse2,
                      brisalma::TetrahopPath::kAvx2}) {
      // Preparation happens once per path, outside the timed rounds. When it refuses a path, a
      // dash fills the column so the later ones stay aligned. The needle is overwritten each time,
      // so it serves only the path just prepared.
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
      // A mismatch is only printed: the run goes on and the exit status stays 0, so the output has
      // to be read.
      if (got != want) std::printf(" MISMATCH %llu", static_cast<unsigned long long>(got));
      std::printf(" %10.2f", L / t / 1e9);
    }
    std::printf("\n");
  }
}

// The fuzzy line test over every line of a word list: the table with its
// row reuse (FuzzyCheck) against the length prefilter then the bit-parallel
// test.  Lines of 127 bytes or more are left out, as the walk leaves them.
void Fuzzy(const std::vector<std::string>& words, const char* order) {
  std::printf("\nfuzzy line test, %zu %s lines, ns per line (matches)\n", words.size(), order);
  std::printf("%-22s %4s %10s %14s %14s\n", "pattern", "K", "matches", "table+reuse", "bits");
  static brisalma::FuzzyState state;
  // The border is set once for all patterns, while FuzzyReset runs before each round.
  brisalma::FuzzySetBorder(state);
  static brisalma::LevenshteinBits bits;
  std::vector<std::string> lines;
  for (const std::string& w : words)
    if (w.size() < 127) lines.push_back(w);
  struct Case {
    const char* pattern;
    int32_t K;
  };
  for (const Case& c : {Case{"organise", 2}, Case{"metal", 1}, Case{"metal", 3},
                        Case{"psychedlicize", 3}, Case{"electromagnetically", 5}}) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.pattern);
    const int32_t P = static_cast<int32_t>(std::strlen(c.pattern));
    brisalma::LevenshteinBitsPrepare(p, static_cast<uint32_t>(P), c.K, &bits);
    uint64_t want = 0, got = 0;
    const double dp = Best(
        [&] {
          // The state carries work over from one line to the next. Without a reset, a round could
          // build on rows left by the previous pattern, and the rounds would not start alike.
          brisalma::FuzzyReset(state);
          uint64_t hits = 0;
          for (const std::string& l : lines)
            hits += brisalma::FuzzyCheck(state, reinterpret_cast<const unsigned char*>(l.c_str()),
                                         static_cast<int32_t>(l.size()), p, P,
                                         c.K) == brisalma::FuzzyOutcome::kMatch;
          return hits;
        },
        &want);
    const double bp = Best(
        [&] {
          uint64_t hits = 0;
          const uint32_t limit = static_cast<uint32_t>(c.K);
          for (const std::string& l : lines) {
            const int32_t t = static_cast<int32_t>(l.size());
            // The larger length is the minuend, so the unsigned difference cannot wrap.
            const uint32_t d = static_cast<uint32_t>(t > P ? t - P : P - t);
            // One edit changes the length by at most one, so the distance is never below the
            // length difference. For "metal" with K = 1, a line of 7 bytes differs by 2 and is
            // passed over without running the bit test. This check is part of the time measured.
            if (d > limit) continue;
            hits += brisalma::LevenshteinBitsWithin(
                bits, reinterpret_cast<const unsigned char*>(l.data()), static_cast<uint32_t>(t));
          }
          return hits;
        },
        &got);
    std::printf("%-22s %4d %10llu %14.2f %14.2f%s\n", c.pattern, c.K,
                static_cast<unsigned long long>(want), dp / lines.size() * 1e9,
                bp / lines.size() * 1e9, got == want ? "" : "  MISMATCH");
  }
}

// Whole-line wildcard matching over lowercased lines: the recursion with
// its memo against the bit-parallel automaton.
void Wildcards(const std::vector<std::string>& lines, const char* what) {
  std::printf("\nwildcard matcher, %zu %s, ns per line (matches)\n", lines.size(), what);
  std::printf("%-28s %10s %14s %14s\n", "pattern", "matches", "recursion", "bits");
  static brisalma::WildcardMatcher matcher;
  static brisalma::WildcardBits bits;
  std::string hostile;
  // Sixty-two pairs and the final "1" make 125 bytes. The many stars give a recursive matcher a
  // great many ways to split a line, which is where its memo matters.
  for (int k = 0; k < 62; ++k) hostile += "*^";
  hostile += "1";
  for (const std::string& pattern : {std::string("out^^^^^^^^^^^^^ize*"), std::string("*metal*"),
                                     std::string("*a*e*i*o*u*"), std::string("$$$$$~*"), hostile}) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    const int32_t PL = static_cast<int32_t>(pattern.size());
    // Only the automaton is prepared ahead, untimed; the recursion is handed the raw pattern for
    // each line.
    brisalma::WildcardBitsPrepare(p, static_cast<uint32_t>(PL), &bits);
    uint64_t want = 0, got = 0;
    const double rec = Best(
        [&] {
          uint64_t hits = 0;
          for (const std::string& l : lines)
            hits += matcher.Match(p, PL, reinterpret_cast<const unsigned char*>(l.c_str()),
                                  static_cast<int32_t>(l.size()));
          return hits;
        },
        &want);
    const double bp = Best(
        [&] {
          uint64_t hits = 0;
          for (const std::string& l : lines)
            hits += brisalma::WildcardBitsMatch(
                bits, reinterpret_cast<const unsigned char*>(l.data()), uint32_t(l.size()));
          return hits;
        },
        &got);
    // The precision in %-28.28s cuts the 125-byte pattern to 28 characters, which keeps the
    // columns in place.
    std::printf("%-28.28s %10llu %14.1f %14.1f%s\n", pattern.c_str(),
                static_cast<unsigned long long>(want), rec / lines.size() * 1e9,
                bp / lines.size() * 1e9, got == want ? "" : "  MISMATCH");
  }
}

// The wildcard prefilter's literal search over raw text, GB/s.
void Caseless(const std::string& text) {
  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const uint32_t L = static_cast<uint32_t>(text.size());
  std::printf("\ncaseless literal search, %.0f MB of text, GB/s (hits walked one by one)\n",
              L / 1e6);
  std::printf("%-22s %10s %10s %10s %10s\n", "literal", "hits", "plain", "sse2", "avx2");
  // The literals must be in lower case, because the plain search is given them as they stand,
  // without a preparation step that could fold them.
  for (const char* s : {"metal", "out", "ize", "ramjet", "include <linux/"}) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const uint32_t n = static_cast<uint32_t>(std::strlen(s));
    brisalma::CaselessNeedle needle;
    brisalma::CaselessPrepare(p, n, &needle, brisalma::CaselessPath::kPortable);
    uint64_t want = 0, got = 0;
    const double plain = Best(
        [&] {
          return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
            return brisalma::CaselessSearchPlain(x, l, p, n);
          });
        },
        &want);
    std::printf("%-22s %10llu %10.2f", s, static_cast<unsigned long long>(want), L / plain / 1e9);
    for (auto path : {brisalma::CaselessPath::kSse2, brisalma::CaselessPath::kAvx2}) {
      if (!brisalma::CaselessPrepare(p, n, &needle, path)) {
        std::printf(" %10s", "-");
        continue;
      }
      const double t = Best(
          [&] {
            return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
              return brisalma::CaselessSearch(needle, x, l);
            });
          },
          &got);
      if (got != want) std::printf(" MISMATCH %llu", static_cast<unsigned long long>(got));
      std::printf(" %10.2f", L / t / 1e9);
    }
    std::printf("\n");
  }
}

// Counting the lines of a stretch passed over, GB/s.
void Lines(const std::string& text, const char* what) {
  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const uint32_t L = static_cast<uint32_t>(text.size());
  std::printf("\nline count, %.0f MB of %s, GB/s\n", L / 1e6, what);
  std::printf("%-10s %12s %10s %10s %10s\n", "limit", "lines", "plain", "sse2", "avx2");
  // Words are under 4096 bytes and MakeText breaks lines soon after 119, so no line of either text
  // reaches 21170, while 128 lies close to the longest usual prose lines.
  for (uint32_t limit : {128u, 21170u}) {
    std::printf("%-10u", limit);
    uint64_t want = 0, got = 0;
    // The first path that can be prepared supplies the reference count; the later ones are
    // compared with it.
    bool first = true;
    for (auto path : {brisalma::LineCountPath::kPortable, brisalma::LineCountPath::kSse2,
                      brisalma::LineCountPath::kAvx2}) {
      brisalma::LineCounter counter;
      if (!brisalma::LineCounterPrepare(limit, &counter, path)) {
        std::printf(" %10s", "-");
        continue;
      }
      const double t = Best(
          [&] {
            const brisalma::LineCounts c = brisalma::CountLines(counter, h, L);
            // Packs two counts into the one value Best returns. There are at most L lines, under
            // 2^32, so they fit below bit 40, and the low 24 bits of the checked count sit above
            // them. Five lines with 3 checked give 3 * 2^40 + 5, and the mask below recovers the
            // 5.
            return c.lines ^ (c.checked() << 40);
          },
          first ? &want : &got);
      if (first) std::printf(" %12llu", static_cast<unsigned long long>(want & ((1ull << 40) - 1)));
      if (!first && got != want) std::printf(" MISMATCH");
      first = false;
      std::printf(" %10.2f", L / t / 1e9);
    }
    std::printf("\n");
  }
}

// The fast paths as a worker meets them: a portion of 458,752 bytes (a
// sixteenth of a block) that has just been read and sits in the cache,
// searched over and over by each of T threads at once, each on its own
// copy.  Prints GB/s per thread; the sum shows what the cores share.
void InCache(const std::string& text) {
  // TEXT must hold one whole portion per thread, since each run reads exactly this many bytes. The
  // 256 MiB that main builds hold 585.
  const uint32_t kPortion = 458752;
  const unsigned hw = std::thread::hardware_concurrency();
  std::printf("\nin-cache portions of %u bytes, GB/s per thread (all walk every hit)\n", kPortion);
  std::printf("%-28s", "path \\ threads");
  std::vector<unsigned> counts = {1, 2, 4, 8};
  // hardware_concurrency may return 0 when the number is unknown; then only the fixed team sizes
  // run. Those run even on fewer cores, where threads have to share them.
  if (hw > 8) counts.push_back(hw);
  for (unsigned t : counts) std::printf(" %8u", t);
  std::printf("\n");
  static brisalma::TetrahopNeedle needle;
  brisalma::CaselessNeedle literal;
  brisalma::LineCounter lines;
  struct Case {
    const char* name;
    // The indirect call through std::function happens once per portion, not per hit or byte, so it
    // hardly weighs on the rates.
    std::function<uint64_t(const unsigned char*, uint32_t)> run;
  };
  const auto* ramjet = reinterpret_cast<const unsigned char*>("ramjet");
  // These three objects are filled before any thread starts and then shared by reference, so they
  // must not be prepared again while a team runs.
  brisalma::TetrahopPrepare(ramjet, 6, &needle);
  brisalma::CaselessPrepare(reinterpret_cast<const unsigned char*>("metal"), 5, &literal);
  brisalma::LineCounterPrepare(21170, &lines);
  const Case cases[] = {
      {"exact ramjet, Tetrahop",
       [&](const unsigned char* h, uint32_t L) {
         return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
           return brisalma::Tetrahop(x, ramjet, l, 6);
         });
       }},
      {"exact ramjet, prepared auto",
       [&](const unsigned char* h, uint32_t L) {
         return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
           return brisalma::TetrahopSearch(needle, x, l);
         });
       }},
      {"caseless metal, auto",
       [&](const unsigned char* h, uint32_t L) {
         return CountHits(h, L, [&](const unsigned char* x, uint32_t l) {
           return brisalma::CaselessSearch(literal, x, l);
         });
       }},
      {"line count 21170, auto",
       [&](const unsigned char* h, uint32_t L) { return brisalma::CountLines(lines, h, L).lines; }},
  };
  for (const Case& c : cases) {
    std::printf("%-28s", c.name);
    for (unsigned t : counts) {
      // Each thread writes only its own element, so no lock is needed; the joins make the values
      // visible before they are read.
      std::vector<double> rate(t);
      std::vector<std::thread> team;
      for (unsigned k = 0; k < t; ++k) {
        // k is captured by value because the loop changes it while earlier threads may still be
        // starting. The rest is captured by reference and outlives the threads, which are joined
        // in the same pass.
        team.emplace_back([&, k] {
          const std::string mine = text.substr(size_t{k} * kPortion, kPortion);
          const auto* h = reinterpret_cast<const unsigned char*>(mine.data());
          uint64_t sink = 0;
          sink += c.run(h, kPortion);  // warm the cache
          const auto t0 = Clock::now();
          // 400 rounds over one portion come to about 183.5 MB per thread.
          const int kRounds = 400;
          for (int r = 0; r < kRounds; ++r) sink += c.run(h, kPortion);
          const double s = std::chrono::duration<double>(Clock::now() - t0).count();
          // Using sink here keeps the compiler from dropping searches whose results nobody reads.
          // The term adds at most 1e-12, far below the one decimal printed.
          rate[k] = double{kPortion} * kRounds / s / 1e9 + (sink == 42 ? 1e-12 : 0);
        });
      }
      for (std::thread& th : team) th.join();
      // The slowest thread stands for the team: rates of 9.8 and 9.1 print as 9.1, so the team's
      // sum is at least T times the figure shown.
      double slowest = rate[0];
      for (double r : rate) slowest = r < slowest ? r : slowest;
      std::printf(" %8.1f", slowest);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/usr/share/dict/words";
  // Sections to run, e.g. "exact,fuzzy"; all by default.
  const std::string only = argc > 2 ? argv[2] : "exact,cache,lines,caseless,wildcards,fuzzy";
  // A plain substring test is enough because no section name is contained in another; a new name
  // must keep to that. The sections run in the order below, whatever order the argument gives, and
  // an unknown name selects nothing.
  auto wanted = [&](const char* name) { return only.find(name) != std::string::npos; };
  const std::vector<std::string> words = ReadWords(path);
  if (words.empty()) {
    std::fprintf(stderr, "%s: no words\n", path);
    return 1;
  }
  const std::string text = MakeText(words, 256u << 20);
  if (wanted("exact")) Exact(text);
  if (wanted("cache")) InCache(text);
  if (wanted("lines")) {
    Lines(text, "text");
    std::string list;
    // Each word gets its LF back, so doubling the list copies whole lines and never joins two. A
    // list that starts below 64 MiB ends at 64 MiB or more but under 128.
    for (const std::string& w : words) list += w + "\n";
    while (list.size() < (64u << 20)) list += list;
    Lines(list, "word list");
  }
  if (wanted("caseless")) Caseless(text);
  if (wanted("wildcards")) {
    // Works on a copy, since the fuzzy section still needs the words in their own case. Only the
    // letters A to Z change, 'A' (65) becoming 'a' (97); other bytes stay as they are.
    std::vector<std::string> lowered = words;
    for (std::string& w : lowered)
      for (char& c : w)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    Wildcards(lowered, "word-list lines");
    // One byte short of the 21170 used as a line-count limit above.
    std::vector<std::string> longlines(20, std::string(21169, 'a'));
    Wildcards(longlines, "lines of 21169 bytes");
  }
  if (wanted("fuzzy")) {
    Fuzzy(words, "listed");
    // The same lines in another order must give the same match counts. Only the table test carries
    // state between lines, so a change in its time shows what the order is worth to it.
    std::vector<std::string> shuffled = words;
    uint64_t x = 2463534242ull;
    // A Fisher-Yates shuffle: with three words, i = 3 swaps the last with one of places 0 to 2,
    // then i = 2 picks from 0 and 1. The fixed nonzero seed repeats the same order on each run.
    for (size_t i = shuffled.size(); i > 1; --i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::swap(shuffled[i - 1], shuffled[x % i]);
    }
    Fuzzy(shuffled, "shuffled");
  }
  return 0;
}
