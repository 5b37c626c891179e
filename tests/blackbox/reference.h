// Deterministic inputs for the black-box tests, and the model of what a run
// must dump (tests/reference), seen from this namespace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/harness.h"
#include "common/rng.h"
#include "reference/run_model.h"

namespace blackbox {

using reference::BlockLayout;
using reference::Blocks;
using reference::Expected;
using reference::Lower;
using reference::Query;
using reference::Record;
using reference::Reference;
using reference::Regime;

// ---- Seeded generator ----

using test_common::Rng;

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

// One query per regime, each hitting the generated corpus often enough.
inline const Query kCorpusQueries[] = {
    {Regime::kExact, "mark"}, {Regime::kWildcards, "*M@rk^*"}, {Regime::kFuzzy, "marker", 2}};

// ---- The model ----

// The closing lines a complete run of the regime prints for E.
inline std::string ReportText(const Expected& e, Regime regime) {
  return regime == Regime::kExact ? ExactReport(e.dumped)
                                  : LineReport(e.total, e.checked, e.dumped);
}

// ---- Blocks ----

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

}  // namespace blackbox
