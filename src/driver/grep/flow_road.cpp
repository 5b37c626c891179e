#include "driver/grep/flow_road.h"

#include "driver/grep/binary.h"
#include "driver/grep/patterns.h"

namespace brisalma {
namespace grep {
namespace {

// What each member found, on a cache line of its own: the flow counts
// into WorkerCounters, whose fields carry the line scan's counts here.
void AddTally(WorkerCounters* counted, const ScanTally& t) {
  counted->dumped += t.selected;
  counted->checked += t.examined;
  counted->total += t.skipped;
}

}  // namespace

struct FlowRoad::Job {
  const FlowRoad* self = nullptr;
  ScanRequest asked;
  std::atomic<bool> quit{false};
};

FlowRoad::FlowRoad(const Options& o, const std::vector<LinePattern>& patterns,
                   const LineShape& shape, Team& team, Stdout& out, const BlockGeometry& g)
    : o_(o),
      patterns_(patterns),
      shape_(shape),
      team_(team),
      out_(out),
      geometry_(g),
      job_(new Job) {
  job_->self = this;
}

FlowRoad::~FlowRoad() = default;

bool FlowRoad::Serves(const Options& o, bool context) {
  // Line numbers, context and -m's budget are known only in file order,
  // -z swaps the line ends before any scan, and line-buffered output is
  // written line by line as it is found.
  return !o.line_numbers && !context && o.max_count == UINT64_MAX && !o.null_data &&
         !o.line_buffered;
}

uint64_t FlowRoad::MinimumSize() const {
  return 2 * uint64_t{BlockFlow::PieceFor(geometry_, team_.size())};
}

void FlowRoad::ScanLines(void* context, const unsigned char* buf, uint64_t base, uint32_t first,
                         uint32_t last, int, OrderedOutput* out, uint32_t slot,
                         WorkerCounters* counted) {
  Job& job = *static_cast<Job*>(context);
  const FlowRoad& road = *job.self;
  struct Emit {
    const LineShape* shape;
    const unsigned char* buf;
    uint64_t base;
    OrderedOutput* out;
    uint32_t slot;
  } emit{&road.shape_, buf, base, out, slot};
  ScanRequest rq = job.asked;
  rq.context = &emit;
  rq.callback = [](void* to, const SelectedLine& line) {
    const Emit& e = *static_cast<const Emit*>(to);
    FormatLine(*e.shape, line, e.base + static_cast<uint64_t>(line.begin - e.buf), ':',
               [&](const void* data, size_t size) { e.out->Write(e.slot, data, size); });
  };
  if (rq.want == Want::kAny) rq.found = &job.quit;
  AddTally(counted, brisalma::ScanLines(rq, buf + first, buf + last + 1, 0));
}

FlowRoad::End FlowRoad::Search(int fd, uint64_t size, unsigned char* master, bool watch_nul,
                               Found& f) {
  Job& job = *job_;
  job.asked = RequestFor(o_, patterns_);
  job.asked.count_every_line = false;
  job.quit.store(false, std::memory_order_relaxed);
  // Made once for the run's files: its buffers and slots, allocated once,
  // take pages only as the reads and the output fill them.
  if (flow_ == nullptr || master != master_ || watch_nul != watch_nul_) {
    FlowPolicy policy;
    policy.cut = FlowPolicy::Cut::kAnyLineFeed;
    policy.watch_nul = watch_nul;
    policy.nul_unit = static_cast<uint32_t>(kBinaryBlock);
    policy.dense_ends = false;
    policy.quit = &job.quit;
    flow_.reset();
    flow_.reset(new BlockFlow(geometry_, &team_, fd, master, LineWork{ScanLines, &job},
                              WriteToStdout, &out_, policy));
    master_ = master;
    watch_nul_ = watch_nul;
  }
  flow_->SetInput(fd);
  WorkerCounters counters[kWorkers];
  WorkerCounters serial;
  const BlockFlow::End e =
      flow_->Run(BlockFlow::Start{0, 0, size, 0}, size, counters, &serial, BlockTell());
  WorkerCounters sum = serial;
  for (const WorkerCounters& c : counters) sum += c;
  f.selected += sum.dumped;
  f.examined += sum.checked;
  f.skipped += sum.total;
  End end;
  // A block the flow dropped (a NUL's) may have found the line that set the
  // quit: the input loop then searches from that block on.
  end.quit = job.quit.load(std::memory_order_relaxed) && sum.dumped > 0;
  end.whole = e.status == InputEnd::kDone && e.unread == 0 && e.carry == 0;
  end.done_to = e.handed_to;
  return end;
}

}  // namespace grep
}  // namespace brisalma
