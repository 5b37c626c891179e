/*
 * Searches one range by the plan's regime, then empties the worker's queue. The overloads form a
 * chain: the one given settings builds a plan, the next passes last as the reach, and the full one
 * does the work.
 */
#include "scan/scanner.h"

#include <memory>

#include "scan/exact.h"
#include "scan/printer.h"
#include "scan/walk.h"

namespace brisalma {

void Scan(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters) {
  Scan(plan, buf, first, last, last, worker, counters);
}

void Scan(const ScanPlan& plan, const unsigned char* buf, uint32_t first, uint32_t last,
          uint32_t reach, WorkerState& worker, WorkerCounters& counters) {
  switch (plan.settings.regime) {
    case Regime::kExact:
      ScanExact(plan, buf, first, last, reach, worker, counters);
      break;
    case Regime::kWildcards:
      // The walks take no reach: they examine lines ended by an LF within the range.
      WalkWildcards(plan, buf, first, last, worker, counters);
      break;
    case Regime::kFuzzy:
      WalkFuzzy(plan, buf, first, last, worker, counters);
      break;
  }
  // Records still queued when the search returns go out here, not with a later range.
  FlushRecords(plan.settings, worker.records);
}

void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters) {
  const std::unique_ptr<ScanPlan> plan(new ScanPlan());
  PrepareScanPlan(settings, plan.get());
  Scan(*plan, buf, first, last, worker, counters);
}

}  // namespace brisalma
