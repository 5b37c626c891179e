// Patterns of 63 to 126 bytes: from 64 bytes on, the wildcards and fuzzy
// matchers keep a pattern's positions in two machine words, and a match
// must carry from bit 63 into bit 64 (and, for a 64-byte wildcard pattern,
// reach an accept bit that one word lacks).  The lines differ from the
// pattern's letters just below, at and just above that boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

// Pattern lengths on either side of one word, and the longest pattern.
constexpr size_t kLengths[] = {63, 64, 65, 126};
// Positions around the word boundary, where the edits and wildcards go.
constexpr size_t kBoundary[] = {62, 63, 64, 65};

// 128 letters without a short period, so that an edit is not undone by
// sliding the line against the pattern by a few letters.
std::string Letters() {
  std::string s;
  uint32_t x = 12345;
  for (size_t k = 0; k < 128; ++k) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

char OtherLetter(char c) { return static_cast<char>('a' + (c - 'a' + 13) % 26); }

// Every pattern length's lines: the letters cut to one less than the
// pattern, the pattern's own length and one more; the pattern-long line
// with one edit at each boundary position and at its last byte (another
// letter, a digit, a capital, a letter dropped, one put in, one put in and
// another letter at the first byte), with other letters on either side of
// bit 64, at its first byte, or at the first byte and every boundary
// position (a line too far for every limit).  Lines from 127 bytes on end
// in CR LF: with the LF alone a 127-byte line stops the fuzzy regime.
std::string LongPatternInput() {
  const std::string letters = Letters();
  std::vector<std::string> lines;
  for (const size_t pl : kLengths) {
    for (const size_t len : {pl - 1, pl, pl + 1}) lines.push_back(letters.substr(0, len));
    const std::string line = letters.substr(0, pl);
    std::vector<size_t> at(std::begin(kBoundary), std::end(kBoundary));
    at.push_back(pl - 1);
    for (const size_t p : at) {
      if (p >= pl) continue;
      std::string e = line;
      e[p] = OtherLetter(e[p]);
      lines.push_back(e);
      e[p] = '7';
      lines.push_back(e);
      e[p] = static_cast<char>(line[p] - 32);
      lines.push_back(e);
      lines.push_back(std::string(line).erase(p, 1));
      std::string longer = std::string(line).insert(p, 1, OtherLetter(line[p]));
      lines.push_back(longer);
      longer[0] = OtherLetter(longer[0]);
      lines.push_back(longer);
    }
    for (const std::vector<size_t>& edits :
         std::vector<std::vector<size_t>>{{0}, {62, 65}, {63, 64}, {0, 61, 62, 63, 64}}) {
      std::string e = line;
      for (const size_t p : edits)
        if (p < pl) e[p] = OtherLetter(e[p]);
      lines.push_back(e);
    }
  }
  std::string input;
  for (const std::string& l : lines) input += l + (l.size() >= 127 ? "\r\n" : "\n");
  return input;
}

// The pattern-long letters with wildcards put in: '*' at the end and at each
// boundary position, the other wildcards at 63 or 64, and a run of optional
// ones across the boundary.
std::vector<Query> WildcardQueries() {
  const std::string letters = Letters();
  std::vector<Query> queries;
  for (const size_t pl : kLengths) {
    const std::string base = letters.substr(0, pl);
    const std::vector<std::pair<size_t, std::string>> wildcards = {
        {pl - 1, "*"}, {62, "*"}, {63, "*"}, {64, "*"},   {63, "@"},
        {64, "#"},     {63, "$"}, {64, "~"}, {61, "^^^"}, {63, "|"}};
    for (const auto& [at, wild] : wildcards) {
      if (at + wild.size() > pl) continue;
      std::string p = base;
      p.replace(at, wild.size(), wild);
      const bool known = std::any_of(queries.begin(), queries.end(),
                                     [&p](const Query& q) { return q.pattern == p; });
      if (!known) queries.push_back({Regime::kWildcards, p});
    }
  }
  return queries;
}

std::vector<Query> FuzzyQueries() {
  const std::string letters = Letters();
  std::vector<Query> queries;
  for (const size_t pl : kLengths)
    for (const int32_t limit : {0, 1, 2})
      queries.push_back({Regime::kFuzzy, letters.substr(0, pl), limit});
  return queries;
}

void ExpectQueriesMatchModel(const std::vector<Query>& queries) {
  ScratchDir dir;
  const std::string input = LongPatternInput();
  WriteFile(dir / "in.txt", input);
  const Blocks blocks = BlockLayout(input);
  for (const Query& q : queries) {
    SCOPED_TRACE(std::to_string(q.pattern.size()) + "-byte pattern " + q.pattern +
                 (q.regime == Regime::kFuzzy ? " within " + std::to_string(q.limit) : ""));
    const Expected exp = Reference(q, input);
    // The lines must decide both ways, or a matcher that always answers
    // the same would pass.
    EXPECT_GT(exp.dumped, 0u);
    EXPECT_LT(exp.dumped, exp.checked);
    for (const Program& prog : kPrograms) ExpectCompleteRun(dir, prog, q, exp, blocks);
  }
}

TEST(LongPattern, WildcardsAcrossTheWordBoundaryMatchModel) {
  ExpectQueriesMatchModel(WildcardQueries());
}

TEST(LongPattern, FuzzyAcrossTheWordBoundaryMatchModel) { ExpectQueriesMatchModel(FuzzyQueries()); }

}  // namespace
}  // namespace blackbox
