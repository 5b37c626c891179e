#include "scan/ordered_output.h"

#include <cstring>

namespace brisalma {

namespace {

size_t BufferOf(uint32_t k, size_t size, size_t even_size) {
  return k % 2 == 0 && even_size != 0 ? even_size : size;
}

size_t StorageFor(uint32_t portions, size_t size, size_t even_size) {
  size_t all = 0;
  for (uint32_t k = 0; k < portions; ++k) all += BufferOf(k, size, even_size);
  return all;
}

}  // namespace

OrderedOutput::OrderedOutput(uint32_t max_portions, size_t buffer_size, Sink sink, void* context,
                             size_t even_buffer_size)
    : max_portions_(max_portions),
      buffer_size_(buffer_size),
      sink_(sink),
      context_(context),
      storage_(new char[StorageFor(max_portions, buffer_size, even_buffer_size)]),
      slots_(new Slot[max_portions]) {
  char* at = storage_.get();
  for (uint32_t k = 0; k < max_portions_; ++k) {
    Slot& slot = slots_[k];
    slot.buffer = slot.data = at;
    slot.buffer_size = slot.size = BufferOf(k, buffer_size, even_buffer_size);
    at += slot.size;
  }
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
  draining_ = false;
  held_.store(held, std::memory_order_relaxed);
  for (uint32_t k = 0; k < portions_; ++k) {
    Slot& slot = slots_[k];
    slot.data = slot.buffer;
    slot.size = slot.buffer_size;
    slot.used = 0;
    slot.filled = 0;
    slot.head = false;
    slot.done = false;
  }
  reserve_taken_.store(0, std::memory_order_relaxed);
  scanned_.store(0, std::memory_order_relaxed);
  // The threads of the round start after this returns (the caller's fork
  // orders them after it), so a relaxed store would do; release costs
  // nothing here.
  head_.store(0, std::memory_order_release);
}

// The slot writes on into its own buffer afterwards; what it took of the
// reserve stays taken until the round ends.
void OrderedOutput::Drain(Slot& slot) {
  if (!ended_) {
    for (int r = 0; r < slot.filled; ++r)
      if (slot.filled_regions[r].used != 0)
        sink_(context_, slot.filled_regions[r].data, slot.filled_regions[r].used);
    if (slot.used != 0) sink_(context_, slot.data, slot.used);
  }
  slot.data = slot.buffer;
  slot.size = slot.buffer_size;
  slot.used = 0;
  slot.filled = 0;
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

// Under LOCK.  Unless the round is held or another thread hands over
// already, hands the finished portions from the head on to the sink, with
// the lock let go while the sink writes: a portion that finishes meanwhile
// only marks itself done and goes on, and the drainer takes it on its next
// turn.  The last portion's hand-over calls the drained callback.
void OrderedOutput::DrainFrom(std::unique_lock<std::mutex>& lock) {
  if (held_.load(std::memory_order_relaxed) || draining_) return;
  for (;;) {
    const uint32_t h = head_.load(std::memory_order_relaxed);
    uint32_t e = h;
    while (e < portions_ && slots_[e].done) ++e;
    if (e == h) return;
    draining_ = true;
    lock.unlock();
    for (uint32_t k = h; k < e; ++k) Drain(slots_[k]);
    lock.lock();
    draining_ = false;
    head_.store(e, std::memory_order_release);
    head_moved_.notify_all();
    if (e == portions_) break;
  }
  if (drained_ != nullptr) {
    lock.unlock();
    drained_(drained_context_);
    lock.lock();
  }
}

void OrderedOutput::Unhold(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_.load(std::memory_order_relaxed)) return;
  // Set before the hold ends: a head that sees the round unheld sees this.
  if (!keep) ended_ = true;
  held_.store(false, std::memory_order_release);
  head_moved_.notify_all();
}

void OrderedOutput::Pump() {
  std::unique_lock<std::mutex> lock(mutex_);
  DrainFrom(lock);
}

void OrderedOutput::Release(bool keep) {
  Unhold(keep);
  Pump();
}

void OrderedOutput::AllowGrowth(size_t bytes) {
  if (bytes != growth_allowed_) reserve_.reset(bytes != 0 ? new char[bytes] : nullptr);
  growth_allowed_ = bytes;
}

// At least LEAST and at most MOST bytes of the reserve, or null when fewer
// than LEAST are left.  Portions take from it at once: a region is claimed
// whole by one compare-exchange, so no two overlap.
char* OrderedOutput::Take(size_t least, size_t most, size_t* taken) {
  size_t at = reserve_taken_.load(std::memory_order_relaxed);
  for (;;) {
    const size_t left = growth_allowed_ - at;
    if (left < least) return nullptr;
    const size_t n = most < left ? most : left;
    if (reserve_taken_.compare_exchange_weak(at, at + n, std::memory_order_relaxed)) {
      *taken = n;
      return reserve_.get() + at;
    }
  }
}

// A portion that is not the head and whose region is full writes on into a
// region of the reserve, while the reserve has it: the first a quarter of
// its buffer, each next twice the one it fills, or large enough for the
// rest of the write.  A portion that passes its buffer by a little takes
// little of the reserve, one that passes it by much takes few regions.
bool OrderedOutput::Spill(Slot& slot, const char* data, size_t size) {
  if (growth_allowed_ == 0 || slot.filled == kMostRegions) return false;
  const size_t room = slot.size - slot.used;
  const size_t rest = size - room;
  const size_t next = slot.filled == 0 ? slot.buffer_size / 4 : 2 * slot.size;
  size_t taken = 0;
  char* const region = Take(rest, rest > next ? rest : next, &taken);
  if (region == nullptr) return false;
  std::memcpy(slot.data + slot.used, data, room);
  slot.filled_regions[slot.filled++] = Region{slot.data, slot.used + room};
  std::memcpy(region, data + room, rest);
  slot.data = region;
  slot.size = taken;
  slot.used = rest;
  return true;
}

void OrderedOutput::Write(uint32_t portion, const void* data, size_t size) {
  Slot& slot = slots_[portion];
  if (size <= slot.size - slot.used) {
    std::memcpy(slot.data + slot.used, data, size);
    slot.used += size;
    return;
  }
  if (!slot.head && Spill(slot, static_cast<const char*>(data), size)) return;
  if (!slot.head) WaitUntilHead(portion);
  Drain(slot);
  if (size >= slot.size) {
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
  std::unique_lock<std::mutex> lock(mutex_);
  slots_[portion].done = true;
  uint32_t s = scanned_.load(std::memory_order_relaxed);
  while (s < portions_ && slots_[s].done) ++s;
  scanned_.store(s, std::memory_order_release);
  DrainFrom(lock);
}

void OrderedOutput::OnDrained(Helper drained, void* context) {
  drained_ = drained;
  drained_context_ = context;
}

}  // namespace brisalma
