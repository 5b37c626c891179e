// Pattern preparation: regime choice, the lowercased or unchanged copy, the
// length checks, the distance limit and the line copy limit.

#include "driver/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace brisalma {
namespace {

struct Prepared {
  PatternCheck check;
  RunSettings st;
};

// The two-argument form, or the fuzzy form with LIMIT_ARG.
Prepared Prepare(bool two_arg, const std::string& arg, const char* limit_arg = nullptr) {
  Prepared out;
  out.check = PreparePattern(arg.c_str(), two_arg ? nullptr : limit_arg, out.st);
  return out;
}

// Takes the length from pattern_len and not from the closing NUL, so a wrong length shows up as a
// wrong text.
std::string PatternText(const RunSettings& st) {
  return std::string(reinterpret_cast<const char*>(st.pattern), st.pattern_len);
}

struct AcceptCase {
  const char* name;
  bool two_arg;
  std::string arg;
  const char* limit_arg;  // fuzzy only
  Regime regime;
  std::string pattern;  // the prepared pattern expected
};

TEST(PatternTest, AcceptedPatternsChooseRegimeAndCopy) {
  // The only wildcard sits in the last byte allowed, so a search that ended one byte early would
  // choose the exact regime and leave the capitals unlowered.
  const std::string at126 = std::string(125, 'Q') + "*";
  const AcceptCase cases[] = {
      {"wildcard", true, "ab*", nullptr, Regime::kWildcards, "ab*"},
      {"wildcard lowered", true, "AB*", nullptr, Regime::kWildcards, "ab*"},
      {"exact keeps case", true, "MetaL", nullptr, Regime::kExact, "MetaL"},
      {"space is no wildcard", true, "Metal Fatigue", nullptr, Regime::kExact, "Metal Fatigue"},
      {"two bytes exact", true, "ab", nullptr, Regime::kExact, "ab"},
      {"other punctuation is exact", true, "a?b%c&d!e+f.g[h]", nullptr, Regime::kExact,
       "a?b%c&d!e+f.g[h]"},
      {"wildcard in last byte of 126", true, at126, nullptr, Regime::kWildcards,
       std::string(125, 'q') + "*"},
      // Bytes around A..Z and above 0x7F pass unchanged into the lowered copy.
      {"high bytes, wildcards", true, "\x80\xC4Z*\xFF[`@", nullptr, Regime::kWildcards,
       "\x80\xC4z*\xFF[`@"},
      {"high bytes, exact", true, "\x80\xC4Z\xFF", nullptr, Regime::kExact, "\x80\xC4Z\xFF"},
      {"fuzzy keeps case", false, "AbC", "2", Regime::kFuzzy, "AbC"},
      {"fuzzy high bytes", false, "\x80\xDAZA\xFF[`", "1", Regime::kFuzzy, "\x80\xDAZA\xFF[`"},
      // No wildcard test in the fuzzy regime.
      {"fuzzy ignores wildcards", false, "A*", "1", Regime::kFuzzy, "A*"},
      {"fuzzy empty", false, "", "1", Regime::kFuzzy, ""},
      {"fuzzy one byte", false, "X", "1", Regime::kFuzzy, "X"},
      {"exact 126 bytes", true, std::string(126, 'm'), nullptr, Regime::kExact,
       std::string(126, 'm')},
      {"wildcards 126 bytes", true, "*" + std::string(125, 'M'), nullptr, Regime::kWildcards,
       "*" + std::string(125, 'm')},
      {"fuzzy 126 bytes", false, std::string(126, 'F'), "3", Regime::kFuzzy, std::string(126, 'F')},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string typed = c.arg;
    const Prepared p = Prepare(c.two_arg, c.arg, c.limit_arg);
    // The remaining checks read the settings, which count only after an accepted pattern, so a
    // refusal ends the test here.
    ASSERT_EQ(p.check, PatternCheck::kOk);
    EXPECT_EQ(p.st.regime, c.regime);
    EXPECT_EQ(p.st.pattern_len, static_cast<int32_t>(c.arg.size()));
    EXPECT_EQ(PatternText(p.st), c.pattern);
    // For the 126-byte patterns this reads index 126, so the pattern buffer needs at least 127
    // bytes.
    EXPECT_EQ(p.st.pattern[c.arg.size()], 0) << "pattern not NUL-terminated";
    // The argument itself is never rewritten.
    EXPECT_EQ(c.arg, typed);
    // The scanner's walks examine a line only while its bytes before the LF, a CR counted, stay
    // below this limit: up to 21169 for wildcards and up to 127 for fuzzy.
    EXPECT_EQ(p.st.line_copy_limit, c.two_arg ? 21170 : 128);
  }
}

TEST(PatternTest, EachWildcardAloneSelectsWildcards) {
  // Spelled out here rather than taken from the source's own list.
  for (const char w : std::string("*@#^$|~")) {
    // The wildcard is tried first, last and in the middle. Each argument has at least two bytes,
    // since a lone wildcard is refused as too short.
    for (const std::string& arg :
         {std::string(1, w) + "Ab", "A" + std::string(1, w), "Ab" + std::string(1, w) + "C"}) {
      SCOPED_TRACE(arg);
      const Prepared p = Prepare(true, arg);
      ASSERT_EQ(p.check, PatternCheck::kOk);
      EXPECT_EQ(p.st.regime, Regime::kWildcards);
      std::string lowered = arg;
      // Only A to Z may move. Two wildcards lie close to that range: '@' is 64, just below 'A',
      // and '^' is 94, a little above 'Z' at 90. Adding 32 to '^' would give 126, which is '~',
      // another wildcard.
      for (char& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      EXPECT_EQ(PatternText(p.st), lowered);
    }
  }
}

// Every form refuses 127 bytes, whether or not a wildcard is among them. The lower bound of two
// bytes holds for the two-argument form only; the fuzzy form accepts an empty pattern and a single
// byte.
TEST(PatternTest, RefusedLengths) {
  const struct {
    const char* name;
    bool two_arg;
    std::string arg;
    PatternCheck check;
  } cases[] = {
      {"exact 127", true, std::string(127, 'a'), PatternCheck::kTooLong},
      {"wildcards 127", true, std::string(126, 'a') + "*", PatternCheck::kTooLong},
      {"wildcards 127, wildcard first", true, "*" + std::string(126, 'a'), PatternCheck::kTooLong},
      {"fuzzy 127", false, std::string(127, 'a'), PatternCheck::kTooLong},
      {"exact far too long", true, std::string(5000, 'a'), PatternCheck::kTooLong},
      {"two-arg empty", true, "", PatternCheck::kTooShort},
      {"two-arg one byte", true, "a", PatternCheck::kTooShort},
      {"two-arg lone wildcard", true, "*", PatternCheck::kTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Prepare(c.two_arg, c.arg, c.two_arg ? nullptr : "1").check, c.check);
  }
}

// Reading stops at the first byte that is no digit, so "3abc" gives 3, and text without a leading
// number gives 0. An empty limit is still a non-null argument and so selects the fuzzy form.
// Neither -1 nor a limit far above the length of "word" is refused or clamped.
TEST(PatternTest, DistanceLimitIsAtoiOfFirstArgument) {
  const struct {
    const char* text;
    int32_t limit;
  } cases[] = {{"x", 0}, {"3abc", 3}, {"-1", -1}, {"0", 0}, {"126", 126}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Prepared p = Prepare(false, "word", c.text);
    ASSERT_EQ(p.check, PatternCheck::kOk);
    EXPECT_EQ(p.st.distance_limit, c.limit);
  }
}

}  // namespace
}  // namespace brisalma
