// A plain model of a whole run, from the user's point of view: which records
// the dump holds and what the report counts, line by line; and how the input
// falls into blocks and portions.  Shared by the unit and black-box tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reference/models.h"

namespace reference {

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
  // The records of xgrams whose LF lies before file offset END, in order.
  std::string DumpBefore(uint64_t end) const {
    std::string d;
    for (const auto& r : records)
      if (r.lf < end) d += r.text;
    return d;
  }
};

// Line lengths before the LF, a CR counted, from which an xgram is passed
// over: exact regime (no count at all), wildcards and fuzzy (total only).
constexpr size_t kExactLineLimit = 21168;
constexpr size_t kWildcardLineLimit = 21170;
constexpr size_t kFuzzyLineLimit = 128;
// The fuzzy regime stops the run on an xgram of this length (CR removed).
constexpr size_t kFuzzyStopLength = 127;

// Text of a record: up to the first NUL, as printf's %s shows it.
inline std::string UpToNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// ---- Blocks and portions ----

constexpr int kPortions = 16;

// The shape of a block, as the model sees it.
struct Geometry {
  uint64_t block;   // bytes per read
  uint64_t stride;  // distance between nominal portion ends
  uint64_t window;  // how far from a nominal end the closing LF may lie
};
constexpr Geometry kShippedGeometry{7340032, 0x70000, 535192};

// One full block cut into portions, or the reason it cannot be.
struct Split {
  enum Failure { kNone, kNoLineFeed, kNoLineFeedInWindow, kLastPortionEmpty } failure = kNone;
  uint64_t carry = 0;                               // bytes after the block's last LF
  std::array<uint64_t, kPortions> first{}, last{};  // inclusive, block offsets
};

inline Split SplitModel(std::string_view block, const Geometry& g) {
  Split s;
  size_t last_lf = block.rfind('\n');
  if (last_lf == std::string_view::npos) {
    s.failure = Split::kNoLineFeed;
    return s;
  }
  s.carry = block.size() - 1 - last_lf;
  uint64_t start = 0;
  for (int p = 1; p < kPortions; ++p) {
    const uint64_t nominal = p * g.stride - 1;
    const size_t q = block.find('\n', nominal);
    if (q == std::string_view::npos || q >= nominal + g.window) {
      s.failure = Split::kNoLineFeedInWindow;
      return s;
    }
    s.first[p - 1] = start;
    s.last[p - 1] = q;
    start = q + 1;
  }
  // The last portion must hold a byte besides its closing LF.
  if (start >= last_lf) {
    s.failure = Split::kLastPortionEmpty;
    return s;
  }
  s.first[kPortions - 1] = start;
  s.last[kPortions - 1] = last_lf;
  return s;
}

// The input seen as blocks: a block is read while a whole block of bytes is
// left from the first unfinished line on, and the next one starts after the
// last LF of this one; what is left after the last block is scanned serially.
struct Blocks {
  std::vector<uint64_t> starts;  // file offset of each block's first byte
  uint64_t serial_start = 0;     // where the serial scan begins
  bool no_lf = false;            // the last block held no LF at all
  bool failed = false;           // the last block could not be split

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

inline Blocks BlockLayout(std::string_view data, const Geometry& g = kShippedGeometry) {
  Blocks b;
  uint64_t base = 0;
  while (base + g.block <= data.size()) {
    b.starts.push_back(base);
    const Split s = SplitModel(data.substr(base, g.block), g);
    if (s.failure != Split::kNone) {
      b.no_lf = s.failure == Split::kNoLineFeed;
      b.failed = true;
      break;
    }
    base += g.block - s.carry;
  }
  b.serial_start = base;
  return b;
}

// The stretches of DATA that a run searches as one buffer each, in order,
// as file offsets [first, end): every portion of every block, then the rest
// after the last block, which the serial scan takes whole, up to the data's
// end.  A block that cannot be split ends the run; the model takes it and
// all after it as one more stretch, whose records callers cut off with
// DumpBefore.
struct Stretch {
  uint64_t first, end;
};

inline std::vector<Stretch> SearchedStretches(std::string_view data, const Geometry& g) {
  std::vector<Stretch> out;
  const Blocks b = BlockLayout(data, g);
  for (size_t k = 0; k < b.starts.size(); ++k) {
    const uint64_t base = b.starts[k];
    const Split s = SplitModel(data.substr(base, g.block), g);
    if (s.failure != Split::kNone) {
      out.push_back({base, data.size()});
      return out;
    }
    for (int p = 0; p < kPortions; ++p) out.push_back({base + s.first[p], base + s.last[p] + 1});
  }
  out.push_back({b.serial_start, data.size()});
  return out;
}

// What a complete run of Q over DATA, read in blocks of geometry G, dumps and
// counts, in file order.  Only xgrams ended by an LF exist; bytes after the
// last LF are never reported.  An exact pattern that holds an LF may match
// across lines: each stretch of SearchedStretches is searched as one buffer,
// a hit's xgram is the line where it starts, and no hit runs out of its
// stretch.  Without an LF in the pattern that is simply every line that
// holds it, and G does not matter.
inline Expected Reference(const Query& q, std::string_view data,
                          const Geometry& g = kShippedGeometry) {
  Expected e;
  std::string lowered_pattern;
  for (unsigned char c : q.pattern) lowered_pattern += static_cast<char>(Lower(c));
  const uint32_t limit = static_cast<uint32_t>(q.limit);
  const std::vector<Stretch> stretches =
      q.regime == Regime::kExact ? SearchedStretches(data, g) : std::vector<Stretch>{};
  size_t stretch = 0;
  size_t next_hit = 0;  // the leftmost hit at or after the line's start, in its stretch
  bool next_hit_known = false;
  size_t start = 0;
  for (size_t lf = data.find('\n'); lf != std::string_view::npos;
       start = lf + 1, lf = data.find('\n', start)) {
    std::string_view raw = data.substr(start, lf - start);  // CR still there
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (q.regime) {
      case Regime::kExact: {
        while (lf >= stretches[stretch].end) {
          ++stretch;
          next_hit_known = false;
        }
        const Stretch& in = stretches[stretch];
        if (!next_hit_known || next_hit < start) {
          const size_t at = Leftmost(data.substr(start, in.end - start), q.pattern);
          next_hit = at == std::string_view::npos ? in.end : start + at;
          next_hit_known = true;
        }
        if (raw.size() < kExactLineLimit && next_hit <= lf) {
          e.records.push_back(
              {"[" + q.pattern + "] " + UpToNul(line) + " /" + q.input + "/\r\n", lf});
        }
        break;
      }
      case Regime::kWildcards: {
        ++e.total;
        if (raw.empty() || raw.size() >= kWildcardLineLimit) break;
        ++e.checked;
        if (WildcardMatch(lowered_pattern, line))
          e.records.push_back(
              {"[" + lowered_pattern + "] " + UpToNul(line) + " /" + q.input + "/\r\n", lf});
        break;
      }
      case Regime::kFuzzy: {
        ++e.total;
        if (raw.empty() || raw.size() >= kFuzzyLineLimit) break;
        if (line.size() == kFuzzyStopLength) {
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

}  // namespace reference
