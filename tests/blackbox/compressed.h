// The compressed fixtures (common/compressed.h) in the dump programs' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blackbox/harness.h"
#include "common/compressed.h"

namespace blackbox {

using compressed::Compressed;
using compressed::CompressedFixtures;
using compressed::Shell;
using compressed::WordText;

inline bool MakeCompressed(const ScratchDir& dir, const Compressed& c) {
  return compressed::MakeCompressed(dir.path(), c);
}

// Records whose file name (the last " /NAME/" of each) reads as PLAIN.
inline std::string Renamed(const std::string& dump, const std::string& from,
                           const std::string& to) {
  const std::string a = " /" + from + "/\r\n", b = " /" + to + "/\r\n";
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t k = dump.find(a, at);
    if (k == std::string::npos) break;
    out += dump.substr(at, k - at) + b;
    at = k + a.size();
  }
  return out + dump.substr(at);
}

}  // namespace blackbox
