// PatternSet, the automaton of many exact patterns, against the plain model
// that searches for each pattern on its own (reference/pattern_set_model.h):
// sets of 1 to 1000 patterns cut out of the text itself (across its line
// feeds too), prefixes and extensions of each other, duplicates, empty
// ones, single bytes, NUL and bytes 0x80-0xFF, patterns past the single
// needle's 126 bytes; with and without case; with room for every state's
// row and with almost none, so that the sparse states and their failure
// links answer too.
#include "match/pattern_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/pattern_set_model.h"

namespace brisalma {
namespace {

using reference::SetHit;

const std::string kAlphabet("abAB_ .\n\0\xe9\xc9z", 13);

std::string MakeText(std::mt19937& gen, size_t n) {
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> pct(0, 99);
  std::string text;
  while (text.size() < n) {
    // Repeated stretches, so that long patterns cut out of the text recur.
    if (text.size() > 300 && pct(gen) < 2) {
      const size_t from = gen() % (text.size() - 250);
      text += text.substr(from, 50 + gen() % 200);
      continue;
    }
    text += kAlphabet[pick(gen)];
  }
  text.resize(n);
  return text;
}

std::string FlipCase(std::string s) {
  for (char& c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  return s;
}

std::vector<std::string> MakePatterns(std::mt19937& gen, const std::string& text, size_t count) {
  std::vector<std::string> pats;
  std::uniform_int_distribution<int> pct(0, 99);
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  while (pats.size() < count) {
    const int r = pct(gen);
    if (r < 45 && !text.empty()) {  // cut out of the text, line feeds and all
      const size_t at = gen() % text.size();
      const size_t len = 1 + gen() % (pct(gen) < 10 ? 200 : 6);
      pats.push_back(text.substr(at, len));
    } else if (r < 55 && !pats.empty()) {  // a prefix of another
      const std::string& p = pats[gen() % pats.size()];
      pats.push_back(p.substr(0, gen() % (p.size() + 1)));
    } else if (r < 65 && !pats.empty()) {  // another, longer, or overlapping it
      std::string p = pats[gen() % pats.size()];
      if (pct(gen) < 50) p = p.substr(p.size() / 2);
      p += kAlphabet[pick(gen)];
      pats.push_back(p);
    } else if (r < 70 && !pats.empty()) {  // a duplicate, or it in the other case
      const std::string& p = pats[gen() % pats.size()];
      pats.push_back(pct(gen) < 50 ? p : FlipCase(p));
    } else if (r < 72) {
      pats.emplace_back();
    } else if (r < 80) {
      pats.emplace_back(1, kAlphabet[pick(gen)]);
    } else if (r < 83) {  // past the single needle's limit, not in the text
      std::string p(127 + gen() % 60, 'a');
      for (char& c : p) c = kAlphabet[pick(gen)];
      pats.push_back(p);
    } else {
      std::string p(1 + gen() % 4, 'a');
      for (char& c : p) c = kAlphabet[pick(gen)];
      pats.push_back(p);
    }
  }
  return pats;
}

PatternSet Build(const std::vector<std::string>& pats, bool ignore_case, size_t budget) {
  std::vector<const unsigned char*> bytes;
  std::vector<size_t> lens;
  for (const std::string& p : pats) {
    bytes.push_back(reinterpret_cast<const unsigned char*>(p.data()));
    lens.push_back(p.size());
  }
  PatternSet set;
  set.Prepare(bytes.data(), lens.data(), pats.size(), ignore_case, budget);
  return set;
}

SetHit AsHit(const unsigned char* hit, const unsigned char* base, size_t len) {
  return hit == nullptr ? SetHit{} : SetHit{true, static_cast<size_t>(hit - base), len};
}

std::string Show(const SetHit& h) {
  return h.found ? std::to_string(h.at) + "+" + std::to_string(h.len) : "none";
}

// Every question the scan asks of the set, over random stretches of TEXT.
void ExpectSameAnswers(const std::vector<std::string>& pats, const std::string& text,
                       bool ignore_case, size_t budget, std::mt19937& gen) {
  const PatternSet set = Build(pats, ignore_case, budget);
  // The text's own allocation of its size: a read past its end is caught.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[text.size() + 1]);
  std::memcpy(buf.get(), text.data(), text.size());
  const unsigned char* t = buf.get();
  const size_t n = text.size();
  const std::string what = std::to_string(pats.size()) + " patterns, ignore case " +
                           std::to_string(ignore_case) + ", budget " + std::to_string(budget);
  for (int round = 0; round < 12; ++round) {
    size_t b = round == 0 ? 0 : gen() % (n + 1);
    size_t e = round == 0 ? n : b + gen() % (n - b + 1);
    const size_t from = b + gen() % (e - b + 1);
    size_t len = 0;
    const SetHit first =
        reference::SetFirst(pats, text, from, from, e, false, true, true, ignore_case);
    const unsigned char* hit = set.FindFirst(t + from, t + e, &len);
    const SetHit got_first = AsHit(hit, t, len);
    ASSERT_EQ(got_first, first) << what << ", " << from << ".." << e << ": " << Show(got_first)
                                << ", want " << Show(first);
    const SetHit any = reference::SetFirstEnd(pats, text, from, e, ignore_case);
    const unsigned char* a = set.FindAny(t + from, t + e);
    ASSERT_EQ(AsHit(a, t, any.len), any) << what << ", any in " << from << ".." << e;
    for (int edges = 0; edges < 4; ++edges) {
      const bool b_starts = (edges & 1) != 0, e_ends = (edges & 2) != 0;
      const SetHit word =
          reference::SetFirst(pats, text, from, b, e, true, b_starts, e_ends, ignore_case);
      hit = set.FindFirstWord(t + from, t + b, t + e, b_starts, e_ends, false, &len);
      const SetHit got = AsHit(hit, t, len);
      ASSERT_EQ(got, word) << what << ", words in " << b << ".." << e << " from " << from
                           << " edges " << edges << ": " << Show(got) << ", want " << Show(word);
      // Any hit that stands as a word will do; it must be one.
      const unsigned char* one =
          set.FindFirstWord(t + from, t + b, t + e, b_starts, e_ends, true, &len);
      ASSERT_EQ(one != nullptr, word.found) << what;
      if (one != nullptr) {
        const size_t at = static_cast<size_t>(one - t);
        const SetHit there =
            reference::SetFirst(pats, text, at, b, at + len, false, true, true, ignore_case);
        ASSERT_TRUE(there.found && there.at == at && len > 0) << what;
        bool stands = false;
        reference::SetOccurrences(pats, text, at, b, e, true, b_starts, e_ends, ignore_case,
                                  [&](size_t o, size_t l) { stands |= o == at && l == len; });
        ASSERT_TRUE(stands) << what << ": " << at << "+" << len << " does not stand as a word";
      }
    }
  }
  // Whole lines: every pattern, in either case, and stretches of the text.
  for (const std::string& p : pats) {
    for (const std::string& q : {p, FlipCase(p)}) {
      ASSERT_EQ(set.IsOne(reinterpret_cast<const unsigned char*>(q.data()), q.size()),
                reference::SetIsOne(pats, q, ignore_case))
          << what << ": '" << q << "'";
    }
  }
  for (int k = 0; k < 200 && n > 0; ++k) {
    const size_t at = gen() % n;
    const std::string q = text.substr(at, gen() % 8);
    ASSERT_EQ(set.IsOne(t + at, q.size()), reference::SetIsOne(pats, q, ignore_case)) << what;
  }
}

TEST(PatternSet, AnswersAsEachPatternSearchedOnItsOwn) {
  std::mt19937 gen(2027);
  for (size_t count : {1, 2, 10, 100, 1000}) {
    for (int round = 0; round < (count >= 1000 ? 2 : 6); ++round) {
      const std::string text = MakeText(gen, gen() % 2000);
      const std::vector<std::string> pats = MakePatterns(gen, text, count);
      for (bool ignore_case : {false, true}) {
        // Every state with its row; only the root's; about a hundred.
        for (size_t budget : {kDenseBudget, size_t{1}, size_t{100} * 4 * 14}) {
          ExpectSameAnswers(pats, text, ignore_case, budget, gen);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Patterns that use every byte value: one class per byte, no class left
// for the bytes of no pattern.
TEST(PatternSet, EveryByteValueInThePatterns) {
  std::mt19937 gen(3);
  std::string text;
  for (int k = 0; k < 3000; ++k) text += static_cast<char>(gen() % 256);
  std::vector<std::string> pats;
  for (int c = 0; c < 256; ++c) pats.push_back(std::string(1, static_cast<char>(c)) + "\x01");
  for (int k = 0; k < 50; ++k) pats.push_back(text.substr(gen() % 2990, 1 + gen() % 8));
  for (bool ignore_case : {false, true})
    for (size_t budget : {kDenseBudget, size_t{1}})
      ExpectSameAnswers(pats, text, ignore_case, budget, gen);
}

TEST(PatternSet, EmptyOrAllEmptyFindsNothing) {
  const std::string text = "abc\n";
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  for (const std::vector<std::string>& pats :
       {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    const PatternSet set = Build(pats, false, kDenseBudget);
    size_t len = 7;
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.FindAny(t, t + 4), nullptr);
    EXPECT_EQ(set.FindFirst(t, t + 4, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(set.IsOne(t, 0));
  }
}

// A hundred thousand patterns of random bytes, the worst case for the rows
// (one class per byte value): the set stays within its budget plus a few
// words per state, and still finds each pattern.
TEST(PatternSet, HundredThousandPatternsInBoundedMemory) {
  std::mt19937 gen(11);
  std::vector<std::string> pats(100000);
  size_t total = 0;
  for (std::string& p : pats) {
    p.resize(8 + gen() % 8);
    for (char& c : p) c = static_cast<char>(gen() % 256);
    total += p.size();
  }
  const PatternSet set = Build(pats, false, kDenseBudget);
  // Rows, and per state four words, a class and a byte of the pattern.
  EXPECT_LE(set.bytes(), kDenseBudget + total * (4 * 4 + 2) + pats.size() * 24 + (1 << 20));
  for (int k = 0; k < 1000; ++k) {
    const std::string& p = pats[gen() % pats.size()];
    const std::string text = "\n" + p + "\n";
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
    size_t len = 0;
    const unsigned char* hit = set.FindFirst(t, t + text.size(), &len);
    ASSERT_EQ(hit, t + 1);
    ASSERT_GE(len, p.size());  // a longer pattern may start there too
    ASSERT_TRUE(set.IsOne(t + 1, p.size()));
  }
}

}  // namespace
}  // namespace brisalma
