// The UTF-8 check of brisalma-grep's printed lines against the C library's
// own decoder, which grep asks: mbrlen in C.UTF-8, character by character.
#include "driver/grep/encoding.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <cwchar>
#include <random>
#include <string>

namespace brisalma {
namespace grep {
namespace {

// The library's decoder in C.UTF-8 on this thread, for the life of the
// object; usable() false where the locale cannot be had.
class Utf8Thread {
 public:
  Utf8Thread() : mine_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (mine_ != static_cast<locale_t>(0)) old_ = uselocale(mine_);
  }
  ~Utf8Thread() {
    if (mine_ == static_cast<locale_t>(0)) return;
    uselocale(old_);
    freelocale(mine_);
  }
  Utf8Thread(const Utf8Thread&) = delete;
  Utf8Thread& operator=(const Utf8Thread&) = delete;
  bool usable() const { return mine_ != static_cast<locale_t>(0); }

 private:
  locale_t mine_;
  locale_t old_ = static_cast<locale_t>(0);
};

// grep's rule, with the library's mbrlen: an error where a character
// cannot be decoded, or where the bytes end inside one.
bool ModelHasError(const std::string& s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    std::mbstate_t state{};
    const size_t len = std::mbrlen(p, static_cast<size_t>(end - p), &state);
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) return true;
    p += len == 0 ? 1 : len;
  }
  return false;
}

bool Ours(const std::string& s) {
  return HasEncodingError(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

class Utf8Check : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!utf8_.usable()) GTEST_SKIP() << "no C.UTF-8 locale";
    // The model decodes UTF-8, not bytes: a surrogate is refused, an
    // accented letter taken.
    ASSERT_TRUE(ModelHasError("\xed\xa0\x80"));
    ASSERT_FALSE(ModelHasError("caf\xc3\xa9"));
  }
  Utf8Thread utf8_;
};

// Every sequence of one or two bytes, alone and between ASCII bytes (the
// eight-byte steps see it at each place of a word).
TEST_F(Utf8Check, EveryOneAndTwoByteSequence) {
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string s(1, static_cast<char>(a));
      if (b >= 0) s += static_cast<char>(b);
      for (const std::string& around : {std::string(), std::string("abcdefg"), std::string("x")}) {
        const std::string t = around + s + around;
        ASSERT_EQ(Ours(t), ModelHasError(t)) << std::hex << a << " " << b << " in " << around;
      }
    }
  }
}

// A sequence at every place of lines of every length up to 40: the last
// steps over ASCII read the line's last 16 or 8 bytes again, from before
// where the step starts.
TEST_F(Utf8Check, EveryPlaceInLinesOfEveryLength) {
  for (const std::string x : {"\x82", "\xc3\xa9", "\xed\xa0\x80", "\xe2\x82", "\xf0\x9f\x98\x80"}) {
    for (size_t len = x.size(); len <= 40; ++len) {
      for (size_t at = 0; at + x.size() <= len; ++at) {
        std::string s(len, 'a');
        s.replace(at, x.size(), x);
        ASSERT_EQ(Ours(s), ModelHasError(s)) << len << " " << at;
        s += "\xc3\xa9";  // and a whole character after it
        ASSERT_EQ(Ours(s), ModelHasError(s)) << len << " " << at << " then e acute";
      }
    }
  }
}

// Every three-byte sequence that starts with a high byte.
TEST_F(Utf8Check, EveryThreeByteSequenceOfAHighLead) {
  std::string s(3, '\0');
  for (int a = 0x80; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        s[0] = static_cast<char>(a);
        s[1] = static_cast<char>(b);
        s[2] = static_cast<char>(c);
        ASSERT_EQ(Ours(s), ModelHasError(s)) << std::hex << a << " " << b << " " << c;
      }
    }
  }
}

// The leads of four to six bytes with every second byte, the rest drawn
// from continuation bytes (and now and then another), whole or cut short,
// and random text of ASCII runs and such sequences.
TEST_F(Utf8Check, LongFormsAndRandomText) {
  std::mt19937 rng(32);
  auto cont = [&] { return static_cast<char>(rng() % 16 == 0 ? rng() % 256 : 0x80 + rng() % 64); };
  for (int a = 0xF0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int round = 0; round < 8; ++round) {
        std::string s = {static_cast<char>(a), static_cast<char>(b)};
        for (int k = 0; k < 4; ++k) s += cont();
        s.resize(2 + rng() % 5);
        ASSERT_EQ(Ours(s), ModelHasError(s)) << std::hex << a << " " << b << " size " << s.size();
      }
    }
  }
  size_t errors = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    for (int piece = rng() % 6; piece > 0; --piece) {
      s += std::string(rng() % 20, 'a');
      if (rng() % 2 == 0) {
        const char* valid[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xdf\xbf",
                               "\xef\xbf\xbf"};
        s += valid[rng() % 5];
      } else {
        s += static_cast<char>(0x80 + rng() % 128);
        for (int k = rng() % 4; k > 0; --k) s += cont();
      }
    }
    const bool want = ModelHasError(s);
    errors += want;
    ASSERT_EQ(Ours(s), want) << round;
  }
  // Both answers were asked for, many times.
  EXPECT_GT(errors, 50000u);
  EXPECT_LT(errors, 150000u);
}

}  // namespace
}  // namespace grep
}  // namespace brisalma
