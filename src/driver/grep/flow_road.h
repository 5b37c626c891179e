// A regular file's lines searched on the block engine's flow: the team's
// members read the file in pieces, each scans the lines of the piece it
// read while the bytes are in its cache, and the printed lines reach the
// standard output in file order, block after block, with no join between
// blocks.  The road takes what needs nothing that only file order knows
// (context, -m's budget, -z's swapped line ends; the line numbers are put
// in as the output goes out in file order); for the
// rest of a file it cannot take (a line longer than a block, the block a
// NUL makes binary) it hands the input loop back where its output ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/sizes.h"
#include "driver/engine/block_flow.h"
#include "driver/grep/input.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/printer.h"
#include "driver/grep/progress.h"
#include "scan/line_scan.h"
#include "scan/team.h"

namespace brisalma {
namespace grep {

class FlowRoad {
 public:
  // Blocks of G (tests read small files in many blocks and pieces).
  FlowRoad(const Options& o, const std::vector<LinePattern>& patterns, const LineShape& shape,
           Team& team, Stdout& out, const BlockGeometry& g = kShippedGeometry);
  ~FlowRoad();
  FlowRoad(const FlowRoad&) = delete;
  FlowRoad& operator=(const FlowRoad&) = delete;

  // Whether the road takes inputs under these options at all.
  static bool Serves(const Options& o, bool context);

  // How a search on the road ended.
  struct End {
    bool whole = false;  // every line of the file was handed over
    bool quit = false;   // no more was needed (-q, -l, -L)
    // The file offset up to which the lines are done with: where the
    // input loop goes on when the road ends before the file does.
    uint64_t done_to = 0;
    // The LFs before it, when line numbers were printed.
    uint64_t lines = 0;
    // When a NUL ended the road: the file's first NUL (past DONE_TO).
    uint64_t nul = UINT64_MAX;
    uint64_t told = 0;  // the bytes told to the progress line
  };

  // Searches FD's bytes from offset 0 to SIZE, a regular file of at least
  // MinimumSize bytes, with MASTER (a block's bytes) for the lines across
  // the pieces' borders; WATCH_NUL: a NUL makes the input binary.  Adds
  // what it found to F.
  End Search(int fd, uint64_t size, unsigned char* master, bool watch_nul, Found& f);

  // The smallest file the road takes: two of its pieces, as a smaller one
  // is better read by one call.
  uint64_t MinimumSize() const;

  // Where the road tells the bytes it is done with, block by block.
  void SetProgress(Progress* progress) { progress_ = progress; }

 private:
  struct Job;
  class Numbering;
  static void ScanLines(void* context, const unsigned char* buf, uint64_t base, uint32_t first,
                        uint32_t last, int member, OrderedOutput* out, uint32_t slot,
                        WorkerCounters* counted);

  const Options& o_;
  const std::vector<LinePattern>& patterns_;
  const LineShape& shape_;
  Team& team_;
  Stdout& out_;
  BlockGeometry geometry_;
  const std::unique_ptr<Job> job_;
  const std::unique_ptr<Numbering> numbering_;
  bool numbered_ = false;
  std::unique_ptr<BlockFlow> flow_;  // made by the first search
  unsigned char* master_ = nullptr;
  bool watch_nul_ = false;
  Progress* progress_ = nullptr;
  uint64_t told_ = 0;  // the input's bytes told to progress_
};

}  // namespace grep
}  // namespace brisalma
