/*
 * Puts each cut at the first LF found from a multiple of the stride or from the previous cut,
 * whichever is later, so long lines yield fewer portions and no cut falls inside a line.
 */
#include "scan/cut.h"

#include <cstring>

namespace brisalma {

int CutAtLineFeeds(const unsigned char* buf, uint32_t len, uint32_t min_portion,
                   Portion portions[kWorkers]) {
  uint32_t count = len / (min_portion == 0 ? 1 : min_portion);
  if (count > static_cast<uint32_t>(kWorkers)) count = kWorkers;
  if (count < 1) count = 1;
  const uint32_t stride = len / count;
  uint32_t start = 0;
  int made = 0;
  for (uint32_t p = 1; p < count && start < len; ++p) {
    const uint32_t from = p * stride > start ? p * stride : start;
    const void* lf = std::memchr(buf + from, '\n', len - from);
    if (lf == nullptr) break;
    const uint32_t q = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - buf);
    portions[made++] = Portion{start, q};
    start = q + 1;
  }
  // An LF as the last byte leaves start at len, so no empty portion follows.
  if (start < len || made == 0) portions[made++] = Portion{start, len - 1};
  return made;
}

}  // namespace brisalma
