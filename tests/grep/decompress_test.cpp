// brisalma-grep --decompress against itself on the plain file: every
// format, several option sets, files and standard input; damage; and what
// stays as grep has it without the option (-z is still --null-data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/compressed.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

using Args = std::vector<std::string>;

Result Ours(const Scratch& dir, const Args& args, Stdin kind = Stdin::kEmpty,
            const std::string& input = "") {
  Invocation inv;
  inv.argv = {BRISALMA_GREP_EXE};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = dir.path();
  inv.stdin_kind = kind;
  inv.input = input;
  return RunProgram(inv);
}

Args With(Args a, const std::string& last) {
  a.push_back(last);
  return a;
}

const std::vector<Args>& OptionSets() {
  static const std::vector<Args> kSets = {{"-c", "metal"},
                                          {"-n", "metal"},
                                          {"-b", "-i", "METAL"},
                                          {"-k", "1", "-c", "metal"},
                                          {"-g", "-n", "me*l"},
                                          {"-v", "-c", "metal"},
                                          {"-o", "-m", "50", "metal"}};
  return kSets;
}

TEST(Decompress, EveryFormatGivesThePlainFilesLines) {
  Scratch dir;
  // Past the reads of a small file and of the first 7 MB round.
  WriteFile(dir / "plain.txt", compressed::WordText((size_t{7} << 20) + 123457, 5));
  for (const compressed::Compressed& c : compressed::CompressedFixtures())
    ASSERT_TRUE(compressed::MakeCompressed(dir.path(), c)) << c.tool << " is missing";
  for (const Args& opts : OptionSets()) {
    const Result plain = Ours(dir, With(With(opts, "--decompress"), "plain.txt"));
    ASSERT_EQ(plain.status, 0);
    for (const compressed::Compressed& c : compressed::CompressedFixtures()) {
      std::string trace = c.name;
      for (const std::string& a : opts) trace += " " + a;
      SCOPED_TRACE(trace);
      const Result file = Ours(dir, With(With(opts, "--decompress"), c.name));
      EXPECT_EQ(file.status, 0) << file.err;
      EXPECT_EQ(file.err, "");
      EXPECT_TRUE(file.out == plain.out);
      const Result piped =
          Ours(dir, With(opts, "--decompress"), Stdin::kPipe, ReadFile(dir / c.name));
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(piped.out == plain.out);
    }
  }
}

// Small files go to the members whole; a compressed one among them is
// decoded all the same, in its turn.
TEST(Decompress, SmallFilesAmongOthers) {
  Scratch dir;
  WriteFile(dir / "plain.txt", compressed::WordText(20000, 6));
  ASSERT_TRUE(compressed::Shell(dir.path(),
                                "gzip -k plain.txt && cp plain.txt copy.txt && "
                                "zstd -q plain.txt -o plain.txt.zst"));
  const Result plain = Ours(dir, {"-c", "metal", "plain.txt"});
  const std::string n = plain.out;  // "N\n"
  const Result r = Ours(dir, {"--decompress", "-c", "metal", "copy.txt", "plain.txt.gz",
                              "plain.txt.zst", "plain.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "copy.txt:" + n + "plain.txt.gz:" + n + "plain.txt.zst:" + n + "plain.txt:" + n);
}

// Without the option compressed bytes are bytes, as GNU grep has them; -z
// is still --null-data; text that begins like bzip2 stays text.
TEST(Decompress, WithoutTheOptionBytesAreBytes) {
  Scratch dir;
  WriteFile(dir / "plain.txt", compressed::WordText(300000, 7));
  ASSERT_TRUE(
      compressed::Shell(dir.path(), "gzip -1 -k plain.txt && lz4 -q plain.txt plain.txt.lz4"));
  if (HaveGnuGrep()) {
    for (const char* name : {"plain.txt.gz", "plain.txt.lz4"}) {
      SCOPED_TRACE(name);
      Invocation gnu;
      gnu.argv = {kGnuGrep, "-a", "-c", "metal", name};
      gnu.cwd = dir.path();
      EXPECT_EQ(Ours(dir, {"-a", "-c", "metal", name}).out, RunProgram(gnu).out);
    }
  }
  WriteFile(dir / "nul.txt", std::string("metal\0iron\0metal band\0", 22));
  ASSERT_TRUE(compressed::Shell(dir.path(), "gzip -k nul.txt"));
  EXPECT_EQ(Ours(dir, {"-z", "-c", "metal", "nul.txt"}).out, "2\n");
  EXPECT_EQ(Ours(dir, {"-z", "--decompress", "-c", "metal", "nul.txt.gz"}).out, "2\n");
  WriteFile(dir / "bz.txt", "BZh9 1AY&SY is not quite bzip2\nmetal\n");
  EXPECT_EQ(Ours(dir, {"--decompress", "-c", "metal", "bz.txt"}).out, "1\n");
  EXPECT_EQ(Ours(dir, {"--decompress", "-c", "metal"}, Stdin::kPipe, "BZh9 metal\n").out, "1\n");
}

// A damaged or cut file: its lines up to the damage, a message naming the
// file and the compressed offset reached, status 2; the next file is
// searched on.
TEST(Decompress, DamageIsNamedWithTheOffsetReached) {
  Scratch dir;
  WriteFile(dir / "plain.txt", compressed::WordText(3000000, 8));
  for (const compressed::Compressed& c : compressed::CompressedFixtures())
    ASSERT_TRUE(compressed::MakeCompressed(dir.path(), c)) << c.tool;
  const Result plain = Ours(dir, {"-n", "metal", "plain.txt"});
  for (const compressed::Compressed& c : compressed::CompressedFixtures()) {
    SCOPED_TRACE(c.name);
    const std::string bad = std::string("cut.") + c.name;
    ASSERT_TRUE(compressed::Shell(dir.path(), "head -c $(( $(wc -c < " + std::string(c.name) +
                                                  ") * 6 / 10 )) " + c.name + " > " + bad));
    const Result r = Ours(dir, {"--decompress", "-n", "metal", bad, "plain.txt"});
    EXPECT_EQ(r.status, 2);
    const std::string head = "brisalma-grep: " + bad + ": ";
    ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
    const std::string what = r.err.substr(head.size());
    EXPECT_NE(what.find(" data damaged or cut short at byte "), std::string::npos) << what;
    const uint64_t at = std::stoull(what.substr(what.rfind(' ') + 1));
    EXPECT_LE(at, ReadFile(dir / bad).size());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one message
    // Its lines are the plain file's first ones (named, as there are two
    // files), then the next file's all.
    std::string own, rest;
    const std::string prefix = bad + ":";
    for (size_t k = 0; k < r.out.size();) {
      const size_t e = r.out.find('\n', k);
      const std::string line = r.out.substr(k, e - k + 1);
      if (line.rfind(prefix, 0) == 0)
        own += line.substr(prefix.size());
      else
        rest += line;
      k = e + 1;
    }
    EXPECT_LT(own.size(), plain.out.size());
    EXPECT_TRUE(plain.out.compare(0, own.size(), own) == 0);
    std::string named_plain;
    for (size_t k = 0; k < plain.out.size();) {
      const size_t e = plain.out.find('\n', k);
      named_plain += "plain.txt:" + plain.out.substr(k, e - k + 1);
      k = e + 1;
    }
    EXPECT_TRUE(rest == named_plain);
  }
}

}  // namespace
}  // namespace grep_test
