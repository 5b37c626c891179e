#pragma once

#include <cstdint>

#include "common/counters.h"
#include "common/settings.h"
#include "common/sizes.h"

namespace brisalma {

// The padded text: 20 digits, the most a 64-bit value needs, and six commas.
constexpr int kPaddedGroupedWidth = 26;
// Caller-owned buffer of a formatter: the longest text and a NUL.
constexpr int kFormatBufferSize = kPaddedGroupedWidth + 1;

// VALUE in decimal with a comma between groups of three digits; returns a
// pointer into BUF to the text's first character.
char* FormatGrouped(uint64_t value, char* buf);

// VALUE as 20 digits with leading zeros, grouped the same way (26 characters);
// returns BUF.
char* FormatPaddedGrouped(uint64_t value, char* buf);

// The run's clock: a monotonic wall clock, one tick per millisecond, so that
// "KB/clock" reads close to MB/s.
int64_t ClockNow();

// Ticks from CLOCK_START to now, plus one so that a divisor is never zero.
uint64_t TicksSince(int64_t clock_start);

// The closing lines of a complete run: counts, throughput, "Brisalma: Done.".
void PrintReport(Regime regime, uint64_t file_size, int64_t clock_start,
                 const WorkerCounters* workers, const WorkerCounters& serial);

}  // namespace brisalma
