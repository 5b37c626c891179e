// WildcardMatcher against the table-driven model of tests/reference.
//
// Input: byte 0 picks the pattern length (0 to 126), the next bytes are the
// pattern, the rest (at most kLineMax bytes) is the line.  Both are lowercased
// (A-Z only) the way the driver and the per-line walk prepare them; a NUL in
// the pattern, which a command line cannot carry, becomes '*'.  The line sits
// in an allocation of exactly TL + 1 bytes, its NUL last.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reference/models.h"
#include "reference/wildcard_matcher.h"

namespace {

constexpr size_t kLineMax = 2000;

brisalma::WildcardMatcher g_matcher;  // large: one per process

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pl = data[0] % (brisalma::kPatternMax + 1);
  if (pl > size - 1) pl = size - 1;
  unsigned char pattern[brisalma::kPatternMax + 1];
  for (size_t k = 0; k < pl; ++k) {
    const unsigned char c = reference::Lower(data[1 + k]);
    pattern[k] = c == 0 ? '*' : c;
  }
  pattern[pl] = 0;

  size_t tl = size - 1 - pl;
  if (tl > kLineMax) tl = kLineMax;
  std::unique_ptr<unsigned char[]> text(new unsigned char[tl + 1]);
  for (size_t k = 0; k < tl; ++k) text[k] = reference::Lower(data[1 + pl + k]);
  text[tl] = 0;

  const bool got =
      g_matcher.Match(pattern, static_cast<int32_t>(pl), text.get(), static_cast<int32_t>(tl));
  const bool want =
      reference::WildcardMatch(reference::View(pattern, pl), reference::View(text.get(), tl));
  if (got != want) {
    std::fprintf(stderr, "WildcardMatcher: PL=%zu TL=%zu got %d want %d\n", pl, tl, got, want);
    std::abort();
  }
  return 0;
}
