// The line counts of every path this CPU runs against the plain count.
//
// Input: bytes 0 and 1 give the limit (1 to 65536, little-endian, plus one);
// the rest is the stretch, in an allocation of exactly its size.  LFs are
// frequent enough in mutated inputs; the corpus seeds add dense and sparse
// ones.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "match/line_count.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > UINT32_MAX) return 0;
  const uint32_t limit = 1u + data[0] + 256u * data[1];
  const uint32_t len = static_cast<uint32_t>(size - 2);
  std::unique_ptr<unsigned char[]> stretch(new unsigned char[len == 0 ? 1 : len]);
  if (len != 0) std::memcpy(stretch.get(), data + 2, len);

  // The obvious model, independent of CountLinesPlain.
  uint64_t lines = 0, empty = 0, long_lines = 0;
  size_t start = 0;
  for (size_t k = 0; k < len; ++k) {
    if (stretch[k] != '\n') continue;
    ++lines;
    const size_t n = k - start;
    empty += n == 0;
    long_lines += n != 0 && n >= limit;
    start = k + 1;
  }
  using brisalma::LineCountPath;
  for (LineCountPath path :
       {LineCountPath::kPortable, LineCountPath::kSse2, LineCountPath::kAvx2}) {
    brisalma::LineCounter counter;
    if (!brisalma::LineCounterPrepare(limit, &counter, path)) {
      if (path != LineCountPath::kPortable) continue;  // a CPU without these instructions
      std::abort();
    }
    const brisalma::LineCounts got = brisalma::CountLines(counter, stretch.get(), len);
    if (got.lines != lines || got.empty != empty || got.long_lines != long_lines) {
      std::fprintf(
          stderr, "CountLines path %d: limit %u len %u got %llu/%llu/%llu want %llu/%llu/%llu\n",
          static_cast<int>(path), limit, len, (unsigned long long)got.lines,
          (unsigned long long)got.empty, (unsigned long long)got.long_lines,
          (unsigned long long)lines, (unsigned long long)empty, (unsigned long long)long_lines);
      std::abort();
    }
  }
  return 0;
}
