/*
 * Fills a plan from the run's settings: the settings and the line-spanning flag directly, the
 * matchers through a PatternSource.
 */
#include "scan/plan.h"

#include <cstring>

#include "common/contract.h"

namespace brisalma {

void PrepareScanPlan(const RunSettings& settings, ScanPlan* plan) {
  plan->settings = settings;
  const uint32_t n = static_cast<uint32_t>(settings.pattern_len);
  // The search covers all n bytes, so an LF behind a NUL still counts.
  plan->spans_lines =
      settings.regime == Regime::kExact && std::memchr(settings.pattern, '\n', n) != nullptr;
  PatternSource source;
  source.regime = settings.regime;
  source.bytes = settings.pattern;
  source.len = n;
  source.folded = settings.pattern;
  source.distance = settings.distance_limit;
  source.line_limit = static_cast<uint32_t>(settings.line_copy_limit);
  // has_needle is read only after PrepareMatchers has succeeded; regimes other than exact pass
  // without a needle.
  const bool ok =
      PrepareMatchers(source, plan) && (settings.regime != Regime::kExact || plan->has_needle);
  // Every pattern the command line lets through fits each preparation.
  if (!ok) ContractBroken("the pattern fits its regime's preparation", __FILE__, __LINE__);
}

}  // namespace brisalma
