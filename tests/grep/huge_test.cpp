// An input larger than 4 GiB: line numbers and byte offsets pass 32 bits
// and still agree with GNU grep's.
#include <gtest/gtest.h>

#include <string>

#include "common/huge_file.h"
#include "grep/inputs.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

constexpr uint64_t kChunk = 1000000;
constexpr uint64_t kRepeats = 4320;  // 4,320,000,000 bytes > 4 GiB

// Generated text with three marked lines, one ended by CR LF; the chunk
// ends in an LF, so no line straddles two chunks.
std::string Chunk() {
  Rng rng(4300);
  std::string s;
  const char* const marked[] = {"a Needle42 here\n", "Needle42\n", "xneedle42x\r\n"};
  for (int k = 0; k < 3; ++k) {
    while (s.size() < (k + 1) * (kChunk - 100) / 4) s += Text(rng, 1, true);
    s += marked[k];
  }
  while (s.size() < kChunk - 200) s += Text(rng, 1, true);
  s.append(kChunk - 1 - s.size(), 'z');
  s += '\n';
  return s;
}

TEST(HugeFile, NumbersAndOffsetsPastFourGiBAreGreps) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  const uint64_t size = kChunk * kRepeats;
  if (!test_common::HasRoomFor(dir.path(), size))
    GTEST_SKIP() << "needs " << (size + test_common::kHugeMargin) / 1000000 << " MB free under "
                 << dir.path();
  const std::string chunk = Chunk();
  ASSERT_EQ(chunk.size(), kChunk);
  ASSERT_TRUE(test_common::WriteRepeated(dir / "huge.txt", chunk, kRepeats));
  const std::vector<std::vector<std::string>> cases = {{"-n", "-b", "Needle42", "huge.txt"},
                                                       {"-c", "-i", "needle42", "huge.txt"}};
  for (const auto& args : cases) {
    Invocation ours;
    ours.argv = {BRISALMA_GREP_EXE};
    ours.argv.insert(ours.argv.end(), args.begin(), args.end());
    ours.cwd = dir.path();
    Invocation gnu = ours;
    gnu.argv = {kGnuGrep, "-a", "-F"};
    gnu.argv.insert(gnu.argv.end(), args.begin(), args.end());
    const Result a = RunProgram(ours);
    const Result b = RunProgram(gnu);
    EXPECT_EQ(a.status, 0) << args[0];
    EXPECT_EQ(a.status, b.status) << args[0];
    EXPECT_TRUE(a.out == b.out) << args[0] << ": " << a.out.size() << " and " << b.out.size()
                                << " bytes";
    EXPECT_EQ(a.err, "");
  }
  // The last hit lies past 4 GiB, so the offsets printed went past 32 bits.
  Invocation last;
  last.argv = {BRISALMA_GREP_EXE, "-b", "Needle42", "huge.txt"};
  last.cwd = dir.path();
  const Result r = RunProgram(last);
  const size_t from = r.out.rfind('\n', r.out.size() - 2) + 1;
  EXPECT_GT(std::stoull(r.out.substr(from)), 1ull << 32);
}

}  // namespace
}  // namespace grep_test
