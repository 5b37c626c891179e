#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/portion.h"
#include "common/sizes.h"
#include "scan/printer.h"

namespace brisalma {

// Everything one worker changes while scanning.  Created once at start-up and
// kept for the whole run; no other worker reads or writes it.  The walks
// decide lines where they lie in the block, so the queue is all there is.
struct WorkerState {
  RecordQueue records;  // the printer's queue
};

}  // namespace brisalma
