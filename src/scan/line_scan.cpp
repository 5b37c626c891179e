#include "scan/line_scan.h"

#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/contract.h"
#include "scan/line_walks.h"

namespace brisalma {
namespace {

constexpr unsigned char kLF = '\n';
constexpr unsigned char kCR = '\r';
// The prepared searches measure their haystack in 32 bits and take needles
// of at most 126 bytes; longer haystacks (a line of gigabytes) are searched
// in windows, longer needles by their first 126 bytes and a check of the rest.
constexpr size_t kHaystackWindow = size_t{1} << 30;

inline unsigned char Lower(unsigned char c) { return ToLowerAscii(c); }

bool SameFolded(const unsigned char* text, const unsigned char* folded, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (Lower(text[k]) != folded[k]) return false;
  return true;
}

// Leftmost occurrence of the whole pattern in BEGIN .. END.
const unsigned char* FindPattern(const LinePattern& pat, const unsigned char* begin,
                                 const unsigned char* end) {
  const size_t n = pat.len;
  if (!pat.ignore_case && n == 1) {
    return static_cast<const unsigned char*>(
        std::memchr(begin, pat.bytes[0], static_cast<size_t>(end - begin)));
  }
  const size_t head = n < kExactHeadMax ? n : kExactHeadMax;
  const unsigned char* p = begin;
  while (static_cast<size_t>(end - p) >= n) {
    const size_t rest = static_cast<size_t>(end - p);
    const size_t window = rest < kHaystackWindow ? rest : kHaystackWindow;
    const uint32_t L = static_cast<uint32_t>(window);
    const unsigned char* hit = pat.ignore_case ? CaselessSearch(pat.matchers->caseless, p, L)
                                               : TetrahopSearch(pat.matchers->needle, p, L);
    if (hit == nullptr) {
      if (window == rest) return nullptr;
      p += window - (head - 1);  // an occurrence may straddle the window's end
      continue;
    }
    if (head == n) return hit;
    if (static_cast<size_t>(end - hit) >= n &&
        (pat.ignore_case ? SameFolded(hit + head, pat.folded + head, n - head)
                         : std::memcmp(hit + head, pat.bytes + head, n - head) == 0))
      return hit;
    p = hit + 1;
  }
  return nullptr;
}

// Decides what becomes of a selected line; true ends the scan.
inline bool Take(const ScanRequest& rq, ScanTally& tally, const SelectedLine& line) {
  ++tally.selected;
  if (rq.want == Want::kAny) {
    if (rq.found != nullptr) rq.found->store(true, std::memory_order_relaxed);
    tally.stopped_at = line.begin + line.len + (line.has_lf ? 1 : 0);
    return true;
  }
  if (rq.want == Want::kLines) rq.callback(rq.context, line);
  if (tally.selected >= rq.max_selected) {
    tally.stopped_at = line.begin + line.len + (line.has_lf ? 1 : 0);
    return true;
  }
  return false;
}

inline bool OthersFound(const ScanRequest& rq) {
  return rq.found != nullptr && rq.found->load(std::memory_order_relaxed);
}

// An empty exact pattern is in every line.
bool AnyEmpty(const ScanRequest& rq) {
  for (uint32_t k = 0; k < rq.pattern_count; ++k)
    if (rq.pattern[k].len == 0) return true;
  return false;
}

// A pattern of no bytes, which stands at every byte.
const LinePattern kEmptyPattern{};

// Whether LINE (LEN bytes, its LF not among them) is selected in the exact
// regime under -w and -x: a pattern whole, or a hit of one with no word
// byte beside it.  Only called for lines that hold a hit.  HAS_EMPTY: one
// of the patterns is empty.
bool SelectsLine(const ScanRequest& rq, const unsigned char* line, size_t len, bool has_empty) {
  const unsigned char* const end = line + len;
  const PatternSet* set = rq.pattern->set.get();
  if (set != nullptr) {
    if (rq.whole_line) return set->IsOne(line, len) || (has_empty && len == 0);
    if (!rq.whole_words) return true;
    size_t n = 0;
    return set->FindFirstWord(line, line, end, true, true, true, &n) != nullptr ||
           (has_empty && FindWordHit(kEmptyPattern, line, line, end, true, true) != nullptr);
  }
  for (uint32_t k = 0; k < rq.pattern_count; ++k) {
    const LinePattern& pat = rq.pattern[k];
    if (rq.whole_line) {
      if (pat.len != len) continue;
      if (pat.ignore_case ? SameFolded(line, pat.folded, len)
                          : std::memcmp(line, pat.bytes, len) == 0)
        return true;
      continue;
    }
    if (!rq.whole_words) return true;
    if (FindWordHit(pat, line, line, end, true, true) != nullptr) return true;
  }
  return false;
}

// A few patterns keep their own needles beside the automaton: the vector
// search of each, run again only once the scan has passed its last hit,
// reads a stretch faster than the automaton's walk of it byte by byte.
class NextHits {
 public:
  NextHits(const LinePattern* patterns, uint32_t count, const unsigned char* end)
      : patterns_(patterns), count_(count), end_(end) {
    BRISALMA_EXPECTS(count <= kFewPatterns);
    for (uint32_t k = 0; k < count_; ++k) next_[k] = nullptr;
  }

