#pragma once

#include "common/settings.h"

namespace brisalma {

enum class PatternCheck { kOk, kTooLong, kTooShort };

// Fills the regime, the pattern, its length, the distance limit and the line
// copy limit of SETTINGS from the command line's string argument ARG.
// LIMIT_ARG is the first argument of the fuzzy form, nullptr in the
// two-argument form; it is taken with atoi as typed: text that is no number
// gives 0, a minus sign a negative limit.  ARG itself is not kept.
PatternCheck PreparePattern(const char* arg, const char* limit_arg, RunSettings& settings);

}  // namespace brisalma
