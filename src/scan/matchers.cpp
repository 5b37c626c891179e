/*
 * Fills one Matchers for the source's regime and writes only that regime's members, so the others
 * keep what they held. A true return alone does not mean a search exists: the has_ flags tell
 * that.
 */
#include "scan/matchers.h"

#include "common/sizes.h"

namespace brisalma {

bool PrepareMatchers(const PatternSource& source, Matchers* out) {
  const uint32_t n = source.len;
  switch (source.regime) {
    case Regime::kExact: {
      out->has_needle = out->has_caseless = false;
      if (n == 0) return true;  // in every line: nothing to search for
      const uint32_t head = n < static_cast<uint32_t>(kPatternMax) ? n : kPatternMax;
      if (source.ignore_case) {
        out->has_caseless = CaselessPrepare(source.folded, head, &out->caseless);
        return out->has_caseless;
      }
      // A single case-sensitive byte succeeds with both flags false, as the empty pattern does, so
      // only the length tells the two apart.
      if (head < 2) return true;
      out->has_needle = TetrahopPrepare(source.bytes, head, &out->needle);
      return out->has_needle;
    }
    case Regime::kWildcards: {
      const bool ok = WildcardBitsPrepare(source.bytes, n, &out->wildcard) &&
                      LineCounterPrepare(source.line_limit, &out->lines);
      uint32_t offset = 0, len = 0;
      // Failing to get a literal is no error: has_literal turns false and ok is still returned.
      // The && order keeps offset and len unread unless WildcardLiteral returned true.
      out->has_literal = ok && WildcardLiteral(source.bytes, n, &offset, &len) &&
                         CaselessPrepare(source.bytes + offset, len, &out->literal);
      return ok;
    }
    case Regime::kFuzzy: {
      if (!LevenshteinBitsPrepare(source.ignore_case ? source.folded : source.bytes, n,
                                  source.distance, &out->distance))
        return false;
      // Without regard to case: a pattern position holding a lowered letter
      // takes the capital as well.
      if (source.ignore_case) LevenshteinBitsIgnoreCase(&out->distance);
      return true;
    }
  }
  return false;
}

}  // namespace brisalma
