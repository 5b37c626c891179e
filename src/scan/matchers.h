// A pattern's matchers, prepared once per run by the one preparer of the
// tree and only read afterwards, by any number of scanning threads: the
// dump's plan and brisalma-grep's line patterns hold the same value.
#pragma once

#include <cstdint>

#include "common/settings.h"
#include "match/caseless_search.h"
#include "match/levenshtein_bits.h"
#include "match/line_count.h"
#include "match/tetrahop_needle.h"
#include "match/wildcard_bits.h"

namespace brisalma {

// What a regime searches for, as the preparer takes it.
struct PatternSource {
  Regime regime = Regime::kExact;
  const unsigned char* bytes = nullptr;
  uint32_t len = 0;
  // The bytes with A-Z lowered (the same LEN), read when IGNORE_CASE.
  const unsigned char* folded = nullptr;
  bool ignore_case = false;  // exact and fuzzy; wildcards always ignore case
  int32_t distance = 0;      // fuzzy
  // Wildcards: lines of this many bytes or more are passed over, not examined.
  uint32_t line_limit = 1;
};

// About 80 KB: kept in static or heap storage, never on a worker's stack.
struct Matchers {
  // Exact regime: the search for the pattern's first kPatternMax bytes (a
  // longer pattern's rest is compared at each of its hits), with its tables
  // and vector filter: case-sensitive for two bytes or more (a single byte
  // is a memchr), or ignoring case.
  bool has_needle = false;
  TetrahopNeedle needle;
  bool has_caseless = false;
  CaselessNeedle caseless;
  // Wildcards regime: the bit-parallel matcher, and the pattern's longest
  // literal, which every matching line holds, with the line counter for the
  // lines passed over between its hits.
  WildcardBits wildcard;
  bool has_literal = false;
  CaselessNeedle literal;
  LineCounter lines;
  // Fuzzy regime: the bit-parallel distance test.
  LevenshteinBits distance;
};

// Prepares *OUT for SOURCE; false when the pattern does not fit its regime's
// preparation (the command lines let no such pattern through).
bool PrepareMatchers(const PatternSource& source, Matchers* out);

}  // namespace brisalma
