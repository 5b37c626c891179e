#include "driver/report.h"

#include <cstdio>
#include <ctime>

#include "common/decimal.h"

namespace brisalma {
namespace {

constexpr int kLastPosition = kFormatBufferSize - 1;  // where the NUL goes

// Digits of VALUE at the start of BUF, most significant first, and a NUL;
// returns their count.
int WriteDigits(uint64_t value, char* buf) {
  const int n = static_cast<int>(PutDecimal(buf, value) - buf);
  buf[n] = 0;
  return n;
}

}  // namespace

char* FormatGrouped(uint64_t value, char* buf) {
  const int n = WriteDigits(value, buf);
  // Right to left within the same buffer: the text never needs more than 26
  // positions, so no digit is overwritten before it is copied.
  int out = kLastPosition;
  buf[out] = 0;
  int copied = 0;
  for (int k = n - 1; k >= 0; --k) {
    buf[--out] = buf[k];
    ++copied;
    if (copied % 3 == 0 && k > 0) buf[--out] = ',';
  }
  return buf + out;
}

char* FormatPaddedGrouped(uint64_t value, char* buf) {
  const int n = WriteDigits(value, buf);
  int out = kLastPosition;
  buf[out] = 0;
  int placed = 0;
  int k = n - 1;
  while (out > 0) {
    buf[--out] = k >= 0 ? buf[k--] : '0';
    ++placed;
    if (placed % 3 == 0 && out > 0) buf[--out] = ',';
  }
  return buf;
}

int64_t ClockNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t TicksSince(int64_t clock_start) {
  return static_cast<uint64_t>(ClockNow() - clock_start) + 1;
}

void PrintReport(Regime regime, uint64_t file_size, int64_t clock_start,
                 const WorkerCounters* workers, const WorkerCounters& serial) {
  const uint64_t ticks = TicksSince(clock_start);
  std::printf("\n");
  WorkerCounters sum = serial;
  for (int k = 0; k < kWorkers; ++k) sum += workers[k];
  char a[kFormatBufferSize], b[kFormatBufferSize], c[kFormatBufferSize];
  if (regime == Regime::kExact) {
    std::printf("Brisalma: Dumped xgrams: %s\n", FormatGrouped(sum.dumped, a));
  } else {
    std::printf("Brisalma: Total/Checked/Dumped xgrams: %s/%s/%s\n", FormatGrouped(sum.total, a),
                FormatGrouped(sum.checked, b), FormatGrouped(sum.dumped, c));
  }
  std::printf("Brisalma: Performance: %s KB/clock\n", FormatGrouped((file_size >> 10) / ticks, a));
  if (regime != Regime::kExact)
    std::printf("Brisalma: Performance: %s xgrams/clock\n", FormatGrouped(sum.total / ticks, a));
  std::printf("Brisalma: Done.\n");
}

}  // namespace brisalma
