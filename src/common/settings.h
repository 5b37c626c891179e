#pragma once

#include <cstdint>
#include <cstdio>

#include "common/sizes.h"

namespace brisalma {

enum class Regime { kExact, kWildcards, kFuzzy };

// Fixed before the first byte of the input is read, read-only afterwards:
// every worker reads it at once without a lock.
struct RunSettings {
  Regime regime = Regime::kExact;
  // The bytes the regime searches for, NUL-terminated.  Exact: as typed.
  // Wildcards: A-Z lowered, since the line is matched lowercased.  Fuzzy: as
  // typed, since the distance is taken on the bytes as read.
  unsigned char pattern[kPatternMax + 1] = {};
  int32_t pattern_len = 0;
  int32_t distance_limit = 0;  // fuzzy only; compared as unsigned 32-bit
  // Lines of this many bytes or more are not examined by the per-line walk.
  int32_t line_copy_limit = 0;
  const char* input_name = nullptr;
  FILE* dump = nullptr;
};

}  // namespace brisalma