  // Leftmost occurrence of any pattern at or after P, or nullptr.
  const unsigned char* From(const unsigned char* p) {
    const unsigned char* best = nullptr;
    for (uint32_t k = 0; k < count_; ++k) {
      if (next_[k] == end_) continue;  // none left in the range
      if (next_[k] == nullptr || next_[k] < p) {
        const unsigned char* hit = FindPattern(patterns_[k], p, end_);
        next_[k] = hit != nullptr ? hit : end_;
        if (hit == nullptr) continue;
      }
      if (best == nullptr || next_[k] < best) best = next_[k];
    }
    return best;
  }

 private:
  const LinePattern* patterns_;
  uint32_t count_;
  const unsigned char* next_[kFewPatterns];  // nullptr: not searched yet; end_: none
  const unsigned char* end_;
};

// Exact regime: jumps from hit to hit; lines without a hit are never
// visited, except to count their LFs when numbering.  Many patterns are
// one automaton's: each byte is read once whatever their number.
ScanTally SelectExactLines(const ScanRequest& rq, const unsigned char* begin,
                           const unsigned char* end, uint64_t line_base) {
  ScanTally tally;
  const PatternSet* const set = rq.pattern->set.get();
  const bool own_needles = set == nullptr || rq.pattern->matchers != nullptr;
  NextHits hits(rq.pattern, own_needles ? rq.pattern_count : 0, end);
  const bool checked = rq.whole_words || rq.whole_line;
  const unsigned char* next = begin;  // the first line not yet looked at
  uint64_t line_no = line_base;       // lines before NEXT, when numbering
  bool stopped = false;
  // -v: the lines from NEXT to TO hold no hit, and are selected, each.
  auto take_lines_up_to = [&](const unsigned char* to, bool tail) {
    return EachLine(next, to, tail, [&](const unsigned char* line, size_t t, bool has_lf) {
      const uint64_t number = ++line_no;
      if (!has_lf) --line_no;  // the last line, without its LF
      return !Take(rq, tally, SelectedLine{line, t, has_lf, rq.number_lines ? number : 0});
    });
  };
  auto find = [&](const unsigned char* p) -> const unsigned char* {
    if (stopped || OthersFound(rq)) return nullptr;
    return own_needles ? hits.From(p) : set->FindAny(p, end);
  };
  auto judge = [&](const unsigned char* s, const unsigned char* lf) {
    const unsigned char* e = lf != nullptr ? lf : end;
    if (rq.invert) {
      if (!take_lines_up_to(s, false)) return !(stopped = true);
    } else if (rq.number_lines) {
      line_no += CountLineFeeds(next, s);
    }
    const uint64_t number = line_no + 1;
    if (lf != nullptr) ++line_no;
    next = lf != nullptr ? lf + 1 : end;
    const size_t t = static_cast<size_t>(e - s);
    const bool selects = !checked || SelectsLine(rq, s, t, false);
    if (selects == rq.invert) return true;
    const SelectedLine line{s, t, lf != nullptr, rq.number_lines ? number : 0};
    return !(stopped = Take(rq, tally, line));
  };
  EachHitLine(begin, end, find, judge);
  if (!stopped && rq.invert && !OthersFound(rq)) {
    take_lines_up_to(end, true);
  } else if (rq.number_lines && tally.stopped_at == nullptr && rq.count_every_line) {
    // The lines after the last hit count for the numbers of what follows.
    line_no += CountLineFeeds(next, end);
  }
  if (rq.number_lines) tally.lines = line_no - line_base;
  return tally;
}

enum class Verdict { kNo, kYes, kSkip };

// Counts one line's verdict; true when the scan ends at that line.
inline bool Count(const ScanRequest& rq, ScanTally& tally, Verdict v, const SelectedLine& line) {
  if (v == Verdict::kSkip) {
    ++tally.skipped;
  } else {
    ++tally.examined;
  }
  // A line past the limit is not selected by the regime: -v takes it.
  return (v == Verdict::kYes) != rq.invert && Take(rq, tally, line);
}

// Per-line regimes: every line is cut out and judged by STEP.
template <typename Step>
ScanTally SelectWalkedLines(const ScanRequest& rq, const unsigned char* begin,
                            const unsigned char* end, uint64_t line_base, Step step) {
  ScanTally tally;
  uint64_t checks = 0;
  // False once the scan ends at this line, or another scanner found one.
  auto judge = [&](const unsigned char* line, size_t t, bool has_lf) {
    if ((checks++ & 1023) == 0 && OthersFound(rq)) return false;
    const uint64_t number = rq.number_lines ? line_base + tally.lines + 1 : 0;
    if (has_lf) ++tally.lines;
    return !Count(rq, tally, step(line, t), SelectedLine{line, t, has_lf, number});
  };
  // The last line may lack its LF.
  EachLine(begin, end, true, judge);
  return tally;
}

// An empty exact pattern is in every line; with -w or -x the line is
// looked at all the same.
struct EveryLine {
  const ScanRequest* rq;
  Verdict operator()(const unsigned char* p, size_t t) const {
    if (!rq->whole_words && !rq->whole_line) return Verdict::kYes;
    return SelectsLine(*rq, p, t, true) ? Verdict::kYes : Verdict::kNo;
  }
};

// Both per-line matchers take the line where it lies, its letters in either
// case, without a copy or a NUL after it.
struct WildcardsStep {
  const LinePattern* pat;
  uint32_t count;
  Verdict operator()(const unsigned char* p, size_t t) const {
    if (t >= kWildcardsLineLimit) return Verdict::kSkip;
    if (t > 0 && p[t - 1] == kCR) --t;  // at most one CR goes
    for (uint32_t k = 0; k < count; ++k)
      if (WildcardBitsMatch(pat[k].matchers->wildcard, p, static_cast<uint32_t>(t)))
        return Verdict::kYes;
    return Verdict::kNo;
  }
};

struct FuzzyStep {
  const LinePattern* pat;
  uint32_t count;
  Verdict operator()(const unsigned char* p, size_t t) const {
    if (t > 0 && p[t - 1] == kCR) --t;
    if (t > kFuzzyLineMax) return Verdict::kSkip;
    for (uint32_t k = 0; k < count; ++k) {
      // No line further in length than the limit allows is worth the test.
      const size_t diff = t > pat[k].len ? t - pat[k].len : pat[k].len - t;
      if (diff > pat[k].distance) continue;
      if (LevenshteinBitsWithin(pat[k].matchers->distance, p, static_cast<uint32_t>(t)))
        return Verdict::kYes;
    }
    return Verdict::kNo;
  }
};

// Every line a wildcard pattern matches holds its literal, so only the lines
// where the literal turns up go to the matcher; the lines between are
// counted as the walk would count them (every one examined, those past the
// limit skipped) and passed over.  The walk's stretch lies in one block
// buffer, which this regime never grows: its length fits in 32 bits.
ScanTally SelectWildcardLinesPrefiltered(const ScanRequest& rq, const unsigned char* begin,
                                         const unsigned char* end, uint64_t line_base) {
  const LinePattern& pat = *rq.pattern;
  const WildcardsStep step{rq.pattern, 1};
  ScanTally tally;
  bool others_found = false;
  auto find = [&](const unsigned char* p) -> const unsigned char* {
    others_found = OthersFound(rq);
    return others_found ? nullptr
                        : CaselessSearch(pat.matchers->literal, p, static_cast<uint32_t>(end - p));
  };
  auto pass_over = [&](const unsigned char* from, const unsigned char* to) {
    if (to <= from || others_found) return;
    const LineCounts n = CountLines(pat.matchers->lines, from, static_cast<uint32_t>(to - from));
    tally.lines += n.lines;
    tally.skipped += n.long_lines;
    tally.examined += n.lines - n.long_lines;
    if (to[-1] != kLF) {  // the last line of the input, without its LF
      const void* lf = memrchr(from, kLF, static_cast<size_t>(to - from));
      const unsigned char* s = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : from;
      if (static_cast<size_t>(to - s) >= kWildcardsLineLimit) {
        ++tally.skipped;
      } else {
        ++tally.examined;
      }
    }
  };
  auto judge = [&](const unsigned char* line, const unsigned char* lf) {
    const size_t t = static_cast<size_t>((lf != nullptr ? lf : end) - line);
    const uint64_t number = rq.number_lines ? line_base + tally.lines + 1 : 0;
    if (lf != nullptr) ++tally.lines;
    return !Count(rq, tally, step(line, t), SelectedLine{line, t, lf != nullptr, number});
  };
  // Where the literal is in most lines, they are judged one by one.
  auto walk = [&](const unsigned char* from, const unsigned char* to) {
    ScanRequest part = rq;
    if (part.max_selected != UINT64_MAX) part.max_selected -= tally.selected;
    const ScanTally t = SelectWalkedLines(part, from, to, line_base + tally.lines, step);
    tally.selected += t.selected;
    tally.examined += t.examined;
    tally.skipped += t.skipped;
    tally.lines += t.lines;
    tally.stopped_at = t.stopped_at;
    return t.stopped_at == nullptr && !OthersFound(rq);
  };
  EachPrefilteredLine(begin, end, find, pass_over, judge, walk);
  return tally;
}

}  // namespace

void LinePatternPrepare(LinePattern& pat) {
  PatternSource source;
  source.regime = pat.regime;
  source.bytes = pat.bytes;
  source.len = static_cast<uint32_t>(pat.len);
  source.folded = pat.folded;
  source.ignore_case = pat.ignore_case;
  source.distance = static_cast<int32_t>(pat.distance);
  source.line_limit = static_cast<uint32_t>(kWildcardsLineLimit);
  std::shared_ptr<Matchers> m(new Matchers());
  // Every pattern the command line lets through fits its preparation.
  if (!PrepareMatchers(source, m.get()))
    ContractBroken("the pattern fits its regime's preparation", __FILE__, __LINE__);
  pat.matchers = std::move(m);
}

void LinePatternRelease(LinePattern& pat) {
  pat.matchers.reset();
  pat.set.reset();
}

void LinePatternsPrepare(LinePattern* patterns, uint32_t count) {
  if (count < 2 || patterns->regime != Regime::kExact) {
    for (uint32_t k = 0; k < count; ++k) LinePatternPrepare(patterns[k]);
    return;
  }
  std::vector<const unsigned char*> bytes(count);
  std::vector<size_t> lens(count);
  for (uint32_t k = 0; k < count; ++k) {
    bytes[k] = patterns[k].bytes;
    lens[k] = patterns[k].len;
  }
  std::shared_ptr<PatternSet> set(new PatternSet());
  set->Prepare(bytes.data(), lens.data(), count, patterns->ignore_case);
  const bool few = count <= kFewPatterns;
  for (uint32_t k = 0; k < count; ++k) {
    patterns[k].set = set;
    if (few) LinePatternPrepare(patterns[k]);
  }
}

void LinePatternsRelease(LinePattern* patterns, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) LinePatternRelease(patterns[k]);
}

