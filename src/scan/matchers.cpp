#include "scan/matchers.h"

#include "common/sizes.h"

namespace brisalma {

bool PrepareMatchers(const MatcherSpec& spec, Matchers* out) {
  const uint32_t n = spec.len;
  switch (spec.regime) {
    case Regime::kExact: {
      out->has_needle = out->has_caseless = false;
      if (n == 0) return true;  // in every line: nothing to search for
      const uint32_t head = n < static_cast<uint32_t>(kPatternMax) ? n : kPatternMax;
      if (spec.ignore_case) {
        out->has_caseless = CaselessPrepare(spec.folded, head, &out->caseless);
        return out->has_caseless;
      }
      if (head < 2) return true;
      out->has_needle = TetrahopPrepare(spec.bytes, head, &out->needle);
      return out->has_needle;
    }
    case Regime::kWildcards: {
      const bool ok = WildcardBitsPrepare(spec.bytes, n, &out->wildcard) &&
                      LineCounterPrepare(spec.line_limit, &out->lines);
      uint32_t offset = 0, len = 0;
      out->has_literal = ok && WildcardLiteral(spec.bytes, n, &offset, &len) &&
                         CaselessPrepare(spec.bytes + offset, len, &out->literal);
      return ok;
    }
    case Regime::kFuzzy: {
      if (!LevenshteinBitsPrepare(spec.ignore_case ? spec.folded : spec.bytes, n, spec.distance,
                                  &out->distance))
        return false;
      // Without regard to case: a pattern position holding a lowered letter
      // takes the capital as well.
      if (spec.ignore_case) LevenshteinBitsIgnoreCase(&out->distance);
      return true;
    }
  }
  return false;
}

}  // namespace brisalma
