// What a program gives the engine to do with the lines it reads.  The engine
// reads an input in pieces on the team and hands each stretch of whole lines
// to the program's line work, on the member that read it; it knows nothing
// of what the lines become (dump records, grep's selected lines) nor of the
// matchers that judge them.
#pragma once

#include <cstdint>

#include "common/counters.h"
#include "scan/ordered_output.h"

namespace brisalma {

struct LineWork {
  // Judges BUF[FIRST .. LAST], whole lines (LAST is an LF, or the input's
  // last byte when no LF ends it), BUF[0] being the input's byte at offset
  // BASE, on member MEMBER (below kWorkers: at most that many members
  // scan), handing what it makes to slot SLOT of OUT, which is the
  // caller's until the call returns; adds its counts to *COUNTED.  Runs on
  // any member, for different stretches at once.
  using Scan = void (*)(void* context, const unsigned char* buf, uint64_t base, uint32_t first,
                        uint32_t last, int member, OrderedOutput* out, uint32_t slot,
                        WorkerCounters* counted);
  Scan scan = nullptr;
  void* context = nullptr;
};

// Told of each full block whose output is kept, in block order, before that
// output reaches the sink: BLOCK counts the input's blocks from 0, BYTES the
// input's bytes read up to the block's end.
struct BlockTell {
  using Fn = void (*)(void* context, uint32_t block, uint64_t bytes);
  Fn fn = nullptr;
  void* context = nullptr;
  void operator()(uint32_t block, uint64_t bytes) const {
    if (fn != nullptr) fn(context, block, bytes);
  }
};

}  // namespace brisalma
