#pragma once

#include <cstdint>

namespace brisalma {

// One portion of a block, or any scan range: inclusive offsets into the
// Master-Buffer; first == last + 1 when empty.
struct Portion {
  uint32_t first;
  uint32_t last;
};

}  // namespace brisalma
