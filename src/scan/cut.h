// Cutting a stretch of lines at line feeds, so that its cuts can be scanned
// at once and their output joined in order.
#pragma once

#include <cstdint>

#include "common/portion.h"
#include "common/sizes.h"

namespace brisalma {

// Cuts BUF[0 .. LEN - 1] (LEN at least 1) into at most kWorkers portions of
// about LEN / count bytes, count chosen so that a portion holds MIN_PORTION
// bytes or more: each portion but the last ends at an LF, the last ends at
// LEN - 1.  Returns the count.  A range cut this way and scanned portion by
// portion, each search free to look past its portion's end (OrderedPass),
// gives the records and counters of one scan of the whole range.
int CutAtLineFeeds(const unsigned char* buf, uint32_t len, uint32_t min_portion,
                   Portion portions[kWorkers]);

}  // namespace brisalma
