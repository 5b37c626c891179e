// brisalma-grep --index over an input larger than 4 GiB: blocks, offsets
// and line numbers past 32 bits give the scan's answer.  The input is
// mostly holes: a page of text at every mebibyte, the lines between them a
// mebibyte of NUL bytes each (-a takes them for text).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/huge_file.h"
#include "grep/inputs.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kPages = 4110;  // the last one 14 MiB past 2^32
constexpr uint64_t k4GiB = uint64_t{1} << 32;

TEST(HugeIndex, AnswersPastFourGiBAreTheScans) {
  Scratch dir;
  if (!test_common::KeepsHoles(dir.path()))
    GTEST_SKIP() << "the file system under " << dir.path() << " keeps no holes";
  test_common::Rng rng(4400);
  std::vector<test_common::Placed> pieces;
  uint64_t size = 0;
  for (uint64_t k = 0; k < kPages; ++k) {
    const std::string page = "\nNeedle42 at " + std::to_string(k) + "\n" + Text(rng, 8, true) +
                             "a Needle42 here\n" + Text(rng, 8, true);
    pieces.push_back({k == 0 ? 0 : k * kMiB - 1, page});
    size = pieces.back().at + page.size();
  }
  ASSERT_GT(size, k4GiB + 8 * kMiB);
  ASSERT_TRUE(test_common::WriteSparse(dir / "huge.txt", size, pieces));
  Invocation build;
  build.cwd = dir.path();
  build.argv = {BRISALMA_INDEX_EXE, "huge.txt"};
  const Result built = RunProgram(build);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::vector<std::vector<std::string>> cases = {{"-n", "-b", "Needle42 at 41"},
                                                       {"-c", "-i", "needle42 AT 4109"},
                                                       {"-g", "-n", "-b", "needle42 at 410^"},
                                                       {"-k", "1", "-n", "Needle42 at 4l08"}};
  for (const auto& args : cases) {
    Invocation scan;
    scan.cwd = dir.path();
    scan.argv = {BRISALMA_GREP_EXE, "-a"};
    scan.argv.insert(scan.argv.end(), args.begin(), args.end());
    scan.argv.push_back("huge.txt");
    Invocation index = scan;
    index.argv.insert(index.argv.begin() + 1, "--index");
    const Result a = RunProgram(index);
    const Result b = RunProgram(scan);
    EXPECT_EQ(a.status, 0) << args[0];
    EXPECT_EQ(a.status, b.status) << args[0];
    EXPECT_TRUE(a.out == b.out) << args[0] << ":\n" << a.out << "----\n" << b.out;
    EXPECT_EQ(a.err, "") << args[0];
    // The last pages lie past 2^32: so do their offsets.
    if (args[1] == "-b") {
      EXPECT_NE(a.out.find(":" + std::to_string((kPages - 1) * kMiB) + ":"), std::string::npos)
          << a.out;
    }
  }
  // The answers came from the index: a page changed where no sampled block
  // of the identity lies, its time put back, is not seen through it.
  uint64_t k = 2000;
  auto sampled = [&](uint64_t at) {
    for (uint64_t i = 0; i < 64; ++i) {
      const uint64_t s = i * (size - 4096) / 63;
      if (at + 64 > s && at < s + 4096) return true;
    }
    return false;
  };
  while (sampled(k * kMiB)) ++k;
  struct stat before;
  ASSERT_EQ(stat((dir / "huge.txt").c_str(), &before), 0);
  const std::string changed = "Needlf42 at " + std::to_string(k);
  const int fd = open((dir / "huge.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(k * kMiB)),
            static_cast<ssize_t>(changed.size()));
  close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "huge.txt").c_str(), times, 0), 0);
  Invocation scan;
  scan.cwd = dir.path();
  scan.argv = {BRISALMA_GREP_EXE, "-a", "-c", changed, "huge.txt"};
  Invocation index = scan;
  index.argv.insert(index.argv.begin() + 1, "--index");
  EXPECT_EQ(RunProgram(scan).out, "1\n");
  EXPECT_EQ(RunProgram(index).out, "0\n");
}

}  // namespace
}  // namespace grep_test
