#include "scan/scanner.h"

#include "scan/exact.h"
#include "scan/printer.h"
#include "scan/walk.h"

namespace brisalma {

void Scan(const RunSettings& settings, const unsigned char* buf, uint32_t first, uint32_t last,
          WorkerState& worker, WorkerCounters& counters) {
  switch (settings.regime) {
    case Regime::kExact:
      ScanExact(settings, buf, first, last, worker, counters);
      break;
    case Regime::kWildcards:
      WalkWildcards(settings, buf, first, last, worker, counters);
      break;
    case Regime::kFuzzy:
      WalkFuzzy(settings, buf, first, last, worker, counters);
      break;
  }
  FlushRecords(settings, worker.records);
}

}  // namespace brisalma
