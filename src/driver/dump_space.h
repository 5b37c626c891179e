// Disk space for the dump, reserved ahead of the records that fill it.
//
// Each write that makes a file longer asks the file system for its blocks;
// on ext4, 44 MB of records written to a new file took 8 ms, and 5 ms when
// the blocks had been reserved beforehand in a few large steps.  The
// reservation lies past the end of the file (its size stays that of the
// records written), and closing the dump gives back what was not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brisalma {

class DumpSpace {
 public:
  // Reserves only for a regular file on a file system that keeps the space
  // as disk blocks (not memory, as tmpfs would).
  explicit DumpSpace(FILE* dump);

  // Writes SIZE bytes of records to the dump, reserving more space first
  // when they pass what is reserved.  Called by one thread at a time.
  void Write(const char* data, size_t size);
  // Write as an ordered hand-over's sink; CONTEXT is the DumpSpace.
  static void Sink(void* context, const char* data, size_t size);

 private:
  void Reserve(size_t size);

  FILE* const dump_;
  bool on_ = false;
  uint64_t at_ = 0;        // where this writer's records end, as far as it knows
  uint64_t reserved_ = 0;  // the end of the space reserved
};

// Gives the space reserved past the end of DUMP back, after flushing it;
// false when the flush failed.
bool ReleaseDumpSpace(FILE* dump);

}  // namespace brisalma
