// Ordered hand-over of the output of portions scanned at the same time.
//
// The portions of one round (say, the sixteen portions of a block) are
// scanned by any number of threads, but what they write must reach the sink
// in portion order, as if one thread had scanned them one after another.
// Each portion writes into a buffer of its own, of fixed size.  The head is
// the lowest-numbered portion that has not finished: it alone may hand bytes
// to the sink, so its writes pass straight through once its buffer is full.
// A portion whose buffer fills before it is the head waits until it is; when
// the head finishes, it hands over the buffers of the finished portions that
// follow it, and the next unfinished portion becomes the head.
//
// A round may also be held: its bytes stay in the buffers, whoever is the
// head, until Release lets them on to the sink or drops them all.  A caller
// that learns only while the round runs whether its output may stand (its
// input was read in full, say) holds the round until it knows.
//
// Memory: portions x buffer size, allocated once by the constructor, and the
// reserve that AllowGrowth sets; nothing is allocated per round or per
// write, whatever the amount of output, and pages are taken only where
// bytes are written.
//
// No deadlock, with any number of threads, one included, provided that the
// caller claims the portions of a round in increasing order (portion k is
// taken only after portions 0 .. k-1 have been taken by running threads):
// a thread waits only for portions below its own, the head is among the
// claimed ones, and the head never waits.  The hand-over knows nothing of
// what the bytes mean; it serves any caller that cuts its work into ordered
// pieces.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace brisalma {

class OrderedOutput {
 public:
  // Receives the bytes in portion order, from one thread at a time (the
  // current head, or the thread that finishes it); the calls are ordered by
  // the hand-over's own synchronisation, so the sink needs no lock.
  using Sink = void (*)(void* context, const char* data, size_t size);

  // EVEN_BUFFER_SIZE, when not 0, is the buffer of each even-numbered
  // portion, for a caller whose even portions write little: their pages
  // count towards the memory a hand-over keeps.
  OrderedOutput(uint32_t max_portions, size_t buffer_size, Sink sink, void* context,
                size_t even_buffer_size = 0);
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Starts a round of PORTIONS portions, 1 to max_portions.  Called by one
  // thread when no portion of the previous round is still writing, that is
  // after every portion of it has finished.
  void Begin(uint32_t portions);

  // Called by a portion that must wait for the release of a held round (its
  // buffer is full, or it hands over before a stop): brings the release
  // about, or makes sure that threads which do not wait will, so that the
  // wait ends even when every thread of the round waits.
  using Helper = void (*)(void* context);

  // Begin for a held round: nothing reaches the sink before Release.
  void BeginHeld(uint32_t portions, Helper helper, void* helper_context);

  // Ends the hold of the current round, once, from any thread: with KEEP the
  // bytes of the finished portions before the head go to the sink now
  // (written by the calling thread) and the round goes on as an unheld one;
  // without, the sink gets nothing more this round.
  void Release(bool keep);
  // Release in two steps, for a caller that must not write to the sink
  // where it decides (under a lock of its own): Unhold ends the hold, Pump,
  // called afterwards, hands over what the finished portions hold.
  void Unhold(bool keep);
  void Pump();

  // Lets the portions that are not the head take up to BYTES more than
  // their buffers hold, in all, before they wait: a round that is held
  // until long after it began (a block read ahead of its turn) then need
  // not stop its portions for dense output.  The bytes come from a reserve
  // of that size, allocated here, which a round takes from in order and
  // the next round takes from again: no thread allocates while it writes
  // (each thread's own heap would keep what it took), and the pages the
  // reserve keeps are at most BYTES.  Set between rounds.
  void AllowGrowth(size_t bytes);

  // Called, once a round, by the thread that hands over its last portion's
  // bytes: every byte of the round has reached the sink (or been dropped).
  // For a caller that learns of the round's end without waiting for its
  // threads.  Set between rounds.
  void OnDrained(Helper drained, void* context);

