// A line too long for the buffer is printed from where it lies, read back
// a window at a time: its hits (for -o and colours), found window by
// window, must be those of the search of the line held whole, whatever the
// windows, down to the smallest they may be, and wherever they cut a hit.
#include "driver/grep/long_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace brisalma {
namespace grep {
namespace {

using Bytes = std::basic_string<unsigned char>;

struct Hit {
  uint64_t at;
  size_t len;
  bool operator==(const Hit& o) const { return at == o.at && len == o.len; }
};

// The hits as a line held whole shows them: each searched for from the end
// of the one before (FormatLine's NextHit).
std::vector<Hit> HitsOfTheWholeLine(const std::vector<LinePattern>& pats, bool words,
                                    const Bytes& line) {
  std::vector<Hit> hits;
  const uint32_t count = static_cast<uint32_t>(pats.size());
  const unsigned char* const b = line.data();
  const unsigned char* const e = b + line.size();
  for (const unsigned char* p = b; p < e;) {
    size_t n = 0;
    const unsigned char* h = words ? FindFirstWordOf(pats.data(), count, b, p, e, &n)
                                   : FindFirstOf(pats.data(), count, p, e, &n);
    if (h == nullptr || n == 0) break;
    hits.push_back({static_cast<uint64_t>(h - b), n});
    p = h + n;
  }
  return hits;
}

std::vector<Hit> HitsInWindows(const std::vector<LinePattern>& pats, bool words, int fd,
                               uint64_t at, uint64_t len, size_t window) {
  LongLine line;
  line.fd = fd;
  line.at = at;
  line.len = len;
  LongLineReader r(line, window, false);
  LongLineHits finder(pats.data(), static_cast<uint32_t>(pats.size()), words, r, len);
  std::vector<Hit> hits;
  uint64_t p = 0;
  uint64_t h = 0;
  size_t n = 0;
  while (p < len) {
    const int found = finder.Next(p, p, &h, &n);
    EXPECT_GE(found, 0);
    if (found <= 0 || n == 0) break;
    hits.push_back({h, n});
    p = h + n;
  }
  return hits;
}

TEST(LongLines, HitsFoundInWindowsAreThoseOfTheWholeLine) {
  std::mt19937 gen(321);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const std::string alphabet = "abAB_ .x";
  int cases = 0;
  size_t hits_seen = 0;
  for (int round = 0; round < 240; ++round) {
    Bytes line;
    const size_t len = 200 + gen() % 3000;
    // Runs of one byte as well as mixed ones, so that hits crowd or thin out.
    while (line.size() < len) {
      const unsigned char c = static_cast<unsigned char>(alphabet[gen() % alphabet.size()]);
      line.append(gen() % 4 == 0 ? 1 + gen() % 9 : 1, c);
    }
    const bool words = round % 3 == 1;
    const bool ignore_case = round % 4 == 2;
    // Cut out of the line, some prefixes of others; several at once are one set.
    const size_t count = round % 5 == 0 ? 1 : 2 + gen() % 6;
    std::vector<Bytes> bytes;
    for (size_t k = 0; k < count; ++k) {
      const size_t n = 1 + gen() % 9;
      const size_t from = gen() % (line.size() - n);
      bytes.push_back(k > 0 && gen() % 3 == 0 ? bytes[0].substr(0, 1 + gen() % bytes[0].size())
                                              : line.substr(from, n));
    }
    std::vector<Bytes> folded = bytes;
    for (Bytes& f : folded)
      for (unsigned char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    std::vector<LinePattern> pats(count);
    for (size_t k = 0; k < count; ++k) {
      pats[k].regime = Regime::kExact;
      pats[k].bytes = bytes[k].data();
      pats[k].folded = folded[k].data();
      pats[k].len = bytes[k].size();
      pats[k].ignore_case = ignore_case;
    }
    LinePatternsPrepare(pats.data(), static_cast<uint32_t>(count));
    // The line lies at an offset of the file, as a stream's does in its store.
    const uint64_t at = gen() % 50;
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, line.data(), line.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(line.size()));
    const std::vector<Hit> want = HitsOfTheWholeLine(pats, words, line);
    hits_seen += want.size();
    const size_t margin = LongLineHits::WindowMargin(pats.data(), static_cast<uint32_t>(count));
    for (const size_t window : {margin + 1, margin + 2, margin + 7, margin + 61, size_t{4096}}) {
      ASSERT_TRUE(HitsInWindows(pats, words, fd, at, line.size(), window) == want)
          << "round " << round << ", " << count << " patterns, window " << window
          << (words ? ", words" : "") << (ignore_case ? ", ignoring case" : "");
      ++cases;
    }
    LinePatternsRelease(pats.data(), static_cast<uint32_t>(count));
  }
  std::fclose(file);
  EXPECT_GT(hits_seen, size_t{10000});  // the lines are full of hits
  EXPECT_EQ(cases, 240 * 5);
}

}  // namespace
}  // namespace grep
}  // namespace brisalma
