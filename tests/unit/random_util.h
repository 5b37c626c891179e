// Deterministic random inputs for the differential tests: a fixed seed per
// test, so a failure reproduces, and small alphabets, so that hits and
// near-misses are frequent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace brisalma_test {

using Bytes = std::basic_string<unsigned char>;

class Rng {
 public:
  explicit Rng(uint32_t seed) : gen_(seed) {}

  // Uniform in [lo, hi].
  uint32_t Uniform(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(gen_);
  }
  bool OneIn(uint32_t n) { return Uniform(0, n - 1) == 0; }

  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Uniform(0, static_cast<uint32_t>(v.size() - 1))];
  }

  // A length from one of RANGES ({lo, hi} each), every range as likely, so
  // that the short and the longest lengths come up as often as the rest.
  uint32_t LengthFrom(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    const auto& r = ranges.begin()[Uniform(0, static_cast<uint32_t>(ranges.size() - 1))];
    return Uniform(r.first, r.second);
  }

  Bytes String(size_t len, const Bytes& alphabet) {
    Bytes s(len, 0);
    for (auto& c : s) c = alphabet[Uniform(0, static_cast<uint32_t>(alphabet.size() - 1))];
    return s;
  }

 private:
  std::mt19937 gen_;
};

inline Bytes B(const char* s) { return Bytes(reinterpret_cast<const unsigned char*>(s)); }

// S with A to Z lowered, as the wildcard matchers' callers lower pattern and line.
inline Bytes Lower(Bytes s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 0x20);
  return s;
}

// A random line for the wildcard matchers: letters of both cases, digits,
// CR, NUL, bytes above 0x7F, the letter-range neighbours and the wildcard
// characters themselves.
inline Bytes RandomLine(Rng& rng, size_t len) {
  static const Bytes kAlphabet = [] {
    Bytes a = B("aAbBzZ1 \r*#@$[`{\xE9\xC9\x80\xFF");
    a.push_back(0);
    return a;
  }();
  return rng.String(len, kAlphabet);
}

// A pattern cut out of TEXT around one of its LFs, as the exact regime takes
// one (2 to 126 bytes, no NUL, no wildcard): it starts with the LF, ends with
// it or holds it, often with more lines around, so that its hits run across
// lines and, wherever TEXT is cut for a scan, across the cuts.  "\r\n" when
// TEXT offers no such cut.
inline std::string PatternAcrossLines(Rng& rng, const std::string& text) {
  for (int tries = 0; tries < 200 && !text.empty(); ++tries) {
    const uint32_t len = rng.LengthFrom({{2, 2}, {2, 5}, {3, 16}, {17, 126}});
    const size_t lf = text.find('\n', rng.Uniform(0, static_cast<uint32_t>(text.size() - 1)));
    if (lf == std::string::npos) continue;
    const uint32_t where = rng.Uniform(0, 2);
    const size_t in = where == 0 ? 0 : where == 1 ? len - 1 : rng.Uniform(0, len - 1);
    if (lf < in || lf - in + len > text.size()) continue;
    std::string p = text.substr(lf - in, len);
    if (p.find('\0') == std::string::npos && p.find_first_of("*@#^$|~") == std::string::npos)
      return p;
  }
  return "\r\n";
}

// Every byte value once: the alphabet that makes hits rare.
inline Bytes AllBytes() {
  Bytes s(256, 0);
  for (int c = 0; c < 256; ++c) s[c] = static_cast<unsigned char>(c);
  return s;
}

// S quoted, with bytes outside printable ASCII as \xNN, for failure messages.
inline std::string Show(const Bytes& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return "'" + out + "'";
}

}  // namespace brisalma_test
