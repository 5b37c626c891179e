// Deterministic inputs and a plain model of what a run must dump.
//
// The model is written from the user's point of view, line by line, with
// textbook algorithms (substring search, a table-filling wildcard matcher, the
// two-row Levenshtein distance), so it shares no shortcut with the program:
// no block search, no recursion, no prefix reuse, no early abandon.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/harness.h"

namespace blackbox {

// ---- Seeded generator ----

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t per_mille) { return Below(1000) < per_mille; }

 private:
  uint64_t s_;
};

// Words that the test queries below hit in various ways (case, prefix, suffix,
// distance): "mark", "*m@rk^*" and "marker" within 2.
inline const char* const kMarkerWords[] = {
    "marker", "markers", "Marker", "MARKER", "remark",  "bookmark", "murk",  "mark",
    "marke",  "amarker", "mrker",  "markr",  "marker!", "mark2",    "smirk", "market"};

// One batch of text lines: sorted runs of words (consecutive lines share
// prefixes, as in the word lists the fuzzy regime is built for), mixed with
// marker words, CR LF ends, empty and CR-only lines, bytes above 0x7F, and
// lines too long for the fuzzy regime.  Never a 127-byte line ended by LF
// alone (that line stops the fuzzy regime) unless a test puts one there.
inline std::string GenerateLines(Rng& rng, size_t count) {
  std::vector<std::string> words;
  words.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    std::string w;
    if (rng.Chance(40)) {
      w = kMarkerWords[rng.Below(sizeof kMarkerWords / sizeof kMarkerWords[0])];
      if (rng.Chance(300)) w = std::string(1 + rng.Below(3), 'q') + w;
    } else if (rng.Chance(2)) {
      w.assign(128 + rng.Below(200), 'w');  // skipped by the fuzzy regime
      w[rng.Below(static_cast<uint32_t>(w.size()))] = 'm';
    } else {
      const uint32_t len = 1 + rng.Below(12);
      for (uint32_t i = 0; i < len; ++i) w += static_cast<char>('a' + rng.Below(26));
      if (rng.Chance(10)) w[0] = static_cast<char>(w[0] - 32);
      if (rng.Chance(5)) w[rng.Below(len)] = static_cast<char>(0x80 + rng.Below(128));
      if (rng.Chance(5)) w += ' ' + std::to_string(rng.Below(100));
    }
    words.push_back(std::move(w));
  }
  std::sort(words.begin(), words.end());
  std::string out;
  for (auto& w : words) {
    if (rng.Chance(5)) {
      out += '\n';  // empty xgram
    } else if (rng.Chance(2)) {
      out += "\r\n";  // CR-only xgram
    }
    out += w;
    out += rng.Chance(30) ? "\r\n" : "\n";
  }
  return out;
}

// Appends generated lines to S until it is exactly END bytes long and ends
// with an LF.
inline void AppendLinesUntil(std::string& s, Rng& rng, size_t end) {
  while (s.size() + 4096 < end) {
    std::string batch = GenerateLines(rng, 2000);
    if (s.size() + batch.size() + 200 > end) {
      const size_t cut = batch.rfind('\n', end - s.size() - 200);
      if (cut == std::string::npos) break;
      batch.resize(cut + 1);
    }
    s += batch;
  }
  while (end - s.size() > 100) s += "filler line\n";
  if (end > s.size()) {
    s.append(end - s.size() - 1, 'f');
    s += '\n';
  }
}

// A line of LEN bytes before its LF (or without LF); from 1,006 bytes on it
// holds the query words, and is then too long for every regime's line limit.
inline void AppendLongLine(std::string& s, size_t len, bool lf = true) {
  std::string line(len, 'L');
  if (len >= 1006) std::memcpy(line.data() + 1000, "marker", 6);
  s += line;
  if (lf) s += '\n';
}

// A corpus of exactly SIZE bytes whose last bytes are TAIL.
inline std::string Corpus(uint64_t seed, size_t size, std::string_view tail) {
  Rng rng(seed);
  std::string s;
  s.reserve(size);
  AppendLinesUntil(s, rng, size - tail.size());
  s += tail;
  return s;
}

// ---- The queries ----

enum class Regime { kExact, kWildcards, kFuzzy };

struct Query {
  Regime regime;
  std::string pattern;
  int32_t limit = 0;  // fuzzy only
  std::string input = "in.txt";

  std::vector<std::string> Args() const {
    if (regime == Regime::kFuzzy) return {std::to_string(limit), pattern, input};
    return {pattern, input};
  }
  const char* Name() const {
    return regime == Regime::kExact       ? "exact"
           : regime == Regime::kWildcards ? "wildcards"
                                          : "fuzzy";
  }
};

// One query per regime, each hitting the generated corpus often enough.
inline const Query kCorpusQueries[] = {
    {Regime::kExact, "mark"}, {Regime::kWildcards, "*M@rk^*"}, {Regime::kFuzzy, "marker", 2}};

// ---- The model ----

struct Record {
  std::string text;  // the whole record, CR LF included
  uint64_t lf;       // file offset of the LF that ends its xgram
};

struct Expected {
  std::vector<Record> records;
  uint64_t total = 0, checked = 0, dumped = 0;
  bool stopped = false;  // the fuzzy regime met a 127-byte xgram
  uint64_t stop_lf = 0;  // the LF of that xgram

  std::string Dump() const {
    std::string d;
    for (const auto& r : records) d += r.text;
    return d;
  }
  std::string Report(Regime regime) const {
    return regime == Regime::kExact ? ExactReport(dumped) : LineReport(total, checked, dumped);
  }
};

