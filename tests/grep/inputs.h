// Generated inputs of the black-box tests: text with the shapes grep users
// meet (mixed case, CR LF, empty lines, high bytes, a last line without LF),
// a multi-block file, and a directory tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/rng.h"
#include "grep/run_util.h"

namespace grep_test {

constexpr uint64_t kBlock = 7340032;  // bytes per block of the engine

using test_common::Rng;

inline const char* const kWords[] = {
    "metal",   "Metal", "METAL", "metals", "mettle", "petal", "heavy", "fatigue", "band",
    "a",       "ab",    "abc",   "b@x.c",  "$5",     "a|b",   "C#",    "-x",      "caf\xe9",
    "CAF\xc9", "meta",  "etal",  "x",      "the",    "e",     "mark",  "Marker"};

// COUNT lines of 0 to 11 words; with CR: about one line in eight ends CR LF.
inline std::string Text(Rng& rng, size_t count, bool cr) {
  std::string s;
  const uint32_t nwords = sizeof kWords / sizeof kWords[0];
  for (size_t k = 0; k < count; ++k) {
    const uint32_t n = rng.Below(12);
    for (uint32_t w = 0; w < n; ++w) {
      if (w > 0) s += ' ';
      s += kWords[rng.Below(nwords)];
    }
    if (cr && rng.Below(8) == 0) s += '\r';
    s += '\n';
  }
  return s;
}

// A text of at least SIZE bytes, without its last line's LF.
inline std::string TextOf(uint64_t seed, size_t size, bool cr) {
  Rng rng(seed);
  std::string s;
  while (s.size() < size) s += Text(rng, 5000, cr);
  s += "last metal line without LF";
  return s;
}

// A small tree: nested directories, an empty file, a symbolic link to a file
// and one to a directory (both left out of the walk), a FIFO (left out too).
inline void MakeTree(const std::string& root, uint64_t seed) {
  Rng rng(seed);
  const char* const dirs[] = {"", "a/", "a/b/", "a/b/c/", "d/", "e/"};
  int n = 0;
  for (const char* d : dirs) {
    for (int f = 0; f < 4; ++f)
      WriteFile(root + "/" + d + "f" + std::to_string(n++) + ".txt", Text(rng, 40, true));
  }
  WriteFile(root + "/e/empty", "");
  if (symlink("../a/f4.txt", (root + "/d/link.txt").c_str()) != 0)
    throw std::runtime_error("symlink");
  if (symlink("../a", (root + "/d/linkdir").c_str()) != 0) throw std::runtime_error("symlink");
  if (mkfifo((root + "/e/fifo").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
}

}  // namespace grep_test
