// Compressed inputs against the plain file: every format in every regime,
// both programs; damaged and cut files; a stream on standard input; text
// that only begins like a compressed file.
#include "blackbox/compressed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

struct Regime {
  const char* name;
  std::vector<std::string> args;  // the input's name follows
};

const Regime kRegimes[] = {
    {"exact", {"metal"}}, {"wildcards", {"me*l"}}, {"fuzzy", {"1", "metal"}}};

std::vector<std::string> With(std::vector<std::string> args, const std::string& input) {
  args.push_back(input);
  return args;
}

// A run over NAME against the run over plain.txt: the same report and
// progress lines, and the same records, naming the file as given
// (Brisalma-monad in file order, Brisalma as a multiset: from a pipe its
// portions hand over records in any order).
void ExpectSameAsPlain(const ScratchDir& dir, const Program& prog, const Regime& r,
                       const std::string& name, const RunResult& plain) {
  SCOPED_TRACE(std::string(prog.name) + " " + r.name + " " + name);
  const RunResult res = RunIn(dir.path(), prog, With(r.args, name));
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_TRUE(SameText(MaskFigures(res.out), MaskFigures(plain.out)));
  const std::string dump = Renamed(res.dump.value_or("(no dump)"), name, "plain.txt");
  if (prog.parallel)
    EXPECT_EQ(Sorted(SplitRecords(dump)), Sorted(SplitRecords(plain.dump.value_or(""))));
  else
    EXPECT_TRUE(SameText(dump, plain.dump.value_or("")));
}

// More than one block, so that the block loop, its progress lines and the
// last part all take decoded bytes.
TEST(Compressed, EveryFormatInEveryRegimeGivesThePlainFilesRun) {
  ScratchDir dir;
  WriteFile(dir / "plain.txt", WordText(kBlock + kBlock / 3, 1));
  for (const Compressed& c : CompressedFixtures()) {
    if (!MakeCompressed(dir, c)) {
      ADD_FAILURE() << c.tool << " is missing (tools/prerequisites test installs it)";
      continue;
    }
  }
  for (const Program& prog : kPrograms) {
    for (const Regime& r : kRegimes) {
      const RunResult plain = RunIn(dir.path(), prog, With(r.args, "plain.txt"));
      ASSERT_EQ(plain.exit_code, 0);
      ASSERT_NE(plain.dump.value_or("").size(), 0u) << r.name << ": the fixture must hit";
      for (const Compressed& c : CompressedFixtures())
        ExpectSameAsPlain(dir, prog, r, c.name, plain);
    }
  }
}

// A compressed stream through a pipe is decoded as the file is: the run is
// that of the plain bytes through a pipe.
TEST(Compressed, StandardInputIsDecodedToo) {
  ScratchDir dir;
  const std::string text = WordText(kBlock + 12345, 2);
  WriteFile(dir / "plain.txt", text);
  for (const char* name : {"one.gz", "frames.zst", "blocks.xz", "one.bz2", "one.lz4"}) {
    for (const Compressed& c : CompressedFixtures())
      if (c.name == std::string(name)) ASSERT_TRUE(MakeCompressed(dir, c)) << c.tool;
  }
  for (const Program& prog : kPrograms) {
    RunOptions plain_opt;
    plain_opt.feed = &text;
    const RunResult plain = RunIn(dir.path(), prog, {"metal", "/dev/stdin"}, plain_opt);
    ASSERT_EQ(plain.exit_code, 0);
    for (const char* name : {"one.gz", "frames.zst", "blocks.xz", "one.bz2", "one.lz4"}) {
      SCOPED_TRACE(std::string(prog.name) + " " + name);
      const std::string fed = ReadFile(dir / name).value();
      RunOptions opt;
      opt.feed = &fed;
      const RunResult res = RunIn(dir.path(), prog, {"metal", "/dev/stdin"}, opt);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), MaskFigures(plain.out)));
      EXPECT_EQ(Sorted(SplitRecords(res.dump.value_or(""))),
                Sorted(SplitRecords(plain.dump.value_or(""))));
    }
  }
}

