#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/portion.h"
#include "common/sizes.h"
#include "match/fuzzy.h"
#include "match/wildcard.h"
#include "scan/printer.h"

namespace brisalma {

// Everything one worker changes while scanning.  Created once at start-up and
// kept for the whole run; no other worker reads or writes it.
struct WorkerState {
  // The xgram as read, NUL-terminated; and with A-Z lowered, for the wildcard
  // matcher.  The slack lets the walk copy sixteen bytes at a time.
  unsigned char raw_line[kLineCopySize + kLineCopySlack];
  unsigned char lower_line[kLineCopySize + kLineCopySlack];
  WildcardMatcher wildcard;  // the wildcards line step's failure memo
  FuzzyState fuzzy;          // the fuzzy line step's rows and previous line
  RecordQueue records;       // the printer's queue
};

}  // namespace brisalma
