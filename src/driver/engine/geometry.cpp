/*
 * Cuts a block into line-aligned portions by searching forward from evenly spaced offsets for an
 * LF, each portion starting one byte after the previous one's closing LF.
 */
#include "driver/engine/geometry.h"

#include <cstring>

#include "common/contract.h"

namespace brisalma {

namespace {
constexpr unsigned char kLF = '\n';
}  // namespace

bool SplitBlock(const BlockGeometry& g, const unsigned char* block, uint32_t* carry,
                Portion portions[kWorkers]) {
  BRISALMA_EXPECTS(IsUsable(g));
  const uint32_t last = g.block_size - 1;
  if (block[last] == kLF) {
    *carry = 0;
  } else {
    const void* lf = memrchr(block, kLF, last);
    if (lf == nullptr) return false;  // no LF in the whole block
    *carry = last - static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
  }
  uint32_t start = 0;
  for (uint32_t p = 1; p < kWorkers; ++p) {
    // The search starts on the stride's last byte: with a stride of 100, p = 1 looks from byte 99.
    const uint32_t from = p * g.portion_stride - 1;
    uint32_t window = g.boundary_window;
    if (window > g.block_size - from) window = g.block_size - from;
    const void* lf = std::memchr(block + from, kLF, window);
    if (lf == nullptr) return false;
    const uint32_t q = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - block);
    portions[p - 1] = Portion{start, q};
    start = q + 1;
  }
  const uint32_t end = last - *carry;
  // START is END + 1 when the last window found the block's final LF, hence >= rather than ==.
  if (start >= end) return false;
  portions[kWorkers - 1] = Portion{start, end};
  return true;
}

}  // namespace brisalma
