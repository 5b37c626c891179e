// --progress: one line on standard error, when it is a terminal, redrawn at
// most ten times a second as the search goes: the bytes done of the total
// (the sizes of the regular files opened so far), the percent, the rate and
// the time left; cleared at the end.  Every road tells it the bytes it is
// done with, once per stretch, from whichever thread searched them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace brisalma {
namespace grep {

class Progress {
 public:
  // Draws only when WANTED and FD (standard error) is a terminal.
  Progress(bool wanted, int fd = 2);
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool on() const { return on_; }
  // A file of BYTES is to be searched (a regular file, once opened).
  void AddTotal(uint64_t bytes) {
    if (on_) total_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // BYTES more are searched.  Any thread; the line is redrawn when a tenth
  // of a second has passed since it last was.
  void Done(uint64_t bytes) {
    if (!on_) return;
    done_.fetch_add(bytes, std::memory_order_relaxed);
    MaybeDraw();
  }
  // Clears the line, if one was drawn; nothing is drawn after.
  void Finish();

  // The line for DONE of TOTAL bytes (0: unknown) after SECONDS.
  static std::string Line(uint64_t done, uint64_t total, double seconds);

 private:
  void MaybeDraw();

  const int fd_;
  const bool on_;
  const int64_t start_ns_;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<int64_t> next_draw_ns_;
  std::mutex draw_;        // one drawer at a time; a busy one is not waited for
  bool drawn_ = false;     // under draw_
  bool finished_ = false;  // under draw_
};

}  // namespace grep
}  // namespace brisalma