const unsigned char* FindExact(const LinePattern& pattern, const unsigned char* begin,
                               const unsigned char* end) {
  if (pattern.len == 0 || static_cast<size_t>(end - begin) < pattern.len) return nullptr;
  return FindPattern(pattern, begin, end);
}

const unsigned char* FindFirstOf(const LinePattern* patterns, uint32_t count,
                                 const unsigned char* begin, const unsigned char* end,
                                 size_t* len) {
  *len = 0;
  if (count > 1) {
    BRISALMA_EXPECTS(patterns->set != nullptr);
    return patterns->set->FindFirst(begin, end, len);
  }
  if (count == 0) return nullptr;
  const unsigned char* hit = FindExact(*patterns, begin, end);
  if (hit != nullptr) *len = patterns->len;
  return hit;
}

const unsigned char* FindWordHit(const LinePattern& pat, const unsigned char* from,
                                 const unsigned char* b, const unsigned char* e, bool b_starts,
                                 bool e_ends) {
  for (const unsigned char* at = from; at <= e;) {
    const unsigned char* hit = pat.len == 0 ? at : FindExact(pat, at, e);
    if (hit == nullptr) return nullptr;
    const unsigned char* after = hit + pat.len;
    const bool left = hit == b ? b_starts : !IsWordByte(hit[-1]);
    const bool right = after == e ? e_ends : !IsWordByte(*after);
    if (left && right) return hit;
    at = hit + 1;
  }
  return nullptr;
}

