#include "scan/plan.h"

#include <cstring>

#include "common/contract.h"

namespace brisalma {

void PrepareScanPlan(const RunSettings& settings, ScanPlan* plan) {
  plan->settings = settings;
  const uint32_t n = static_cast<uint32_t>(settings.pattern_len);
  plan->spans_lines =
      settings.regime == Regime::kExact && std::memchr(settings.pattern, '\n', n) != nullptr;
  bool ok = true;
  switch (settings.regime) {
    case Regime::kExact:
      ok = TetrahopPrepare(settings.pattern, n, &plan->needle);
      break;
    case Regime::kWildcards: {
      ok = WildcardBitsPrepare(settings.pattern, n, &plan->wildcard) &&
           LineCounterPrepare(static_cast<uint32_t>(settings.line_copy_limit), &plan->lines);
      uint32_t offset = 0, len = 0;
      plan->has_literal = WildcardLiteral(settings.pattern, n, &offset, &len) &&
                          CaselessPrepare(settings.pattern + offset, len, &plan->literal);
      break;
    }
    case Regime::kFuzzy:
      ok = LevenshteinBitsPrepare(settings.pattern, n, settings.distance_limit, &plan->distance);
      break;
  }
  // Every pattern the command line lets through fits each preparation.
  if (!ok) ContractBroken("the pattern fits its regime's preparation", __FILE__, __LINE__);
}

}  // namespace brisalma
