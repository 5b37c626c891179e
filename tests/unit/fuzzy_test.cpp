#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "random_util.h"
#include "reference/fuzzy_check.h"
#include "reference/models.h"

namespace brisalma {
namespace {

using brisalma_test::B;
using brisalma_test::Bytes;
using brisalma_test::Rng;
using brisalma_test::Show;

// A plain walk's fuzzy state and its raw line copy.  The copy keeps whatever
// an earlier, longer line left behind its NUL, as the plain walk's does.
class Checker {
 public:
  Checker() : state_(new FuzzyState) {
    std::memset(state_.get(), 0, sizeof *state_);
    FuzzySetBorder(*state_);
    FuzzyReset(*state_);
    std::memset(line_, '#', sizeof line_);
  }
  void Reset() { FuzzyReset(*state_); }
  FuzzyOutcome Check(const Bytes& line, const Bytes& pattern, int32_t K) {
    std::memcpy(line_, line.data(), line.size());
    line_[line.size()] = 0;
    return FuzzyCheck(*state_, line_, static_cast<int32_t>(line.size()), pattern.data(),
                      static_cast<int32_t>(pattern.size()), K);
  }
  const FuzzyState& state() const { return *state_; }

 private:
  std::unique_ptr<FuzzyState> state_;
  unsigned char line_[kMatrixDim + 2];
};

uint32_t Levenshtein(const Bytes& a, const Bytes& b) {
  return reference::Levenshtein(reference::View(a), reference::View(b));
}

FuzzyOutcome Model(const Bytes& line, const Bytes& pattern, int32_t K) {
  const uint32_t limit = static_cast<uint32_t>(K);
  const uint32_t t = static_cast<uint32_t>(line.size()), P = static_cast<uint32_t>(pattern.size());
  if ((t > P ? t - P : P - t) > limit) return FuzzyOutcome::kNotChecked;
  return Levenshtein(line, pattern) <= limit ? FuzzyOutcome::kMatch : FuzzyOutcome::kNoMatch;
}

const char* Name(FuzzyOutcome o) {
  switch (o) {
    case FuzzyOutcome::kNotChecked:
      return "not checked";
    case FuzzyOutcome::kNoMatch:
      return "no match";
    case FuzzyOutcome::kMatch:
      return "match";
    case FuzzyOutcome::kTooLong:
      return "too long";
  }
  return "?";
}

// Pattern 'cat', limit 1: outcome, valid-row count and, for every row the
// line computes, the last column.
TEST(FuzzyCheck, WorkedExample) {
  struct Case {
    const char* line;
    FuzzyOutcome outcome;
    uint32_t valid_after;
    uint32_t first_row;                // first row computed
    std::vector<int32_t> last_column;  // cell [m][3] for m = first_row, ...
  };
  using O = FuzzyOutcome;
  const Case cases[] = {
      {"at", O::kMatch, 3, 1, {2, 1}},    {"bat", O::kMatch, 4, 1, {3, 2, 1}},
      {"bath", O::kNoMatch, 4, 4, {2}},   {"cart", O::kMatch, 5, 1, {2, 1, 1, 1}},
      {"cast", O::kMatch, 5, 3, {1, 1}},  {"cat", O::kMatch, 4, 3, {0}},
      {"cats", O::kMatch, 5, 4, {1}},     {"cattle", O::kNotChecked, 5, 0, {}},
      {"dog", O::kNoMatch, 2, 1, {3, 3}}, {"dogs", O::kNoMatch, 3, 2, {3, 3}},
  };
  Checker ch;
  const Bytes cat = B("cat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Name(ch.Check(B(c.line), cat, 1)), Name(c.outcome));
    EXPECT_EQ(ch.state().valid_rows, c.valid_after);
    for (size_t k = 0; k < c.last_column.size(); ++k)
      EXPECT_EQ(ch.state().matrix[c.first_row + k][3], c.last_column[k])
          << "row " << c.first_row + k;
    if (std::strcmp(c.line, "cart") == 0) {
      const int32_t rows[5][4] = {
          {0, 1, 2, 3}, {1, 0, 1, 2}, {2, 1, 0, 1}, {3, 2, 1, 1}, {4, 3, 2, 1}};
      for (int m = 0; m < 5; ++m)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(ch.state().matrix[m][j], rows[m][j]) << m << "," << j;
    }
    if (std::strcmp(c.line, "cast") == 0) {
      // Rows 1 and 2 kept from 'cart', rows 3 (s) and 4 (t) new.
      const int32_t rows[4][4] = {{1, 0, 1, 2}, {2, 1, 0, 1}, {3, 2, 1, 1}, {4, 3, 2, 1}};
      for (int m = 0; m < 4; ++m)
        for (int j = 0; j < 4; ++j)
          EXPECT_EQ(ch.state().matrix[m + 1][j], rows[m][j]) << m + 1 << "," << j;
    }
    // The buffer holds the last checked line; 'cattle' leaves 'cats' there.
    const char* remembered = c.outcome == O::kNotChecked ? "cats" : c.line;
    EXPECT_STREQ(reinterpret_cast<const char*>(ch.state().prev_line), remembered);
  }
}

TEST(FuzzyCheck, EdgeCases) {
  const Bytes p126 = [] {
    Bytes s(126, 0);
    for (int k = 0; k < 126; ++k) s[k] = static_cast<unsigned char>(0x80 + (k * 37) % 128);
    return s;
  }();
  Bytes p126_changed = p126;
  p126_changed[60] = 'x';
  const Bytes high = B("\xE9t\xC3\xA9\xFF");
  using O = FuzzyOutcome;
  struct Case {
    Bytes pattern;
    int32_t K;
    Bytes line;
    FuzzyOutcome expected;
  };
  const Case cases[] = {
      // Limit 0: only the identical line; case matters.
      {B("cat"), 0, B("cat"), O::kMatch},
      {B("cat"), 0, B("Cat"), O::kNoMatch},
      {B("cat"), 0, B("caT"), O::kNoMatch},
      {B("cat"), 0, B("ca"), O::kNotChecked},
      {B("cat"), 0, B("cats"), O::kNotChecked},
      {B("Cat"), 1, B("cAt"), O::kNoMatch},
      // A negative limit compares as 4,294,967,295.
      {B("cat"), -1, B(""), O::kMatch},
      {B("cat"), -1, B("x"), O::kMatch},
      {B("cat"), -1, Bytes(126, 'z'), O::kMatch},
      {B(""), -1, Bytes(126, 0xFF), O::kMatch},
      {B("cat"), INT32_MIN, Bytes(126, 'q'), O::kMatch},
      // A limit above both lengths: always checked, always a match.
      {B("cat"), 126, Bytes(126, 'z'), O::kMatch},
      {B("cat"), 3, B("dog"), O::kMatch},
      // Empty pattern: the distance is the line length.
      {B(""), 2, B(""), O::kMatch},
      {B(""), 2, B("a"), O::kMatch},
      {B(""), 2, B("ab"), O::kMatch},
      {B(""), 2, B("abc"), O::kNotChecked},
      {B(""), 0, B(""), O::kMatch},
      // A line of 0 bytes against a pattern.
      {B("ab"), 2, B(""), O::kMatch},
      {B("ab"), 1, B(""), O::kNotChecked},
      // Bytes above 0x7F compare like any other.
      {high, 0, high, O::kMatch},
      {high, 0, B("\xC9t\xC3\xA9\xFF"), O::kNoMatch},
      {high, 1, B("\xC9t\xC3\xA9\xFF"), O::kMatch},
      {high, 1, B("\xE9t\xC3\xA9\x7F"), O::kMatch},
      // The longest lines.
      {p126, 0, p126, O::kMatch},
      {p126, 0, p126_changed, O::kNoMatch},
      {p126, 1, p126_changed, O::kMatch},
      {B("cat"), 200, Bytes(126, 'c'), O::kMatch},
      // 127 bytes stop the run, before the length prefilter is asked.
      {B("cat"), -1, Bytes(127, 'c'), O::kTooLong},
      {B("cat"), 0, Bytes(127, 'c'), O::kTooLong},
      {p126, 1, p126 + B("x"), O::kTooLong},
  };
  Checker ch;
  for (const Case& c : cases) {
    ch.Reset();
    EXPECT_EQ(Name(ch.Check(c.line, c.pattern, c.K)), Name(c.expected))
        << Show(c.line) << " vs " << Show(c.pattern) << " K=" << c.K;
  }
}

// Long sequences of lines as a sorted word list and its neighbours bring
// them: shared prefixes, repeats, prefixes of the previous line, lines after
// an abandon, lines the prefilter rejects.  Every outcome must equal the
// model's, line by line, under every limit.
TEST(FuzzyCheck, MatchesTextbookDistanceOverLineSequences) {
  Rng rng(1234);
  const std::vector<Bytes> alphabets = {
      B("ab"), B("abc"), B("aA"), B("cat"), Bytes{'a', 0xE9, 0xFF, 0x80}, Bytes{0, 'a', 0xE9},
  };
  const std::vector<int32_t> limits = {0, 1, 2, 3, 4, 5, -1, 126, 1000, INT32_MAX};
  Checker ch;
  long counts[3] = {0, 0, 0};
  for (int seq = 0; seq < 600; ++seq) {
    const Bytes& alpha = rng.Pick(alphabets);
    const int32_t K = limits[seq % limits.size()];
    const uint32_t P = rng.LengthFrom({{0, 3}, {4, 12}, {13, 60}, {100, 126}});
    Bytes pattern = rng.String(P, alpha);
    std::replace(pattern.begin(), pattern.end(), static_cast<unsigned char>(0),
                 static_cast<unsigned char>('b'));

    // Near the pattern: a few random edits.
    auto mutate = [&](Bytes s) {
      const uint32_t edits = rng.Uniform(0, 4);
      for (uint32_t e = 0; e < edits; ++e) {
        const uint32_t op = rng.Uniform(0, 2);
        const uint32_t pos = rng.Uniform(0, static_cast<uint32_t>(s.size()));
        const unsigned char c = alpha[rng.Uniform(0, alpha.size() - 1)];
        if (op == 0) {
          s.insert(s.begin() + pos, c);
        } else if (!s.empty()) {
          const uint32_t at = std::min<uint32_t>(pos, s.size() - 1);
          if (op == 1)
            s.erase(s.begin() + at);
          else
            s[at] = c;
        }
      }
      if (s.size() > 126) s.resize(126);
      return s;
    };

    ch.Reset();
    Bytes prev;
    std::vector<Bytes> batch;
    for (int step = 0; step < 400; ++step) {
      Bytes line;
      if (!batch.empty()) {
        line = batch.back();
        batch.pop_back();
      } else {
        switch (rng.Uniform(0, 7)) {
          case 0: {
            // A sorted run of neighbours (taken from the back, so reverse).
            for (int k = 0; k < 30; ++k) batch.push_back(mutate(rng.OneIn(2) ? pattern : prev));
            std::sort(batch.rbegin(), batch.rend());
            line = batch.back();
            batch.pop_back();
            break;
          }
          case 1:
            line = prev;
            break;
          case 2:
            line = prev.substr(0, rng.Uniform(0, static_cast<uint32_t>(prev.size())));
            break;
          case 3:
            line = prev + rng.String(rng.Uniform(1, 5), alpha);
            break;
          case 4:
            line = prev.substr(0, rng.Uniform(0, static_cast<uint32_t>(prev.size()))) +
                   rng.String(rng.Uniform(0, 8), alpha);
            break;
          case 5: {
            // Far from the pattern's length: the prefilter's business.
            const uint32_t far = std::min<uint32_t>(126, P + 7 + rng.Uniform(0, 20));
            line = rng.OneIn(2) ? rng.String(far, alpha) : pattern.substr(0, P / 3);
            break;
          }
          case 6:
            line = rng.String(rng.Uniform(0, 126), alpha);
            break;
          default:
            line = mutate(pattern);
            break;
        }
        if (line.size() > 126) line.resize(126);
      }
      const FuzzyOutcome want = Model(line, pattern, K);
      const FuzzyOutcome got = ch.Check(line, pattern, K);
      ASSERT_EQ(Name(got), Name(want))
          << "seq " << seq << " step " << step << " K=" << K << "\n line " << Show(line)
          << "\n prev " << Show(prev) << "\n pattern " << Show(pattern);
      ++counts[static_cast<int>(got)];
      prev = line;
    }
  }
  // Each outcome must be common, or the sequences prove little.
  for (long n : counts) EXPECT_GT(n, 5000);
}

}  // namespace
}  // namespace brisalma