const unsigned char* FindFirstWordOf(const LinePattern* patterns, uint32_t count,
                                     const unsigned char* line, const unsigned char* begin,
                                     const unsigned char* end, size_t* len) {
  *len = 0;
  if (count > 1) {
    // grep searches for several patterns after a hit as if the line began
    // there: the bytes before BEGIN are not looked at.
    BRISALMA_EXPECTS(patterns->set != nullptr);
    return patterns->set->FindFirstWord(begin, begin, end, true, true, false, len);
  }
  // An empty hit marks nothing.
  if (count == 0 || patterns->len == 0) return nullptr;
  const unsigned char* hit = FindWordHit(*patterns, begin, line, end, true, true);
  if (hit != nullptr) *len = patterns->len;
  return hit;
}

bool AnyWordHit(const LinePattern* patterns, uint32_t count, const unsigned char* b,
                const unsigned char* e, bool b_starts, bool e_ends) {
  bool has_empty = false;
  for (uint32_t k = 0; k < count && !has_empty; ++k) has_empty = patterns[k].len == 0;
  if (has_empty && FindWordHit(kEmptyPattern, b, b, e, b_starts, e_ends) != nullptr) return true;
  if (count > 1) {
    BRISALMA_EXPECTS(patterns->set != nullptr);
    size_t n = 0;
    return patterns->set->FindFirstWord(b, b, e, b_starts, e_ends, true, &n) != nullptr;
  }
  return count == 1 && patterns->len != 0 &&
         FindWordHit(*patterns, b, b, e, b_starts, e_ends) != nullptr;
}

ScanTally ScanLines(const ScanRequest& rq, const unsigned char* begin, const unsigned char* end,
                    uint64_t line_base) {
  switch (rq.pattern->regime) {
    case Regime::kExact:
      if (AnyEmpty(rq)) {
        ScanTally tally = SelectWalkedLines(rq, begin, end, line_base, EveryLine{&rq});
        tally.examined = 0;
        return tally;
      }
      return SelectExactLines(rq, begin, end, line_base);
    case Regime::kWildcards:
      // Under -v the lines without the literal are the ones selected: no
      // prefilter passes over them.
      if (rq.pattern_count == 1 && rq.pattern->matchers->has_literal && !rq.invert)
        return SelectWildcardLinesPrefiltered(rq, begin, end, line_base);
      return SelectWalkedLines(rq, begin, end, line_base,
                               WildcardsStep{rq.pattern, rq.pattern_count});
    case Regime::kFuzzy:
      return SelectWalkedLines(rq, begin, end, line_base, FuzzyStep{rq.pattern, rq.pattern_count});
  }
  return ScanTally{};
}

}  // namespace brisalma
