// Reads that come back short with more of the file still to come: the team
// preads each piece of a block, and a pread may return fewer bytes than
// asked on any file (a network or FUSE file system does; a local one almost
// never), so the member must ask again for the rest rather than take the
// piece as whole or the file as ended.  A preloaded library halves every
// read of the input.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

TEST(ShortRead, EveryPreadOfHalfTheBytesGivesTheModelsRun) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime must come first among the libraries, before a preload";
#endif
  ScratchDir dir;
  // Blocks of pieces, and a last part read by the team as well.
  const std::string data = Corpus(7713, 2 * kBlock + kBlock / 3, "marker\n");
  const Blocks blocks = BlockLayout(data);
  ASSERT_EQ(blocks.starts.size(), 2u);
  WriteFile(dir / "in.txt", data);
  for (const int threads : {2, ProcessorCount()}) {
    for (Query q : kCorpusQueries) {
      RunOptions opt;
      opt.omp_threads = threads;
      opt.extra_env = {std::string("LD_PRELOAD=") + SHORT_READS_LIBRARY,
                       "SHORT_READS_FILE=" + (dir / "in.txt"), "SHORT_READS_MARK=" + (dir / "cut")};
      unlink((dir / "cut").c_str());
      ExpectCompleteRun(dir, kParallel, q, Reference(q, data), blocks, opt);
      EXPECT_EQ(access((dir / "cut").c_str(), F_OK), 0) << "no read of the input was cut short";
    }
  }
}

}  // namespace
}  // namespace blackbox