// Damage after the first block: the run ends as a failed read does, with
// whole records.  A file cut short gives the plain file's first records;
// bytes overwritten in a deflate stream may first decode to other bytes,
// searched as the stream's before its check at the member's end fails (as
// with gzip -dc | grep), so there only whole records are asked for.
TEST(Compressed, DamageLaterEndsAsAReadFailureWithTheRecordsBeforeIt) {
  ScratchDir dir;
  WriteFile(dir / "plain.txt", WordText(2 * kBlock + kBlock / 5, 3));
  for (const Compressed& c : CompressedFixtures()) ASSERT_TRUE(MakeCompressed(dir, c)) << c.tool;
  struct Damage {
    const char* how;
    const char* command;  // makes bad.$F from $F
  };
  // Cut at 80 % of the file, or a run of bytes at 70 % overwritten.
  const Damage damages[] = {
      {"cut short", "head -c $(( $(wc -c < $F) * 8 / 10 )) $F > bad.$F"},
      {"overwritten",
       "cp $F bad.$F && printf 'DAMAGEDDAMAGEDDAMAGED' | dd of=bad.$F bs=1 "
       "seek=$(( $(wc -c < $F) * 7 / 10 )) conv=notrunc status=none"},
  };
  for (const Program& prog : kPrograms) {
    const RunResult plain = RunIn(dir.path(), prog, {"metal", "plain.txt"});
    const std::vector<std::string> plain_records = SplitRecords(plain.dump.value_or(""));
    for (const Compressed& c : CompressedFixtures()) {
      for (const Damage& d : damages) {
        SCOPED_TRACE(std::string(prog.name) + " " + c.name + " " + d.how);
        ASSERT_TRUE(Shell(dir.path(), "F=" + std::string(c.name) + "; " + d.command));
        const std::string bad = "bad." + std::string(c.name);
        const RunResult res = RunIn(dir.path(), prog, {"metal", bad});
        EXPECT_EQ(res.exit_code, 1);
        const std::string tail = "Brisalma: Can't read " + bad + " file.\n";
        EXPECT_GE(res.out.size(), tail.size());
        EXPECT_EQ(res.out.substr(res.out.size() - std::min(res.out.size(), tail.size())), tail);
        const std::vector<std::string> kept =
            SplitRecords(Renamed(res.dump.value_or(""), bad, "plain.txt"));
        for (const std::string& record : kept)
          EXPECT_EQ(record.rfind(" /plain.txt/\r\n"), record.size() - 14) << record;
        if (&d != &damages[0]) continue;
        // The plain run's first records, and not all of them.
        EXPECT_LT(kept.size(), plain_records.size());
        std::vector<std::string> first(
            plain_records.begin(), plain_records.begin() + static_cast<ptrdiff_t>(std::min(
                                                               kept.size(), plain_records.size())));
        EXPECT_EQ(Sorted(kept), Sorted(first));
      }
    }
  }
}

// What begins like a compressed file but does not decode from its first
// byte is searched as the bytes it is.
TEST(Compressed, TextThatLooksLikeAMagicIsSearchedAsText) {
  const std::vector<std::string> texts = {
      "BZh9 metal\nheavy metal\n",                     // bzip2's magic, no block magic after it
      "BZh1",                                          // and alone
      std::string("\x1f\x8b\x08\x80 metal\nmetal\n"),  // gzip with a reserved flag
      std::string("\xfd"
                  "7zXZ\0\0\0 metal\nmetal\n",
                  22),                                     // xz, a wrong header CRC
      std::string("\x28\xb5\x2f\xfd\x08 metal\nmetal\n"),  // zstd, a reserved bit set
  };
  for (const Program& prog : kPrograms) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(std::string(prog.name) + " " + t.substr(0, 4));
      ScratchDir dir;
      WriteFile(dir / "words.txt", t);
      const RunResult res = RunIn(dir.path(), prog, {"metal", "words.txt"});
      EXPECT_EQ(res.exit_code, 0);
      size_t hits = 0;
      for (size_t at = t.find("metal"); at != std::string::npos; at = t.find("metal", at + 1))
        ++hits;
      EXPECT_EQ(SplitRecords(res.dump.value_or("")).size(), hits);
    }
  }
}

}  // namespace
}  // namespace blackbox
