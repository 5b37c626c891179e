#include "driver/grep/progress.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brisalma {
namespace grep {
namespace {

// A tenth of a second between two drawings of the line.
constexpr int64_t kRedrawNs = 100000000;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // a terminal gone: the line was only a courtesy
    p += k;
    n -= static_cast<size_t>(k);
  }
}

std::string Bytes(double v) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int u = 0;
  for (; v >= 1000 && u < 5; ++u) v /= 1000;
  char s[32];
  std::snprintf(s, sizeof s, u == 0 ? "%.0f %s" : "%.1f %s", v, kUnits[u]);
  return s;
}

std::string Duration(double seconds) {
  const uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  char out[32];
  if (s >= 3600)
    std::snprintf(out, sizeof out, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(out, sizeof out, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return out;
}

}  // namespace

Progress::Progress(bool wanted, int fd)
    : fd_(fd),
      on_(wanted && isatty(fd) == 1),
      start_ns_(on_ ? NowNs() : 0),
      next_draw_ns_(start_ns_ + kRedrawNs) {}

std::string Progress::Line(uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = Bytes(static_cast<double>(done));
  // A total the bytes done have passed is that of files still growing, or
  // of inputs of no known size (pipes): no percent then.
  if (total > 0 && done <= total) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.1f%%",
                  100.0 * static_cast<double>(done) / static_cast<double>(total));
    line += " of " + Bytes(static_cast<double>(total)) + ", " + pct;
  }
  line += ", " + Bytes(rate) + "/s";
  if (total > 0 && done <= total && rate > 0)
    line += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
  return line;
}

void Progress::MaybeDraw() {
  const int64_t now = NowNs();
  int64_t due = next_draw_ns_.load(std::memory_order_relaxed);
  if (now < due) return;
  // One thread takes this turn; the others go on searching.
  if (!next_draw_ns_.compare_exchange_strong(due, now + kRedrawNs, std::memory_order_relaxed))
    return;
  std::unique_lock<std::mutex> lock(draw_, std::try_to_lock);
  if (!lock.owns_lock() || finished_) return;
  const std::string line =
      Line(done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
           static_cast<double>(now - start_ns_) * 1e-9);
  // Back to the line's start, the new line, and the rest of the old one
  // erased.
  WriteAll(fd_, "\r" + line + "\x1b[K");
  drawn_ = true;
}

void Progress::Finish() {
  if (!on_) return;
  std::lock_guard<std::mutex> lock(draw_);
  if (finished_) return;
  finished_ = true;
  if (drawn_) WriteAll(fd_, "\r\x1b[K");
}

}  // namespace grep
}  // namespace brisalma
