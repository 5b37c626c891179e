// Compressed inputs made by a test with the Debian tools from plain.txt,
// each checked to be what its name says (its magic, its count of members,
// frames or blocks), for the tests of all three programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace compressed {

// Lines of words that hit each regime's pattern now and then (metal, medal,
// metals, petal ...), as a text dump or a sorted list has them.
inline std::string WordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"metal", "medal",   "metals", "petal", "mettle", "heavy",
                                       "band",  "fatigue", "Metal",  "meta",  "alloy",  "iron",
                                       "steel", "word",    "list",   "dump",  "the",    "of"};
  std::mt19937 rng(seed);
  std::string t;
  while (t.size() < size) {
    const int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      if (k > 0) t += ' ';
      t += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    }
    if (rng() % 50 == 0) t += '\r';
    t += '\n';
  }
  t.resize(size);
  return t;
}

// Runs COMMAND with sh in DIR; true when it exits 0.
inline bool Shell(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && " + command).c_str()) == 0;
}

inline std::string Output(const std::string& dir, const std::string& command) {
  if (!Shell(dir, command + " > .out 2>&1")) return "(failed)";
  std::ifstream f(dir + "/.out", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool HaveTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

// How a compressed fixture is made from plain.txt, and what proves it is
// one: its magic, and a count of its units where the format has them.
struct Compressed {
  const char* name;     // the file made in the scratch directory
  const char* tool;     // the program it needs
  const char* command;  // makes NAME from plain.txt
  std::string magic;    // its first bytes
  // Prints its count of units (members, frames, blocks), or null.
  const char* count_command;
  int least_units;  // at least this many
};

// Prints the count of gzip members of $F, each decoded in turn by zlib.
inline constexpr char kGzipMembers[] =
    "python3 -c \"import sys, zlib\nb=open(sys.argv[1],'rb').read()\nn=0\nwhile b:\n "
    "d=zlib.decompressobj(31)\n d.decompress(b)\n b=d.unused_data\n n+=1\nprint(n)\" \"$F\"";

inline const std::vector<Compressed>& CompressedFixtures() {
  static const std::vector<Compressed> kAll = {
      {"one.gz", "gzip", "gzip -1 -c plain.txt > one.gz", "\x1f\x8b\x08", kGzipMembers, 1},
      {"two.gz", "gzip",
       "head -c 3000000 plain.txt | gzip -c > two.gz && "
       "tail -c +3000001 plain.txt | gzip -9 -c >> two.gz",
       "\x1f\x8b\x08", kGzipMembers, 2},
      {"bgzf.gz", "bgzip", "bgzip -@ 2 -c plain.txt > bgzf.gz", std::string("\x1f\x8b\x08\x04", 4),
       // Each BGZF block is one member; gzip -l cannot count them, the
       // BSIZE fields can.
       "python3 -c \"import sys\nb=open('bgzf.gz','rb').read()\ni=n=0\nwhile i<len(b):\n "
       "assert b[i:i+4]==b'\\x1f\\x8b\\x08\\x04' and b[i+12:i+14]==b'BC'\n "
       "i+=int.from_bytes(b[i+16:i+18],'little')+1\n n+=1\nprint(n)\"",
       10},
      {"one.zst", "zstd", "zstd -q -3 --single-thread -c plain.txt > one.zst", "\x28\xb5\x2f\xfd",
       "zstd -lv one.zst 2> /dev/null | sed -n 's/^# Zstandard Frames: //p'", 1},
      {"frames.zst", "pzstd", "pzstd -q -p 2 -1 -c plain.txt > frames.zst", "\x50\x2a\x4d\x18",
       "zstd -lv frames.zst 2> /dev/null | sed -n 's/^# Zstandard Frames: //p'", 2},
      {"blocks.xz", "xz", "xz -0 -T2 --block-size=1MiB -c plain.txt > blocks.xz",
       std::string("\xfd"
                   "7zXZ\0",
                   6),
       "xz -lv blocks.xz | sed -n 's/^ *Blocks: *//p' | head -1", 2},
      {"one.bz2", "bzip2", "bzip2 -1 -c plain.txt > one.bz2", "BZh1",
       "bzip2 -tvv one.bz2 2>&1 | grep -o '\\[[0-9]*:' | wc -l", 2},
      {"lbzip2.bz2", "lbzip2", "lbzip2 -n 2 -c plain.txt > lbzip2.bz2", "BZh9",
       "bzip2 -tvv lbzip2.bz2 2>&1 | grep -o '\\[[0-9]*:' | wc -l", 2},
      {"one.lz4", "lz4", "lz4 -q -c plain.txt > one.lz4", "\x04\x22\x4d\x18", nullptr, 0},
  };
  return kAll;
}

// Makes FIXTURE in DIR (plain.txt already there) and checks that it is what
// its name says; false when its tool is missing.
inline bool MakeCompressed(const std::string& dir, const Compressed& c) {
  if (!HaveTool(c.tool)) return false;
  EXPECT_TRUE(Shell(dir, c.command)) << c.command;
  std::ifstream f(dir + "/" + c.name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
  if (c.count_command != nullptr) {
    const std::string count = Output(dir, "F='" + std::string(c.name) + "'; " + c.count_command);
    EXPECT_GE(std::atoi(count.c_str()), c.least_units) << c.name << ": " << count;
  }
  return true;
}

}  // namespace compressed
