// The line-selecting scanner against plain per-line models: every line of
// the text is judged on its own with textbook algorithms (substring search,
// a table-filling wildcard matcher, the two-row Levenshtein distance), with
// no hit-to-hit jumps, no recursion and no prefix reuse.
#include "scan/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "match/line_count.h"
#include "reference/models.h"
#include "scan/cut.h"

namespace brisalma {
namespace {

using Bytes = std::basic_string<unsigned char>;

// Each char is converted on its own, so "\xe9" becomes the byte 0xE9 even where char is signed.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Only ASCII letters fold: 'M' (77) becomes 'm' (109), while 0xC9 and 0xE9 stay two different
// bytes.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
Bytes Folded(Bytes s) {
  for (auto& c : s) c = Fold(c);
  return s;
}
bool ModelWildcards(const Bytes& p, const Bytes& t) {
  return reference::WildcardMatch(reference::View(p), reference::View(t));
}

size_t Levenshtein(const Bytes& a, const Bytes& b) {
  return reference::Levenshtein(reference::View(a), reference::View(b));
}

// One search, run through both Model and ScanAll. Model reads the distance for kFuzzy only, and
// takes no notice of ignore_case for kWildcards.
struct Query {
  Regime regime;
  std::string pattern;
  bool ignore_case;
  uint32_t distance;
};

// The line is held without its LF but with a CR before it, so equality also catches a scanner that
// drops the CR, loses the last line's missing LF or miscounts.
struct Selected {
  Bytes line;
  bool has_lf;
  uint64_t number;
  bool operator==(const Selected& o) const {
    return line == o.line && has_lf == o.has_lf && number == o.number;
  }
};

// Filled by Model and by ScanAll alike, so the tests can compare the two field by field.
struct Expected {
  std::vector<Selected> lines;
  uint64_t skipped = 0;
  uint64_t examined = 0;  // the per-line regimes: every line within the limit
};

// Calls VISIT(line, has_lf, number) for each line of TEXT, the last one
// whether or not it ends with an LF.
template <typename Visit>
void EachModelLine(const Bytes& text, Visit visit) {
  size_t pos = 0;
  uint64_t number = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const bool has_lf = lf != Bytes::npos;
    if (!has_lf) lf = text.size();
    visit(text.substr(pos, lf - pos), has_lf, ++number);
    pos = lf + 1;
  }
}

Expected Model(const Query& q, const Bytes& text) {
  Expected e;
  const Bytes pat = B(q.pattern);
  EachModelLine(text, [&](const Bytes& line, bool has_lf, uint64_t number) {
    Bytes bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    bool yes = false;
    switch (q.regime) {
      case Regime::kExact:
        yes = q.ignore_case ? Folded(line).find(Folded(pat)) != Bytes::npos
                            : line.find(pat) != Bytes::npos;
        break;
      case Regime::kWildcards:
        if (line.size() >= kWildcardsLineLimit) {
          ++e.skipped;
          return;
        }
        ++e.examined;
        yes = ModelWildcards(pat, bare);
        break;
      case Regime::kFuzzy:
        if (bare.size() > kFuzzyLineMax) {
          ++e.skipped;
          return;
        }
        ++e.examined;
        yes = q.ignore_case ? Levenshtein(Folded(bare), Folded(pat)) <= q.distance
                            : Levenshtein(bare, pat) <= q.distance;
        break;
    }
    if (yes) e.lines.push_back(Selected{line, has_lf, number});
  });
  return e;
}

struct Collector {
  std::vector<Selected> lines;
};

// CONTEXT must point to a Collector. The bytes are copied out, so the collected lines do not
// depend on the scanned text afterwards.
void Collect(void* context, const SelectedLine& s) {
  static_cast<Collector*>(context)->lines.push_back(
      Selected{Bytes(s.begin, s.len), s.has_lf, s.number});
}

// Scans TEXT as the front end does: cut into pieces, each piece's line base
// from the LF counts before it, results joined in order.
Expected ScanAll(const Query& q, const Bytes& text, bool split) {
  LinePattern pat;
  // The pattern is handed pointers into these two strings, so both have to outlive the scans and
  // the release.
  const Bytes bytes = B(q.pattern);
  const Bytes folded = Folded(bytes);
  pat.regime = q.regime;
  pat.bytes = bytes.data();
  pat.folded = folded.data();
  pat.len = bytes.size();
  pat.ignore_case = q.ignore_case;
  pat.distance = q.distance;
  LinePatternPrepare(pat);
  Portion pieces[kWorkers];
  int count = 1;
  // Portions include their last byte: a text of 10 bytes is {0, 9}. TEXT must not be empty, as 0 -
  // 1 would wrap round.
  pieces[0] = Portion{0, static_cast<uint32_t>(text.size() - 1)};
  if (split)
    count = CutAtLineFeeds(text.data(), static_cast<uint32_t>(text.size()), kPieceMin, pieces);
  Collector c;
  Expected got;
  uint64_t base = 0;
  for (int k = 0; k < count; ++k) {
    ScanRequest rq;
    rq.pattern = &pat;
    rq.number_lines = true;
    rq.callback = Collect;
    rq.context = &c;
    const unsigned char* b = text.data() + pieces[k].first;
    const unsigned char* e = text.data() + pieces[k].last + 1;
    const ScanTally t = ScanLines(rq, b, e, base);
    // The collector runs on over all pieces while got.lines still ends at the piece before: with 5
    // lines then and 8 now, this piece must report 3. Hence the check comes before the copy.
    EXPECT_EQ(t.selected, c.lines.size() - got.lines.size());
    got.lines = c.lines;
    got.skipped += t.skipped;
    got.examined += t.examined;
    base += CountLineFeeds(b, e);
  }
  LinePatternRelease(pat);
  return got;
}

// Lines from a small alphabet so that hits and near misses are frequent, CR
// LF ends, empty lines, high bytes, lines at and past the regimes' limits,
// and a last line without LF.
Bytes MakeText(std::mt19937& gen, size_t lines) {
  // There is no LF or CR in here, so lines end only where the code below ends them and keep the
  // length drawn for them.
  const std::string alphabet = "abcAB metalMETAL\xe9\xc9.*#|$";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> pct(0, 99);
  Bytes text;
  for (size_t k = 0; k < lines; ++k) {
    size_t len = static_cast<size_t>(pct(gen) % 14);
    const int r = pct(gen);
    if (r == 0) len = 120 + static_cast<size_t>(pct(gen) % 10);  // about the fuzzy limit
    // About one line in 2,000, some 75 in the text of 150,000 lines: from two bytes below the
    // limit to one above it, before a possible CR.
    if (r == 1 && pct(gen) < 5) len = kWildcardsLineLimit - 2 + static_cast<size_t>(pct(gen) % 4);
    for (size_t i = 0; i < len; ++i) text += static_cast<unsigned char>(alphabet[pick(gen)]);
    if (pct(gen) < 10) text += '\r';
    // Only the last line can lack its LF, half the time; if it is empty too, it adds nothing and
    // the text ends with the line before.
    if (k + 1 < lines || pct(gen) < 50) text += '\n';
  }
  return text;
}

// Among the edge cases, "c\xe9" with case ignored must not hit "c\xc9", and the empty pattern is
// tried both as an exact and as a fuzzy one.
const Query kQueries[] = {
    {Regime::kExact, "metal", false, 0},     {Regime::kExact, "METAL", true, 0},
    {Regime::kExact, "a", false, 0},         {Regime::kExact, "ab", true, 0},
    {Regime::kExact, "", false, 0},          {Regime::kExact, "c\xe9", true, 0},
    {Regime::kExact, "tal\r", false, 0},     {Regime::kWildcards, "*metal*", false, 0},
    {Regime::kWildcards, "a@b#*", false, 0}, {Regime::kWildcards, "*", false, 0},
    {Regime::kWildcards, "^~$|*", false, 0}, {Regime::kFuzzy, "metal", false, 2},
    {Regime::kFuzzy, "METAL", true, 1},      {Regime::kFuzzy, "", false, 3},
};

TEST(LineScan, SelectsWhatThePlainModelsSelect) {
  // The generator runs on from round to round, so each round has a new text, while the fixed seed
  // lets a failure be repeated.
  std::mt19937 gen(15);
  for (int round = 0; round < 30; ++round) {
    const Bytes text = MakeText(gen, 400);
    for (const Query& q : kQueries) {
      const Expected want = Model(q, text);
      const Expected got = ScanAll(q, text, false);
      ASSERT_TRUE(got.lines == want.lines)
          << "regime " << static_cast<int>(q.regime) << " pattern '" << q.pattern << "' round "
          << round << ": " << got.lines.size() << " lines, want " << want.lines.size();
      ASSERT_EQ(got.skipped, want.skipped) << q.pattern;
      ASSERT_EQ(got.examined, want.examined) << q.pattern;
    }
  }
}

// Over half a megabyte, so the text is cut into several pieces: numbers and
// selections stay those of the whole, and every piece but the last ends in LF.
TEST(LineScan, PiecesTogetherSelectWhatTheWholeSelects) {
  std::mt19937 gen(7);
  Bytes text = MakeText(gen, 150000);
  Portion pieces[kWorkers];
  const int count =
      CutAtLineFeeds(text.data(), static_cast<uint32_t>(text.size()), kPieceMin, pieces);
  // With fewer pieces the joins between them would hardly be tested, so the test ends here rather
  // than pass on too little.
  ASSERT_GT(count, 2);
  for (int k = 0; k < count; ++k) {
    EXPECT_LE(pieces[k].first, pieces[k].last);
    // Each piece starts right after the one before; with the check of the last piece's end below,
    // the pieces cover the text without gap or overlap.
    EXPECT_EQ(pieces[k].first, k == 0 ? 0 : pieces[k - 1].last + 1);
    if (k + 1 < count) {
      EXPECT_EQ(text[pieces[k].last], '\n');
    }
  }
  EXPECT_EQ(pieces[count - 1].last, text.size() - 1);
  for (const Query& q : kQueries) {
    const Expected want = Model(q, text);
    const Expected got = ScanAll(q, text, true);
    EXPECT_TRUE(got.lines == want.lines) << q.pattern;
    EXPECT_EQ(got.skipped, want.skipped) << q.pattern;
    EXPECT_EQ(got.examined, want.examined) << q.pattern;
  }
}

TEST(LineScan, StopsAtTheCountAndAtTheFirstLine) {
  // The lines end after bytes 8, 11, 19, 27 and 37; all but "no" hold a hit. The expected stops
  // below are taken from these ends.
  const Bytes text = B("metal 1\nno\nmetal 2\nmetal 3\nlast metal");
  LinePattern pat;
  const Bytes m = B("metal");
  for (Regime regime : {Regime::kExact, Regime::kWildcards}) {
    const Bytes p = regime == Regime::kExact ? m : B("*metal*");
    pat.regime = regime;
    pat.bytes = p.data();
    // The patterns are lower case already, so the folded form is the same bytes.
    pat.folded = p.data();
    pat.len = p.size();
    LinePatternPrepare(pat);
    struct Case {
      Want want;
      uint64_t max;
      uint64_t selected;
      size_t stopped_after;  // bytes up to the end of the last line taken; 0: not stopped
      size_t calls;
    };
    // A limit of 2 stops after "metal 2" at 19, a count limit of 3 after "metal 3" at 27, and kAny
    // after the first line at 8. A limit of 9 is not reached by the 4 hits, so that scan runs to
    // the end. Only kLines calls back.
    for (const Case& c : {Case{Want::kLines, 2, 2, 19, 2}, Case{Want::kLines, 9, 4, 0, 4},
                          Case{Want::kCount, 3, 3, 27, 0}, Case{Want::kAny, UINT64_MAX, 1, 8, 0}}) {
      Collector col;
      // Made anew for each case, since a kAny scan sets it and a later one would then stop at
      // once.
      std::atomic<bool> found{false};
      ScanRequest rq;
      rq.pattern = &pat;
      rq.want = c.want;
      rq.max_selected = c.max;
      rq.found = &found;
      rq.callback = Collect;
      rq.context = &col;
      const ScanTally t = ScanLines(rq, text.data(), text.data() + text.size(), 0);
      EXPECT_EQ(t.selected, c.selected);
      EXPECT_EQ(col.lines.size(), c.calls);
      EXPECT_EQ(t.stopped_at == nullptr ? 0 : static_cast<size_t>(t.stopped_at - text.data()),
                c.stopped_after);
      EXPECT_EQ(found.load(), c.want == Want::kAny);
    }
    // Another scanner has found a line: this one stops before its first hit.
    std::atomic<bool> found{true};
    ScanRequest rq;
    rq.pattern = &pat;
    rq.want = Want::kAny;
    rq.found = &found;
    EXPECT_EQ(ScanLines(rq, text.data(), text.data() + text.size(), 0).selected, 0u);
    LinePatternRelease(pat);
  }
}

TEST(LineScan, ExactLinesOfAnyLengthAndNeedlesPastTetrahopsLimit) {
  // A needle of 200 bytes whose first 126 occur often without the rest.
  Bytes needle;
  for (int k = 0; k < 200; ++k) needle += static_cast<unsigned char>('a' + k % 3);
  // Two near misses come first: 150 bytes of the needle alone on a line, then 199 bytes of it with
  // an x in place of its last byte, b.
  Bytes text =
      needle.substr(0, 150) + B("\n") + Bytes(5000, 'z') + needle.substr(0, 199) + B("x\n");
  text += Bytes(300000, 'y') + needle + B("\r\n") + needle;
  LinePattern pat;
  pat.regime = Regime::kExact;
  pat.bytes = needle.data();
  const Bytes folded = Folded(needle);
  pat.folded = folded.data();
  pat.len = needle.size();
  for (bool ic : {false, true}) {
    pat.ignore_case = ic;
    LinePatternPrepare(pat);
    Collector col;
    ScanRequest rq;
    rq.pattern = &pat;
    rq.number_lines = true;
    rq.callback = Collect;
    rq.context = &col;
    ScanLines(rq, text.data(), text.data() + text.size(), 10);
    ASSERT_EQ(col.lines.size(), 2u);
    EXPECT_EQ(col.lines[0].number, 13u);
    // The extra byte is the CR, which belongs to the line; the LF does not.
    EXPECT_EQ(col.lines[0].line.size(), 300000 + needle.size() + 1);
    EXPECT_TRUE(col.lines[1].line == needle);
    EXPECT_FALSE(col.lines[1].has_lf);
    EXPECT_EQ(col.lines[1].number, 14u);
  }
  LinePatternRelease(pat);
}

// Many exact patterns are one automaton's (LinePatternsPrepare); the lines
// they select are those any one of them selects on its own, judged line by
// line: a substring, a hit that stands as a word, a whole line; and under
// -v the others.  Patterns are cut out of the text itself (line feeds cut
// them, as the command line does), with prefixes, duplicates, an empty one,
// single bytes, bytes 0x80-0xFF and lengths past 126; the text is scanned
// whole and cut into pieces.
bool WordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool SelectsOnItsOwn(const Bytes& line, const Bytes& pattern, bool ignore_case, bool words,
                     bool whole) {
  const Bytes l = ignore_case ? Folded(line) : line;
  const Bytes p = ignore_case ? Folded(pattern) : pattern;
  if (whole) return l == p;
  for (size_t i = 0; i + p.size() <= l.size(); ++i) {
    if (l.compare(i, p.size(), p) != 0) continue;
    if (!words) return true;
    const bool left = i == 0 || !WordByte(l[i - 1]);
    const bool right = i + p.size() == l.size() || !WordByte(l[i + p.size()]);
    if (left && right) return true;
  }
  return false;
}

struct ManyQuery {
  bool ignore_case, words, whole, invert;
};

std::vector<Selected> ModelMany(const std::vector<Bytes>& pats, const ManyQuery& q,
                                const Bytes& text) {
  std::vector<Selected> lines;
  EachModelLine(text, [&](const Bytes& line, bool has_lf, uint64_t number) {
    bool yes = false;
    for (const Bytes& p : pats)
      yes = yes || SelectsOnItsOwn(line, p, q.ignore_case, q.words, q.whole);
    if (yes != q.invert) lines.push_back(Selected{line, has_lf, number});
  });
  return lines;
}

std::vector<Bytes> CutPatterns(std::mt19937& gen, const Bytes& text, size_t count) {
  std::vector<Bytes> pats;
  while (pats.size() < count) {
    const int r = static_cast<int>(gen() % 100);
    Bytes p;
    if (r < 60) {
      const size_t at = gen() % text.size();
      p = text.substr(at, 1 + gen() % (r < 5 ? 180 : 7));
    } else if (r < 75 && !pats.empty()) {
      const Bytes& o = pats[gen() % pats.size()];
      p = o.substr(0, 1 + gen() % (o.size() + 1));
    } else if (r < 80 && !pats.empty()) {
      p = pats[gen() % pats.size()];
    } else if (r < 81) {
      p = Bytes();
    } else {
      p = Bytes(1, static_cast<unsigned char>("abcAB metal\xe9"[gen() % 12]));
    }
    // One pattern per line, as the command line takes them.
    size_t start = 0;
    for (size_t lf = p.find('\n'); lf != Bytes::npos; lf = p.find('\n', start)) {
      pats.push_back(p.substr(start, lf - start));
      start = lf + 1;
    }
    pats.push_back(p.substr(start));
  }
  return pats;
}

TEST(LineScan, ManyPatternsSelectWhatEachSelectsOnItsOwn) {
  std::mt19937 gen(99);
  for (size_t count : {2, 10, 100, 1000}) {
    for (int round = 0; round < 3; ++round) {
      const Bytes text = MakeText(gen, count >= 1000 ? 150 : 400);
      std::vector<Bytes> pats = CutPatterns(gen, text, count);
      if (round == 0) pats.erase(std::remove(pats.begin(), pats.end(), Bytes()), pats.end());
      std::vector<Bytes> folded;
      for (const Bytes& p : pats) folded.push_back(Folded(p));
      for (int flags = 0; flags < 16; ++flags) {
        const ManyQuery q{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
        if (q.words && q.whole) continue;
        std::vector<LinePattern> lp(pats.size());
        for (size_t k = 0; k < pats.size(); ++k) {
          lp[k].regime = Regime::kExact;
          lp[k].bytes = pats[k].data();
          lp[k].folded = folded[k].data();
          lp[k].len = pats[k].size();
          lp[k].ignore_case = q.ignore_case;
        }
        LinePatternsPrepare(lp.data(), static_cast<uint32_t>(lp.size()));
        const std::vector<Selected> want = ModelMany(pats, q, text);
        for (uint32_t min_cut : {uint32_t{1}, uint32_t{64}, kPieceMin}) {
          Portion pieces[kWorkers];
          const int n =
              CutAtLineFeeds(text.data(), static_cast<uint32_t>(text.size()), min_cut, pieces);
          Collector c;
          uint64_t base = 0;
          for (int k = 0; k < n; ++k) {
            ScanRequest rq;
            rq.pattern = lp.data();
            rq.pattern_count = static_cast<uint32_t>(lp.size());
            rq.whole_words = q.words;
            rq.whole_line = q.whole;
            rq.invert = q.invert;
            rq.number_lines = true;
            rq.callback = Collect;
            rq.context = &c;
            const unsigned char* b = text.data() + pieces[k].first;
            const unsigned char* e = text.data() + pieces[k].last + 1;
            ScanLines(rq, b, e, base);
            base += CountLineFeeds(b, e);
          }
          ASSERT_TRUE(c.lines == want)
              << count << " patterns, flags " << flags << ", cut " << min_cut << ": "
              << c.lines.size() << " lines, want " << want.size();
        }
        LinePatternsRelease(lp.data(), static_cast<uint32_t>(lp.size()));
      }
    }
  }
}

TEST(LineScan, CountLineFeedsCountsEveryOne) {
  std::mt19937 gen(11);
  // The empty range must count 0; 16 and 4080, which is 255 times 16, are each tried with one byte
  // less and one more.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 4079u, 4080u, 4081u, 100000u}) {
    Bytes s(len, 0);
    size_t want = 0;
    for (auto& c : s) {
      c = static_cast<unsigned char>(gen() % 3 == 0 ? '\n' : 'x');
      want += c == '\n';
    }
    EXPECT_EQ(CountLineFeeds(s.data(), s.data() + s.size()), want) << len;
  }
}

}  // namespace
}  // namespace brisalma
