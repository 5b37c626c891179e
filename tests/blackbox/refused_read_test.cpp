// Reads refused as too large: a file of /proc/sys refuses a read of 4 MiB or
// more with ENOMEM and answers a smaller one, and other pseudo files and
// devices may do the same at other sizes.  A preloaded library refuses
// every read of the input larger than a bound: each is asked again smaller,
// and the run is the model's, its blocks filled as a regular file's are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

// Below a pipe's 64 KiB and the first read's 96 KiB, and below the team's
// pieces (64 to 256 KB): every source's first read is refused.
constexpr uint64_t kMostTaken = 40000;

TEST(RefusedRead, ReadsRefusedAsTooLargeAreAskedAgainSmaller) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime must come first among the libraries, before a preload";
#endif
  ScratchDir dir;
  // Blocks, and a last part behind them.
  const std::string data = Corpus(7714, 2 * kBlock + kBlock / 3, "marker\n");
  const Blocks blocks = BlockLayout(data);
  ASSERT_EQ(blocks.starts.size(), 2u);
  // The monad, and teams of the sizes the large-file tables use.
  std::vector<std::pair<const Program*, std::optional<int>>> runs = {{&kMonad, std::nullopt},
                                                                     {&kParallel, std::nullopt}};
  for (const int threads : {1, 2, 7, 15, 32}) runs.push_back({&kParallel, threads});
  for (const Source source : kAllSources) {
    SCOPED_TRACE(SourceName(source));
    for (Query q : kCorpusQueries) {
      RunOptions base;
      ReadFrom(source, dir, data, q, base);
      const Expected exp = Reference(q, data);
      const std::string target = source == Source::kFile   ? dir / "in.txt"
                                 : source == Source::kFifo ? dir / "fifo"
                                                           : "/proc/self/fd/0";
      for (const auto& [prog, threads] : runs) {
        // A file that one thread reads goes through stdio, whose reads the
        // library does not see.
        const bool seen =
            source != Source::kFile || (prog->parallel && threads.value_or(ProcessorCount()) > 1);
        if (!seen) continue;
        RunOptions opt = base;
        opt.omp_threads = threads;
        opt.extra_env = {std::string("LD_PRELOAD=") + REFUSED_READS_LIBRARY,
                         "REFUSED_READS_FILE=" + target,
                         "REFUSED_READS_OVER=" + std::to_string(kMostTaken),
                         "REFUSED_READS_MARK=" + (dir / "refused")};
        unlink((dir / "refused").c_str());
        ExpectCompleteRun(dir, *prog, q, exp, blocks, opt);
        EXPECT_EQ(access((dir / "refused").c_str(), F_OK), 0)
            << prog->name << ": no read of the input was refused";
      }
    }
  }
}

}  // namespace
}  // namespace blackbox