  // Appends SIZE bytes to PORTION's output.  Only the thread that scans
  // PORTION calls this, between Begin and Finish(PORTION).  May wait until
  // PORTION is the head.
  void Write(uint32_t portion, const void* data, size_t size);

  // Hands PORTION's bytes so far to the sink, waiting first until PORTION is
  // the head, and ends the round's output there: for a portion that must
  // stop the run with everything before it, its own bytes included, in the
  // sink, and nothing after it, whatever the later portions still write
  // before they stop.  Only PORTION's thread calls it.
  void HandOverNow(uint32_t portion);

  // PORTION writes no more.  When it is the head and no other thread hands
  // over at the time, its bytes and those of every finished portion after
  // it go to the sink before this returns; otherwise that thread takes them.
  // Once every thread that finished a portion of a round has returned, all
  // of the round's bytes have reached the sink.
  void Finish(uint32_t portion);

  size_t buffer_size() const { return buffer_size_; }

  // Portions 0 .. finished() - 1 of the round have all finished (what they
  // did before is seen by the caller), whether or not their bytes are out.
  // Any thread may ask, until the next Begin.
  uint32_t finished() const { return scanned_.load(std::memory_order_acquire); }
  // Whether the round's output was ended early (HandOverNow, or a Release
  // that dropped it).  Asked after every portion of the round has finished.
  bool ended() const { return ended_; }

 private:
  // A portion's bytes: its buffer, then, once it has grown, the regions of
  // the reserve it took, each filled before the next, in order.
  struct Region {
    char* data;
    size_t used;
  };
  // Each region is twice as large as the one before (the first a quarter
  // of the buffer), so eight of them hold some 64 times the buffer.
  static constexpr int kMostRegions = 8;
  struct alignas(64) Slot {
    char* data = nullptr;  // the region being written: the buffer, or the last taken
    size_t used = 0;
    size_t size = 0;
    char* buffer = nullptr;  // its own, in the storage
    size_t buffer_size = 0;
    int filled = 0;     // regions before DATA, in FILLED_REGIONS
    bool head = false;  // seen to be the head; touched by its own thread only
    bool done = false;  // guarded by mutex_
    Region filled_regions[kMostRegions];
  };

  void Start(uint32_t portions, bool held);
  void WaitUntilHead(uint32_t portion);
  void Drain(Slot& slot);
  void DrainFrom(std::unique_lock<std::mutex>& lock);
  bool Spill(Slot& slot, const char* data, size_t size);
  char* Take(size_t least, size_t most, size_t* taken);

  const uint32_t max_portions_;
  const size_t buffer_size_;
  const Sink sink_;
  void* const context_;
  std::unique_ptr<char[]> storage_;
  std::unique_ptr<Slot[]> slots_;
  uint32_t portions_ = 0;
  // Set by HandOverNow or a dropping release: the sink gets nothing more
  // this round.  Written by the head, or under mutex_ while the round is
  // held; read by the thread that hands over.
  bool ended_ = false;

  std::atomic<bool> held_{false};  // written under mutex_
  Helper helper_ = nullptr;
  void* helper_context_ = nullptr;
  Helper drained_ = nullptr;
  void* drained_context_ = nullptr;
  bool draining_ = false;  // guarded by mutex_: a thread hands over, lock let go
  size_t growth_allowed_ = 0;
  std::unique_ptr<char[]> reserve_;       // growth_allowed_ bytes
  std::atomic<size_t> reserve_taken_{0};  // by the round's portions, from its start
  std::atomic<uint32_t> scanned_{0};      // the finished portions before the first unfinished

  std::mutex mutex_;
  std::condition_variable head_moved_;
  // The first portion whose bytes have not all been handed over: it alone
  // writes to the sink (once the round is not held), unless a thread hands
  // over the finished portions before it.
  std::atomic<uint32_t> head_{0};
};

}  // namespace brisalma
