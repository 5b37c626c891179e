// An input larger than 4 GiB: sizes, unread counts and counters pass 32 bits.
#include "common/huge_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {
namespace {

constexpr uint64_t kChunk = 1000000;
constexpr uint64_t kRepeats = 4320;  // 4,320,000,000 bytes > 4 GiB

// Short lowercase lines, a few empty ones, and three lines holding the
// pattern (one ended by CR LF); no other line can hold it.
std::string Chunk() {
  Rng rng(4300);
  std::string s;
  const char* const marked[] = {"a Needle42 here\n", "Needle42\n", "xNeedle42x\r\n"};
  for (int k = 0; k < 4; ++k) {
    while (s.size() < (k + 1) * (kChunk - 100) / 4) {
      const uint32_t len = rng.Below(14);
      for (uint32_t i = 0; i < len; ++i) s += static_cast<char>('a' + rng.Below(26));
      s += '\n';
    }
    if (k < 3) s += marked[k];
  }
  s.append(kChunk - 1 - s.size(), 'z');
  s += '\n';
  return s;
}

TEST(LargeFile, Over4GiB) {
  ScratchDir dir;
  const uint64_t size = kChunk * kRepeats;
  if (!test_common::HasRoomFor(dir.path(), size))
    GTEST_SKIP() << "needs " << (size + test_common::kHugeMargin) / 1000000 << " MB free under "
                 << dir.path();

  const std::string chunk = Chunk();
  ASSERT_EQ(chunk.size(), kChunk);
  ASSERT_TRUE(test_common::WriteRepeated(dir / "huge.txt", chunk, kRepeats));

  // The chunk ends in an LF, so lines never straddle two chunks.
  const Blocks blocks = BlockLayout(size, [&](uint64_t from, uint64_t to) -> uint64_t {
    const uint64_t last = to - 1, base = last - last % kChunk;
    const void* lf = memrchr(chunk.data(), '\n', last % kChunk + 1);
    const uint64_t at = lf != nullptr ? base + (static_cast<const char*>(lf) - chunk.data())
                                      : base - 1;  // the previous chunk's final LF
    return at >= from ? at : UINT64_MAX;
  });
  // Whole blocks are read beyond the first 4 GiB, not only the final rest.
  ASSERT_GT(blocks.starts.back(), 1ull << 32);

  const Query queries[] = {{Regime::kExact, "Needle42", 0, "huge.txt"},
                           {Regime::kWildcards, "*needle4#*", 0, "huge.txt"}};
  for (const Query& q : queries) {
    SCOPED_TRACE(q.Name());
    Expected per_chunk = Reference(q, chunk);
    ASSERT_EQ(per_chunk.dumped, 3u);
    Expected whole;
    whole.total = per_chunk.total * kRepeats;
    whole.checked = per_chunk.checked * kRepeats;
    whole.dumped = per_chunk.dumped * kRepeats;
    std::vector<std::string> records;
    for (uint64_t k = 0; k < kRepeats; ++k)
      for (const Record& r : per_chunk.records) records.push_back(r.text);

    RunOptions opt;
    opt.timeout_seconds = 900;
    const RunResult res = RunIn(dir.path(), kParallel, q.Args(), opt);
    ASSERT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(SameText(
        MaskFigures(res.out),
        Prelude(kParallel, opt) + Progress(blocks.starts.size()) + ReportText(whole, q.regime)));
    EXPECT_TRUE(SameRecords(Sorted(SplitRecords(res.dump.value_or(""))), Sorted(records)));
  }
}

}  // namespace
}  // namespace blackbox