inline unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline bool Alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whole-line wildcard match, filled in as a table from the ends backwards.
inline bool WildcardMatches(std::string_view pat, std::string_view text) {
  const size_t pl = pat.size(), tl = text.size();
  static std::vector<char> next, cur;
  next.assign(tl + 1, 0);
  next[tl] = 1;  // the empty pattern matches only the empty rest
  for (size_t i = pl; i-- > 0;) {
    cur.assign(tl + 1, 0);
    const unsigned char p = pat[i];
    for (size_t j = tl + 1; j-- > 0;) {
      const bool more = j < tl;
      const unsigned char t = more ? text[j] : 0;
      bool m = false;
      switch (p) {
        case '*':
          m = next[j] || (more && cur[j + 1]);
          break;
        case '@':
          m = next[j] || (more && next[j + 1]);
          break;
        case '^':
          m = next[j] || (more && Alpha(t) && next[j + 1]);
          break;
        case '|':
          m = next[j] || (more && !Alpha(t) && next[j + 1]);
          break;
        case '#':
          m = more && next[j + 1];
          break;
        case '$':
          m = more && Alpha(t) && next[j + 1];
          break;
        case '~':
          m = more && !Alpha(t) && next[j + 1];
          break;
        default:
          m = more && Lower(p) == Lower(t) && next[j + 1];
          break;
      }
      cur[j] = m;
    }
    std::swap(next, cur);
  }
  return next[0] != 0;
}

inline uint32_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<uint32_t> prev(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = static_cast<uint32_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const uint32_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, sub});
    }
    std::swap(prev, row);
  }
  return prev[b.size()];
}

// Text of a record: up to the first NUL, as printf's %s shows it.
inline std::string UpToNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// What a complete run of Q over DATA dumps and counts, in file order.  Only
// xgrams ended by an LF exist; bytes after the last LF are never reported.
inline Expected Reference(const Query& q, std::string_view data) {
  Expected e;
  std::string lowered_pattern;
  for (unsigned char c : q.pattern) lowered_pattern += static_cast<char>(Lower(c));
  const uint32_t limit = static_cast<uint32_t>(q.limit);
  size_t start = 0;
  for (size_t lf = data.find('\n'); lf != std::string_view::npos;
       start = lf + 1, lf = data.find('\n', start)) {
    std::string_view raw = data.substr(start, lf - start);  // CR still there
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (q.regime) {
      case Regime::kExact:
        if (raw.size() < 21168 && raw.find(q.pattern) != std::string_view::npos) {
          e.records.push_back(
              {"[" + q.pattern + "] " + UpToNul(line) + " /" + q.input + "/\r\n", lf});
        }
        break;
      case Regime::kWildcards: {
        ++e.total;
        if (raw.empty() || raw.size() >= 21170) break;
        ++e.checked;
        if (WildcardMatches(lowered_pattern, line))
          e.records.push_back(
              {"[" + lowered_pattern + "] " + UpToNul(line) + " /" + q.input + "/\r\n", lf});
        break;
      }
      case Regime::kFuzzy: {
        ++e.total;
        if (raw.empty() || raw.size() >= 128) break;
        if (line.size() == 127) {
          e.stopped = true;
          e.stop_lf = lf;
          e.dumped = e.records.size();
          return e;
        }
        const int64_t d =
            static_cast<int64_t>(line.size()) - static_cast<int64_t>(q.pattern.size());
        if (static_cast<uint32_t>(d < 0 ? -d : d) > limit) break;
        ++e.checked;
        if (Levenshtein(line, q.pattern) <= limit)
          e.records.push_back({UpToNul(line) + "\r\n", lf});
        break;
      }
    }
  }
  e.dumped = e.records.size();
  return e;
}

// ---- Blocks ----

struct Blocks {
  std::vector<uint64_t> starts;  // file offset of each block's first byte
  uint64_t serial_start = 0;     // where the serial scan begins
  bool no_lf = false;            // the last block held no LF at all

  // Every record of a block is written before those of the next one, and the
  // serial scan's come last: one group per block, then the serial scan.
  std::vector<std::vector<std::string>> Group(const std::vector<Record>& recs) const {
    std::vector<std::vector<std::string>> groups(starts.size() + 1);
    for (const auto& r : recs) {
      size_t g = 0;
      while (g < starts.size() && r.lf >= (g + 1 < starts.size() ? starts[g + 1] : serial_start))
        ++g;
      groups[g].push_back(r.text);
    }
    return groups;
  }
};

// The block loop seen from the file: a block is read while a whole
// Master-Buffer of bytes is left from the first unfinished line on, and the
// next block starts after the last LF of this one.  LAST_LF(from, to) gives
// the last LF in [from, to), or UINT64_MAX.
inline Blocks BlockLayout(uint64_t size,
                          const std::function<uint64_t(uint64_t, uint64_t)>& last_lf) {
  Blocks b;
  uint64_t base = 0;
  while (base + kBlock <= size) {
    b.starts.push_back(base);
    const uint64_t lf = last_lf(base, base + kBlock);
    if (lf == UINT64_MAX) {
      b.no_lf = true;
      break;
    }
    base = lf + 1;
  }
  b.serial_start = base;
  return b;
}

inline Blocks BlockLayout(std::string_view data) {
  return BlockLayout(data.size(), [&](uint64_t from, uint64_t to) -> uint64_t {
    const void* p = memrchr(data.data() + from, '\n', to - from);
    return p == nullptr ? UINT64_MAX : static_cast<const char*>(p) - data.data();
  });
}

}  // namespace blackbox
