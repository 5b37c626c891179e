#include "scan/ordered_output.h"

#include <cstring>

namespace brisalma {

OrderedOutput::OrderedOutput(uint32_t max_portions, size_t buffer_size, Sink sink, void* context)
    : max_portions_(max_portions),
      buffer_size_(buffer_size),
      sink_(sink),
      context_(context),
      storage_(new char[static_cast<size_t>(max_portions) * buffer_size]),
      slots_(new Slot[max_portions]) {
  for (uint32_t k = 0; k < max_portions_; ++k) slots_[k].data = storage_.get() + k * buffer_size_;
}

void OrderedOutput::Begin(uint32_t portions) { Start(portions, false); }

void OrderedOutput::BeginHeld(uint32_t portions, Helper helper, void* helper_context) {
  helper_ = helper;
  helper_context_ = helper_context;
  Start(portions, true);
}

void OrderedOutput::Start(uint32_t portions, bool held) {
  if (portions < 1) portions = 1;
  if (portions > max_portions_) portions = max_portions_;
  portions_ = portions;
  ended_ = false;
  drained_ = 0;
  held_.store(held, std::memory_order_relaxed);
  for (uint32_t k = 0; k < portions_; ++k) {
    slots_[k].used = 0;
    slots_[k].head = false;
    slots_[k].done = false;
  }
  // The threads of the round start after this returns (the caller's fork
  // orders them after it), so a relaxed store would do; release costs
  // nothing here.
  head_.store(0, std::memory_order_release);
}

void OrderedOutput::Drain(Slot& slot) {
  if (slot.used != 0 && !ended_) sink_(context_, slot.data, slot.used);
  slot.used = 0;
}

// The head of a held round may not write either: it waits for the release
// too, after the helper has seen to it that the release will come.
void OrderedOutput::WaitUntilHead(uint32_t portion) {
  Slot& slot = slots_[portion];
  if (head_.load(std::memory_order_acquire) != portion || held_.load(std::memory_order_acquire)) {
    if (held_.load(std::memory_order_acquire) && helper_ != nullptr) helper_(helper_context_);
    std::unique_lock<std::mutex> lock(mutex_);
    head_moved_.wait(lock, [&] {
      return head_.load(std::memory_order_relaxed) == portion &&
             !held_.load(std::memory_order_relaxed);
    });
  }
  slot.head = true;
}

void OrderedOutput::Release(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_.load(std::memory_order_relaxed)) return;
  // Set before the hold ends: a head that sees the round unheld sees this.
  if (!keep) ended_ = true;
  const uint32_t h = head_.load(std::memory_order_relaxed);
  for (; drained_ < h; ++drained_) Drain(slots_[drained_]);
  held_.store(false, std::memory_order_release);
  head_moved_.notify_all();
}

void OrderedOutput::Write(uint32_t portion, const void* data, size_t size) {
  Slot& slot = slots_[portion];
  if (size <= buffer_size_ - slot.used) {
    std::memcpy(slot.data + slot.used, data, size);
    slot.used += size;
    return;
  }
  if (!slot.head) WaitUntilHead(portion);
  Drain(slot);
  if (size >= buffer_size_) {
    if (!ended_) sink_(context_, static_cast<const char*>(data), size);
  } else {
    std::memcpy(slot.data, data, size);
    slot.used = size;
  }
}

void OrderedOutput::HandOverNow(uint32_t portion) {
  Slot& slot = slots_[portion];
  if (!slot.head) WaitUntilHead(portion);
  Drain(slot);
  ended_ = true;
}

void OrderedOutput::Finish(uint32_t portion) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[portion].done = true;
  if (head_.load(std::memory_order_relaxed) != portion) return;  // the head will hand it over
  // While the round is held the head moves on and the bytes stay; Release
  // drains what the head has passed.
  const bool held = held_.load(std::memory_order_relaxed);
  uint32_t h = portion;
  while (h < portions_ && slots_[h].done) {
    if (!held) Drain(slots_[h]);
    ++h;
  }
  if (!held) drained_ = h;
  head_.store(h, std::memory_order_release);
  head_moved_.notify_all();
}

}  // namespace brisalma
