// brisalma-grep's line scan, ScanLines, against a plain model of the lines
// each regime selects, with their numbers, and of the lines it examines and
// skips: once over the whole text and once cut at line feeds into pieces
// scanned one after another, as the team scans them.
//
// Input:
//   byte 0            regime (% 3: exact, wildcards, fuzzy); bit 2: ignore
//                     case; bits 3-7: the smallest cut (x 64 bytes, 0: 1)
//   byte 1            fuzzy: the distance (% 8); bit 3: -v; exact only, bit 4:
//                     -w, bit 5: -x
//   1 byte            pattern length (% 127); then the pattern bytes (no
//                     NUL, which the command line never lets through; in the
//                     exact regime each LF ends a pattern and starts another,
//                     as on the command line, elsewhere it becomes 'a')
//   the rest          the text.  0xFB n0 n1 b stands for the byte b repeated
//                     n0 + 256 * n1 times, so that short inputs reach the
//                     line limits.
// The text is an allocation of exactly its size, so a read beyond it is
// caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/portion.h"
#include "match/line_count.h"
#include "reference/models.h"
#include "scan/cut.h"
#include "scan/line_scan.h"

namespace {

using brisalma::Regime;

constexpr size_t kTextMax = 64 * 1024;
constexpr unsigned char kRun = 0xFB;

struct Line {
  std::string text;
  bool has_lf;
  uint64_t number;
  bool operator==(const Line& o) const {
    return text == o.text && has_lf == o.has_lf && number == o.number;
  }
};

struct Found {
  std::vector<Line> lines;
  uint64_t examined = 0;
  uint64_t skipped = 0;
};

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(reference::Lower(static_cast<unsigned char>(c)));
  return s;
}

bool WordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Flags {
  bool invert, words, whole;
};

// The exact regime's choice of one line, byte by byte.
bool ExactSelects(const std::string& line, const std::string& pattern, bool ignore_case, Flags f) {
  const std::string l = ignore_case ? Lowered(line) : line;
  const std::string p = ignore_case ? Lowered(pattern) : pattern;
  if (f.whole) return l == p;
  if (!f.words) return l.find(p) != std::string::npos;
  for (size_t i = 0; i + p.size() <= l.size(); ++i) {
    if (l.compare(i, p.size(), p) != 0) continue;
    const bool left = i == 0 || !WordByte(l[i - 1]);
    const bool right = i + p.size() == l.size() || !WordByte(l[i + p.size()]);
    if (left && right) return true;
  }
  return false;
}

Found Model(Regime regime, const std::vector<std::string>& patterns, bool ignore_case,
            uint32_t distance, Flags flags, const std::string& text) {
  const std::string& pattern = patterns[0];
  Found f;
  size_t pos = 0;
  uint64_t number = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const bool has_lf = lf != std::string::npos;
    if (!has_lf) lf = text.size();
    const std::string line = text.substr(pos, lf - pos);
    ++number;
    pos = lf + 1;
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    bool yes = false;
    switch (regime) {
      case Regime::kExact:
        for (const std::string& p : patterns)
          yes = yes || ExactSelects(line, p, ignore_case, flags);
        break;
      case Regime::kWildcards:
        if (line.size() >= brisalma::kWildcardsLineLimit) {
          ++f.skipped;
          if (flags.invert) f.lines.push_back(Line{line, has_lf, number});
          continue;
        }
        ++f.examined;
        yes = reference::WildcardMatch(Lowered(pattern), Lowered(bare));
        break;
      case Regime::kFuzzy:
        if (bare.size() > brisalma::kFuzzyLineMax) {
          ++f.skipped;
          if (flags.invert) f.lines.push_back(Line{line, has_lf, number});
          continue;
        }
        ++f.examined;
        yes = ignore_case ? reference::Levenshtein(Lowered(bare), Lowered(pattern)) <= distance
                          : reference::Levenshtein(bare, pattern) <= distance;
        break;
    }
    if (yes != flags.invert) f.lines.push_back(Line{line, has_lf, number});
  }
  return f;
}

void Collect(void* context, const brisalma::SelectedLine& s) {
  static_cast<Found*>(context)->lines.push_back(
      Line{std::string(reinterpret_cast<const char*>(s.begin), s.len), s.has_lf, s.number});
}

[[noreturn]] void Mismatch(const char* how, const Found& got, const Found& want) {
  std::fprintf(stderr,
               "ScanLines %s: %zu lines, %llu examined, %llu skipped; the model: %zu, %llu, %llu\n",
               how, got.lines.size(), static_cast<unsigned long long>(got.examined),
               static_cast<unsigned long long>(got.skipped), want.lines.size(),
               static_cast<unsigned long long>(want.examined),
               static_cast<unsigned long long>(want.skipped));
  std::abort();
}

