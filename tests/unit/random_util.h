// Deterministic random inputs for the differential tests: a fixed seed per
// test, so a failure reproduces, and small alphabets, so that hits and
// near-misses are frequent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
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

  Bytes String(size_t len, const Bytes& alphabet) {
    Bytes s(len, 0);
    for (auto& c : s) c = alphabet[Uniform(0, static_cast<uint32_t>(alphabet.size() - 1))];
    return s;
  }

 private:
  std::mt19937 gen_;
};

inline Bytes B(const char* s) { return Bytes(reinterpret_cast<const unsigned char*>(s)); }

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
