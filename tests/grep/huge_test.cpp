// An input larger than 4 GiB: line numbers and byte offsets pass 32 bits
// and still agree with GNU grep's.  The input is mostly holes, so it takes
// a few megabytes of disk: a page of text at every mebibyte, the lines
// between them a mebibyte of NUL bytes each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/huge_file.h"
#include "grep/inputs.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kPages = 4120;  // the last one 23 MiB past 2^32
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Page K ends the NUL line before it with an LF one byte before K MiB, so
// that its first line, a marked one, starts at K MiB: page 4096's at 2^32
// exactly.  Two more marked lines lie among its generated text, one ended
// by CR LF.  One more marked line ends at page 4096's LF, a few bytes below
// 2^32.
constexpr char kBelow[] = "xx Needle42";
constexpr uint64_t kBelowAt = k4GiB - 1 - (sizeof kBelow - 1);

std::vector<test_common::Placed> Pieces(uint64_t* size) {
  Rng rng(4300);
  std::vector<test_common::Placed> pieces;
  for (uint64_t k = 0; k < kPages; ++k) {
    std::string page = "\nNeedle42\n" + Text(rng, 10, true) + "a Needle42 here\n" +
                       Text(rng, 10, true) + "xneedle42x\r\n" + Text(rng, 10, true);
    pieces.push_back({k == 0 ? 0 : k * kMiB - 1, page});
    *size = pieces.back().at + page.size();
  }
  pieces.push_back({kBelowAt - 1, std::string("\n") + kBelow});
  return pieces;
}

TEST(HugeFile, NumbersAndOffsetsPastFourGiBAreGreps) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  if (!test_common::KeepsHoles(dir.path()))
    GTEST_SKIP() << "the file system under " << dir.path() << " keeps no holes";
  uint64_t size = 0;
  const std::vector<test_common::Placed> pieces = Pieces(&size);
  ASSERT_TRUE(test_common::WriteSparse(dir / "huge.txt", size, pieces));
  const std::vector<std::vector<std::string>> cases = {{"-n", "-b", "Needle42"},
                                                       {"-c", "-i", "needle42"}};
  for (const auto& args : cases) {
    const std::string name = args[0] + " " + args[1];
    Invocation ours;
    ours.cwd = dir.path();
    ours.argv = {BRISALMA_GREP_EXE, "-a"};  // its lines of NUL bytes make it binary
    ours.argv.insert(ours.argv.end(), args.begin(), args.end());
    ours.argv.push_back("huge.txt");
    Invocation gnu;
    gnu.cwd = dir.path();
    gnu.argv = {kGnuGrep, "-a", "-F"};
    gnu.argv.insert(gnu.argv.end(), args.begin(), args.end());
    gnu.argv.push_back("huge.txt");
    const Result a = RunProgram(ours);
    const Result b = RunProgram(gnu);
    EXPECT_EQ(a.status, 0) << name;
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_TRUE(a.out == b.out) << name << ": " << a.out.size() << " and " << b.out.size()
                                << " bytes";
    EXPECT_EQ(a.err, "") << name;
    if (args[1] != "-b" || a.out.size() < 2) continue;
    // Offsets at, just below and past 2^32 were printed, so they went past
    // 32 bits.
    for (const std::string& line :
         {std::to_string(k4GiB) + ":Needle42\n", std::to_string(kBelowAt) + ":" + kBelow + "\n"})
      EXPECT_NE(a.out.find(":" + line), std::string::npos) << name << ": no line " << line;
    const size_t last = a.out.rfind('\n', a.out.size() - 2) + 1;
    EXPECT_GT(std::stoull(a.out.substr(a.out.find(':', last) + 1)), k4GiB) << name;
  }
}

}  // namespace
}  // namespace grep_test