void Expect(const char* how, const Found& got, const Found& want, Regime regime) {
  // The exact regime jumps from hit to hit: it examines no line as such.
  const bool counts =
      regime == Regime::kExact || (got.examined == want.examined && got.skipped == want.skipped);
  if (!(got.lines == want.lines) || !counts) Mismatch(how, got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Regime regimes[] = {Regime::kExact, Regime::kWildcards, Regime::kFuzzy};
  const Regime regime = regimes[data[0] % 3];
  const bool ignore_case = (data[0] & 4) != 0 && regime != Regime::kWildcards;
  const uint32_t min_cut = (data[0] >> 3) == 0 ? 1 : 64u * (data[0] >> 3);
  const uint32_t distance = data[1] % 8;
  const bool exact = regime == Regime::kExact;
  const Flags flags{(data[1] & 8) != 0, exact && (data[1] & 16) != 0, exact && (data[1] & 32) != 0};
  size_t at = 2;
  size_t pl = data[at++] % (brisalma::kPatternMax + 1);
  if (pl > size - at) pl = size - at;
  std::string pattern(reinterpret_cast<const char*>(data + at), pl);
  at += pl;
  for (char& c : pattern)
    if (c == 0 || (c == '\n' && regime != Regime::kExact)) c = 'a';
  std::vector<std::string> patterns;
  for (size_t start = 0;;) {
    const size_t lf = pattern.find('\n', start);
    patterns.push_back(pattern.substr(start, lf == std::string::npos ? lf : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }

  std::string text;
  while (at < size && text.size() < kTextMax) {
    if (data[at] == kRun && size - at >= 4) {
      const size_t n = data[at + 1] + 256u * data[at + 2];
      text.append(n < kTextMax - text.size() ? n : kTextMax - text.size(),
                  static_cast<char>(data[at + 3]));
      at += 4;
    } else {
      text.push_back(static_cast<char>(data[at++]));
    }
  }
  const size_t n = text.size();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[n == 0 ? 1 : n]);
  std::memcpy(buf.get(), text.data(), n);

  std::vector<std::string> folded;
  for (const std::string& p : patterns) folded.push_back(Lowered(p));
  std::vector<brisalma::LinePattern> pats(patterns.size());
  for (size_t k = 0; k < patterns.size(); ++k) {
    brisalma::LinePattern& pat = pats[k];
    pat.regime = regime;
    pat.bytes = reinterpret_cast<const unsigned char*>(patterns[k].data());
    pat.len = patterns[k].size();
    pat.folded = reinterpret_cast<const unsigned char*>(folded[k].data());
    pat.ignore_case = ignore_case;
    pat.distance = distance;
  }
  brisalma::LinePatternsPrepare(pats.data(), static_cast<uint32_t>(pats.size()));

  const Found want = Model(regime, patterns, ignore_case, distance, flags, text);
  brisalma::ScanRequest rq;
  rq.pattern = pats.data();
  rq.pattern_count = static_cast<uint32_t>(pats.size());
  rq.invert = flags.invert;
  rq.whole_words = flags.words;
  rq.whole_line = flags.whole;
  rq.number_lines = true;
  rq.callback = Collect;

  Found whole;
  rq.context = &whole;
  const brisalma::ScanTally t = brisalma::ScanLines(rq, buf.get(), buf.get() + n, 0);
  whole.examined = t.examined;
  whole.skipped = t.skipped;
  Expect("over the whole text", whole, want, regime);
  if (t.selected != want.lines.size()) Mismatch("counted", whole, want);

  if (n > 0) {
    brisalma::Portion pieces[brisalma::kWorkers];
    const int count =
        brisalma::CutAtLineFeeds(buf.get(), static_cast<uint32_t>(n), min_cut, pieces);
    Found cut;
    rq.context = &cut;
    uint64_t base = 0;
    for (int k = 0; k < count; ++k) {
      const unsigned char* b = buf.get() + pieces[k].first;
      const unsigned char* e = buf.get() + pieces[k].last + 1;
      const brisalma::ScanTally p = brisalma::ScanLines(rq, b, e, base);
      cut.examined += p.examined;
      cut.skipped += p.skipped;
      base += brisalma::CountLineFeeds(b, e);
    }
    Expect("cut into pieces", cut, want, regime);
  }
  brisalma::LinePatternsRelease(pats.data(), static_cast<uint32_t>(pats.size()));
  return 0;
}
