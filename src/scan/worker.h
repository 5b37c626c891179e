#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/portion.h"
#include "common/sizes.h"
#include "match/fuzzy.h"
#include "match/wildcard.h"

namespace brisalma {

// Everything one worker changes while scanning.  Created once at start-up and
// kept for the whole run; no other worker reads or writes it.
struct WorkerState {
  // The xgram as read, NUL-terminated; and with A-Z lowered, for the wildcard
  // matcher.  The slack lets the walk copy sixteen bytes at a time.
  unsigned char raw_line[kLineCopySize + kLineCopySlack];
  unsigned char lower_line[kLineCopySize + kLineCopySlack];
  WildcardMatcher wildcard;  // holds the pattern-length and line-length slots
  FuzzyState fuzzy;
  // Records found and not yet handed to the dump stream; each is assembled
  // here, so the stream's lock is held for copies, never for formatting.
  char queue[kRecordQueueSize];
  uint32_t queued = 0;
};

}  // namespace brisalma
