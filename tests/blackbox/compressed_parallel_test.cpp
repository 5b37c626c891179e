// The parallel decoders under the team: BGZF blocks and zstd frames decoded
// on several threads, xz on liblzma's, while the team scans the blocks.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/compressed.h"
#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

TEST(CompressedParallel, UnitsDecodedOnThreadsGiveThePlainFilesRecords) {
  ScratchDir dir;
  WriteFile(dir / "plain.txt", WordText(kBlock + kBlock / 2, 4));
  for (const Compressed& c : CompressedFixtures()) {
    const std::string name = c.name;
    if (name != "bgzf.gz" && name != "frames.zst" && name != "blocks.xz") continue;
    ASSERT_TRUE(MakeCompressed(dir, c)) << c.tool;
    for (int threads : {2, 4}) {
      SCOPED_TRACE(name + " on " + std::to_string(threads) + " threads");
      RunOptions opt;
      opt.omp_threads = threads;
      const RunResult plain = RunIn(dir.path(), kParallel, {"me*l", "plain.txt"}, opt);
      const RunResult res = RunIn(dir.path(), kParallel, {"me*l", name}, opt);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), MaskFigures(plain.out)));
      EXPECT_EQ(Sorted(SplitRecords(Renamed(res.dump.value_or(""), name, "plain.txt"))),
                Sorted(SplitRecords(plain.dump.value_or(""))));
    }
  }
}

}  // namespace
}  // namespace blackbox
