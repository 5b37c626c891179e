#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/sizes.h"

namespace brisalma {

enum class Regime { kExact, kWildcards, kFuzzy };

// Fixed before the first byte of the input is read, read-only afterwards:
// every worker reads it at once without a lock.
struct RunSettings {
  bool two_arg = false;  // exact and wildcards regimes
  bool exact = false;    // exact regime only
  // Exact: the argument as typed.  Wildcards and fuzzy: lowercased (A-Z).
  unsigned char pattern[kPatternMax + 1] = {};
  int32_t pattern_len = 0;
  // The string argument exactly as typed; the fuzzy regime measures against it.
  const unsigned char* pattern_arg = nullptr;
  int32_t distance_limit = 0;  // fuzzy only; compared as unsigned 32-bit
  int32_t line_copy_limit = 0;
  const char* input_name = nullptr;
  FILE* dump = nullptr;

  Regime regime() const {
    if (exact) return Regime::kExact;
    return two_arg ? Regime::kWildcards : Regime::kFuzzy;
  }
};

}  // namespace brisalma
