#include "driver/grep/flow_road.h"

#include <malloc.h>

#include <cstring>
#include <string>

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

namespace {

// The end of a stretch's output under deferred numbers: kStretchEnd, then
// the LFs of the stretch's lines in 16 hexadecimal digits, then an LF.
constexpr char kStretchEnd = '\x02';
constexpr size_t kStretchEndSize = 1 + 16;

uint64_t Hex16(const char* p) {
  uint64_t v = 0;
  for (int k = 0; k < 16; ++k) {
    const char c = p[k];
    v = v << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

}  // namespace

struct FlowRoad::Job {
  const FlowRoad* self = nullptr;
  ScanRequest asked;
  std::atomic<bool> quit{false};
  // The lines as the pieces print them: with numbers deferred.
  LineShape shape;
  bool numbered = false;
  // -m's budget, and the lines the stretches selected so far in any order:
  // once they reach it, no more blocks are read.
  uint64_t budget = UINT64_MAX;
  std::atomic<uint64_t> taken{0};
};

// The flow's output in file order, with numbers deferred: each printed
// line's mark is replaced with its name and number, counted on from the
// stretches before it.  A line may reach it in parts.
class FlowRoad::Numbering {
 public:
  Numbering(const LineShape& shape, Stdout& out) : shape_(shape), out_(out) {}
  // BUDGET: -m's count, the lines printed at most; QUIT is set once they
  // are out.
  void Start(uint64_t budget, std::atomic<bool>* quit) {
    lines_ = 0;
    carry_.clear();
    budget_ = budget;
    printed_ = 0;
    last_ = UINT64_MAX;
    over_ = false;
    quit_ = quit;
  }
  uint64_t lines() const { return lines_; }
  static void Sink(void* numbering, const char* data, size_t size) {
    static_cast<Numbering*>(numbering)->Feed(data, size);
  }

 private:
  void Feed(const char* data, size_t size) {
    const char* const end = data + size;
    if (!carry_.empty()) {
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
      if (lf == nullptr) {
        carry_.append(data, size);
        return;
      }
      carry_.append(data, static_cast<size_t>(lf + 1 - data));
      Record(carry_.data(), carry_.size());
      carry_.clear();
      data = lf + 1;
    }
    while (data < end) {
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
      if (lf == nullptr) {
        carry_.assign(data, static_cast<size_t>(end - data));
        return;
      }
      Record(data, static_cast<size_t>(lf + 1 - data));
      data = lf + 1;
    }
  }
  // One printed line R[0 .. N), its LF included, or a stretch's end.
  void Record(const char* r, size_t n) {
    if (r[0] == kStretchEnd) {
      lines_ += Hex16(r + 1);
      last_ = UINT64_MAX;
      return;
    }
    // The hits of one line under -o share its number in its stretch.
    const uint64_t number = Hex16(r + 2);
    if (number != last_) {
      last_ = number;
      over_ = printed_ == budget_;
      if (over_) {
        quit_->store(true, std::memory_order_relaxed);
        return;
      }
      ++printed_;
    }
    if (over_) return;
    PutNumberHead(shape_, r[1], lines_ + number,
                  [&](const void* d, size_t k) { out_.Write(static_cast<const char*>(d), k); });
    out_.Write(r + kNumberMarkSize, n - kNumberMarkSize);
  }

  const LineShape& shape_;
  Stdout& out_;
  uint64_t lines_ = 0;  // LFs of the stretches before
  std::string carry_;   // a line not yet whole
  uint64_t budget_ = UINT64_MAX;
  uint64_t printed_ = 0;        // lines printed
  uint64_t last_ = UINT64_MAX;  // the number of the last one in its stretch
  bool over_ = false;           // that line is past the budget
  std::atomic<bool>* quit_ = nullptr;
};

FlowRoad::FlowRoad(const Options& o, const std::vector<LinePattern>& patterns,
                   const LineShape& shape, Team& team, Stdout& out, const BlockGeometry& g)
    : o_(o),
      patterns_(patterns),
      shape_(shape),
      team_(team),
      out_(out),
      geometry_(g),
      job_(new Job),
      numbering_(new Numbering(shape, out)) {
  job_->self = this;
}

FlowRoad::~FlowRoad() = default;

bool FlowRoad::Serves(const Options& o, bool context) {
  // Context is settled in file order, -z swaps the line ends before any
  // scan, and line-buffered output is written line by line as it is found.
  // --json's events carry their line numbers inside them, where the
  // numbers put in afterwards in file order (Numbering) do not reach.
  return !context && !o.null_data && !o.line_buffered && !o.json;
}

uint64_t FlowRoad::MinimumSize() const {
  return 2 * uint64_t{BlockFlow::PieceFor(geometry_, team_.size())};
}

void FlowRoad::ScanLines(void* context, const unsigned char* buf, uint64_t base, uint32_t first,
                         uint32_t last, int, OrderedOutput* out, uint32_t slot,
                         WorkerCounters* counted) {
  Job& job = *static_cast<Job*>(context);
  struct Emit {
    const LineShape* shape;
    const unsigned char* buf;
    uint64_t base;
    OrderedOutput* out;
    uint32_t slot;
  } emit{&job.shape, buf, base, out, slot};
  ScanRequest rq = job.asked;
  rq.context = &emit;
  rq.callback = [](void* to, const SelectedLine& line) {
    const Emit& e = *static_cast<const Emit*>(to);
    FormatLine(*e.shape, line, e.base + static_cast<uint64_t>(line.begin - e.buf), ':',
               [&](const void* data, size_t size) { e.out->Write(e.slot, data, size); });
  };
  if (rq.want == Want::kAny) rq.found = &job.quit;
  const ScanTally t = brisalma::ScanLines(rq, buf + first, buf + last + 1, 0);
  AddTally(counted, t);
  if (job.budget != UINT64_MAX && t.selected != 0 &&
      job.taken.fetch_add(t.selected, std::memory_order_relaxed) + t.selected >= job.budget)
    job.quit.store(true, std::memory_order_relaxed);
  if (job.numbered && t.lines != 0) {
    static const char kHex[] = "0123456789abcdef";
    char end[kStretchEndSize + 1];
    end[0] = kStretchEnd;
    for (int k = 0; k < 16; ++k) end[1 + k] = kHex[(t.lines >> (60 - 4 * k)) & 15];
    end[kStretchEndSize] = '\n';
    out->Write(slot, end, sizeof end);
  }
}

FlowRoad::End FlowRoad::Search(int fd, uint64_t size, unsigned char* master, bool watch_nul,
                               Found& f) {
  Job& job = *job_;
  job.asked = RequestFor(o_, patterns_);
  job.budget = o_.max_count;
  job.taken.store(0, std::memory_order_relaxed);
  // A stretch selects at most -m's count; which of its lines are printed is
  // settled in file order.
  job.asked.max_selected = job.budget;
  // Printed lines with numbers, or under -m: each stretch numbers its own
  // from 1 and counts all its LFs, for the numbering and the count in file
  // order.
  job.numbered =
      job.asked.want == Want::kLines && (job.asked.number_lines || job.budget != UINT64_MAX);
  job.asked.number_lines = job.numbered;
  job.asked.count_every_line = job.numbered;
  job.shape = shape_;
  job.shape.numbers_deferred = job.numbered;
  numbering_->Start(job.budget, &job.quit);
  job.quit.store(false, std::memory_order_relaxed);
  // Made once for the run's files: its buffers and slots, allocated once,
  // take pages only as the reads and the output fill them.
  if (flow_ == nullptr || master != master_ || watch_nul != watch_nul_ ||
      job.numbered != numbered_) {
    FlowPolicy policy;
    policy.cut = FlowPolicy::Cut::kAnyLineFeed;
    policy.watch_nul = watch_nul;
    policy.nul_unit = static_cast<uint32_t>(kBinaryBlock);
    // Output so dense that the pieces would wait for their turns to hand it
    // over goes faster in rounds, whose slots are larger: the flow stops
    // after such a block and the input loop goes on from there.
    policy.dense_ends = true;
    policy.quit = &job.quit;
    flow_.reset();
    if (job.numbered)
      flow_.reset(new BlockFlow(geometry_, &team_, fd, master, LineWork{ScanLines, &job},
                                Numbering::Sink, numbering_.get(), policy));
    else
      flow_.reset(new BlockFlow(geometry_, &team_, fd, master, LineWork{ScanLines, &job},
                                WriteToStdout, &out_, policy));
    master_ = master;
    watch_nul_ = watch_nul;
    numbered_ = job.numbered;
  }
  flow_->SetInput(fd);
  WorkerCounters counters[kWorkers];
  WorkerCounters serial;
  // Each block, once its lines are out, in block order: the file's
  // offset it ends at.
  told_ = 0;
  const BlockTell tell{[](void* road, uint32_t, uint64_t reached) {
                         FlowRoad& r = *static_cast<FlowRoad*>(road);
                         if (reached <= r.told_) return;
                         r.progress_->Done(reached - r.told_);
                         r.told_ = reached;
                       },
                       this};
  const BlockFlow::End e = flow_->Run(BlockFlow::Start{0, 0, size, 0}, size, counters, &serial,
                                      progress_ != nullptr ? tell : BlockTell());
  WorkerCounters sum = serial;
  for (const WorkerCounters& c : counters) sum += c;
  // Under -m the stretches may have selected more than the count between
  // them; the first that many in file order are the file's.
  const uint64_t kept = sum.dumped < job.budget ? sum.dumped : job.budget;
  f.selected += kept;
  f.examined += sum.checked;
  f.skipped += sum.total;
  End end;
  // A block the flow dropped (a NUL's) may have found the line that set the
  // quit: the input loop then searches from that block on, with what is
  // left of the budget.
  end.quit = job.quit.load(std::memory_order_relaxed) &&
             (job.budget != UINT64_MAX ? kept == job.budget : kept > 0);
  end.whole = e.status == InputEnd::kDone && e.unread == 0 && e.carry == 0;
  end.done_to = e.handed_to;
  // The rounds that take the rest of a dense file hold slots of their own:
  // the flow's are given back, so that the two are never held at once.
  if (e.dense) {
    flow_.reset();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
  if (e.binary) end.nul = e.first_nul;
  end.lines = job.numbered ? numbering_->lines() : 0;
  end.told = told_;
  return end;
}

}  // namespace grep
}  // namespace brisalma
