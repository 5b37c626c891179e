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
  // A link to an ancestor: -R warns of the loop and goes on.
  if (symlink("..", (root + "/a/b/c/up").c_str()) != 0) throw std::runtime_error("symlink");
  if (symlink("nowhere", (root + "/e/dangling").c_str()) != 0) throw std::runtime_error("symlink");
}

// Many small files in three directories: most of a few lines, some with
// hits, one empty, one without a last LF, one that nobody but root may read,
// one larger than a file read whole, one of 90,000 one-letter lines.
inline void MakeSmallFiles(const std::string& root, uint64_t seed) {
  Rng rng(seed);
  for (int k = 0; k < 600; ++k) {
    const std::string path =
        root + "/d" + std::to_string(k % 3) + "/f" + std::to_string(k) + ".txt";
    WriteFile(path, k % 4 == 0 ? "no\nnothing here\n" : Text(rng, 1 + rng.Below(30), true));
  }
  WriteFile(root + "/d0/empty.txt", "");
  WriteFile(root + "/d1/open-end.txt", "a metal line\nlast metal line without LF");
  WriteFile(root + "/d1/locked.txt", "metal behind a lock\n");
  if (chmod((root + "/d1/locked.txt").c_str(), 0) != 0) throw std::runtime_error("chmod");
  WriteFile(root + "/d2/large.txt", TextOf(seed, 300000, true));
  std::string every;
  for (int k = 0; k < 90000; ++k) every += k % 7 == 0 ? "metal\n" : "e\n";
  WriteFile(root + "/d2/every.txt", every);
}

}  // namespace grep_test
