#pragma once

#include "driver/settings.h"

namespace brisalma {

enum class PatternCheck { kOk, kTooLong, kTooShort };

// The seven wildcard characters, in the order the regime test looks for them.
constexpr char kWildcards[] = "*@#^$|~";

// Fills the pattern, its length, the regime flags, the distance limit and the
// line copy limit from settings.pattern_arg and settings.two_arg.  LIMIT_ARG
// is the first argument of the fuzzy form (nullptr otherwise), taken with atoi
// as typed: text that is no number gives 0, a minus sign a negative limit.
PatternCheck PreparePattern(RunSettings& settings, const char* limit_arg);

}  // namespace brisalma
