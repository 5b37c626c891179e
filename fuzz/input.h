// Decoding of fuzz inputs shared by the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_input {

// A distance limit: one signed byte, or, when that byte is -128, the four
// bytes after it as a full 32-bit value, so both small limits and the
// extremes are cheap to reach.  DATA[AT] must exist; returns false when the
// four bytes are missing.
inline bool ReadLimit(const uint8_t* data, size_t size, size_t& at, int32_t& limit) {
  limit = static_cast<int8_t>(data[at++]);
  if (limit != -128) return true;
  if (size - at < 4) return false;
  uint32_t k;
  std::memcpy(&k, data + at, 4);
  at += 4;
  limit = static_cast<int32_t>(k);
  return true;
}

}  // namespace fuzz_input
