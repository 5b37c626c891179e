#include "driver/grep/piece_scan.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#include "driver/grep/patterns.h"
#include "match/line_count.h"
#include "scan/cut.h"

namespace brisalma {
namespace grep {
namespace {

// Output a piece may hold before its turn.  A round of a file has up to
// kMaxPieces pieces of at most 256 KB, so half a piece's size keeps all but
// the densest output from waiting, in at most 9 MB that are touched only
// when lines fill them.
constexpr size_t kPieceOutput = size_t{1} << 17;
// Selected lines the pieces of a round keep for their context (32 bytes
// each): past that, the round is scanned again in order, printing as it
// goes, and so is the rest of the input.
constexpr size_t kKeptMost = size_t{1} << 18;
// A stretch smaller than this is scanned by the calling thread alone.
constexpr size_t kParallelFrom = 2 * size_t{kPortionStride};

// The OpenMP default, so that OMP_NUM_THREADS sizes the team as it sizes
// Brisalma's.
int ThreadsWanted() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

}  // namespace

// Where a piece's selected lines go: the window they lie in, the piece's
// slot of the hand-over.
struct PieceScan::Emit {
  PieceScan* self;
  const InputBuffer* w;
  uint32_t piece;
  // With context: the piece's selected lines are kept, to be printed with
  // their context in file order once every piece is scanned.
  bool keep = false;
};

struct PieceScan::StretchJob {
  PieceScan* self;
  const InputBuffer* w;
  int count;
  Portion pieces[kWorkers];
  uint64_t line_base[kWorkers];
  uint64_t line_feeds[kWorkers];
  ScanRequest request;
  ScanTally tally[kWorkers];
  std::atomic<bool> found{false};
};

// What the pieces of one round share.
struct PieceScan::RoundJob {
  PieceScan* self;
  const InputBuffer* w;
  ScanRequest asked;  // the budget and the callback still to set
  size_t len;
  bool at_end;     // the round's last piece ends the file: its last line may lack an LF
  bool in_order;   // one scanner takes the pieces in file order (-m)
  uint64_t taken;  // lines selected by the pieces before (in order only)
  std::atomic<bool> found{false};
  ScanTally tally[kMaxPieces];
};

PieceScan::PieceScan(const Options& o, const std::vector<LinePattern>& patterns,
                     const LineShape& shape, ContextState* ctx, Stdout& out)
    : o_(o),
      patterns_(patterns),
      shape_(shape),
      ctx_(ctx),
      out_(out),
      team_(o.threads > 0 ? o.threads : ThreadsWanted()),
      round_(kPieceOutput, WriteToStdout, &out) {}

void PieceScan::EmitLine(void* context, const SelectedLine& line) {
  const Emit& e = *static_cast<const Emit*>(context);
  PieceScan& s = *e.self;
  if (e.keep) {
    if (s.kept_count_.fetch_add(1, std::memory_order_relaxed) >= kKeptMost) {
      s.kept_full_.store(true, std::memory_order_relaxed);
      return;
    }
    s.kept_[e.piece].push_back(line);
    return;
  }
  auto put = [&](const void* data, size_t size) { s.round_.out().Write(e.piece, data, size); };
  if (s.ctx_ != nullptr) {
    PrintSelected(*s.ctx_, s.shape_, e.w->buf, e.w->offset, line, put);
    return;
  }
  FormatLine(s.shape_, line, e.w->offset + static_cast<uint64_t>(line.begin - e.w->buf), ':', put);
}

bool PieceScan::KeptAll(int pieces) {
  const bool all = !kept_full_.load(std::memory_order_relaxed);
  if (!all) {
    for (int k = 0; k < pieces; ++k) kept_[k].clear();
    dense_ = true;
  }
  kept_count_.store(0, std::memory_order_relaxed);
  kept_full_.store(false, std::memory_order_relaxed);
  return all;
}

void PieceScan::DropKept(int pieces) {
  for (int k = 0; k < pieces; ++k) kept_[k].clear();
  kept_count_.store(0, std::memory_order_relaxed);
  kept_full_.store(false, std::memory_order_relaxed);
}

void PieceScan::PrintKept(const InputBuffer& w, int pieces) {
  if (ctx_ == nullptr) return;
  auto put = [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  };
  for (int k = 0; k < pieces; ++k) {
    for (const SelectedLine& line : kept_[k])
      PrintSelected(*ctx_, shape_, w.buf, w.offset, line, put);
    kept_[k].clear();
  }
}

void PieceScan::CountPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  job.line_feeds[piece] =
      CountLineFeeds(job.w->buf + job.pieces[piece].first, job.w->buf + job.pieces[piece].last + 1);
}

void PieceScan::ScanPiece(void* context, int piece, int) {
  StretchJob& job = *static_cast<StretchJob*>(context);
  PieceScan& s = *job.self;
  Emit emit{&s, job.w, static_cast<uint32_t>(piece), s.ctx_ != nullptr};
  ScanRequest rq = job.request;
  rq.context = &emit;
  job.tally[piece] = ScanLines(rq, job.w->buf + job.pieces[piece].first,
                               job.w->buf + job.pieces[piece].last + 1, job.line_base[piece]);
  s.round_.out().Finish(static_cast<uint32_t>(piece));
}

bool PieceScan::Tally(const InputBuffer& w, Found& f, const ScanTally& t) {
  f.selected += t.selected;
  f.examined += t.examined;
  f.skipped += t.skipped;
  if (t.stopped_at == nullptr) return false;
  f.stop = w.offset + static_cast<uint64_t>(t.stopped_at - w.buf);
  return true;
}

bool PieceScan::ScanStretch(InputBuffer& w, Found& f, size_t size, bool binary) {
  ScanRequest rq = RequestFor(o_, patterns_, binary);
  rq.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - f.selected;
  // -m cuts the output at a count only known in file order: one scan, as
  // for a stretch too small to share or too long to cut.
  if (o_.max_count != UINT64_MAX || dense_ || size < kParallelFrom || size > UINT32_MAX ||
      team_.size() < 2) {
    Emit emit{this, &w, 0};
    rq.callback = EmitLine;
    rq.context = &emit;
    round_.out().Begin(1);
    const ScanTally t = ScanLines(rq, w.buf, w.buf + size, w.lines);
    round_.out().Finish(0);
    if (o_.line_numbers) w.lines += t.lines;
    return Tally(w, f, t);
  }
  StretchJob job;
  job.self = this;
  job.w = &w;
  job.count = CutAtLineFeeds(w.buf, static_cast<uint32_t>(size), kPieceMin, job.pieces);
  const uint64_t lines_before = w.lines;
  if (o_.line_numbers) {
    // A stream's stretch was read by one thread: its LFs are counted here,
    // on the team, before the pieces can number their lines.
    RunClaimed(&team_, job.count, team_.size(), CountPiece, &job);
    uint64_t base = w.lines;
    for (int k = 0; k < job.count; ++k) {
      job.line_base[k] = base;
      base += job.line_feeds[k];
    }
    w.lines = base;
  }
  rq.found = rq.want == Want::kAny ? &job.found : nullptr;
  rq.callback = EmitLine;
  job.request = rq;
  round_.out().Begin(static_cast<uint32_t>(job.count));
  RunClaimed(&team_, job.count, team_.size(), ScanPiece, &job);
  if (ctx_ != nullptr && !KeptAll(job.count)) {
    w.lines = lines_before;
    return ScanStretch(w, f, size, binary);
  }
  PrintKept(w, job.count);
  bool done = false;
  for (int k = 0; k < job.count; ++k) done = Tally(w, f, job.tally[k]) || done;
  return done;
}

void PieceScan::ScanRoundPiece(void* context, const PieceLines& lines) {
  RoundJob& job = *static_cast<RoundJob*>(context);
  PieceScan& s = *job.self;
  ScanTally& tally = job.tally[lines.piece];
  tally = ScanTally{};
  const size_t end = lines.last && job.at_end ? job.len : static_cast<size_t>(lines.last_lf + 1);
  if (end <= lines.first) return;
  ScanRequest rq = job.asked;
  if (job.in_order) {
    if (job.taken >= rq.max_selected) return;
    rq.max_selected -= job.taken;
  }
  rq.found = rq.want == Want::kAny ? &job.found : nullptr;
  Emit emit{&s, job.w, lines.piece, s.ctx_ != nullptr && !job.in_order};
  rq.context = &emit;
  tally = ScanLines(rq, job.w->buf + lines.first, job.w->buf + end,
                    job.w->lines + lines.line_feeds_before);
  if (job.in_order) job.taken += tally.selected;
}

bool PieceScan::ReadAndScan(int fd, uint64_t base, InputBuffer& w, Found& f, size_t filled,
                            size_t len, bool at_end, bool find_nul, size_t* stretch, bool* done,
                            int64_t* nul) {
  RoundJob job;
  job.self = this;
  job.w = &w;
  job.asked = RequestFor(o_, patterns_);
  job.asked.max_selected = o_.max_count == UINT64_MAX ? UINT64_MAX : o_.max_count - f.selected;
  job.asked.callback = EmitLine;
  job.asked.count_every_line = false;  // the round counts the LFs as it reads
  job.len = len;
  job.at_end = at_end;
  // -m cuts the output at a count only known in file order; context too
  // dense to keep is printed as the one scanner goes.
  job.in_order = o_.max_count != UINT64_MAX || dense_;
  job.taken = 0;
  PieceRound::Stretch st;
  st.fd = fd;
  st.base = base;
  st.buf = w.buf;
  st.present = static_cast<uint32_t>(filled);
  st.len = static_cast<uint32_t>(len);
  st.scanners =
      job.in_order || team_.size() < 2 ? 1 : (team_.size() < kWorkers ? team_.size() : kWorkers);
  st.scan = ScanRoundPiece;
  st.scan_context = &job;
  st.count_line_feeds = o_.line_numbers;
  st.find_nul = find_nul;
  // A round that is dropped (a short read, a NUL) prints nothing, but one
  // scanner in order has moved the context on as it printed.
  const bool context = ctx_ != nullptr;
  ContextState before;
  if (context && job.in_order) {
    before = *ctx_;
    before.tail.clear();
  }
  std::atomic<bool>* const kept_out = shape_.encoding_error;
  const bool kept_out_before = kept_out != nullptr && kept_out->load(std::memory_order_relaxed);
  const bool whole = round_.Run(&team_, st);
  *nul = st.find_nul ? round_.first_nul() : -1;
  if (!whole || *nul >= 0) {
    if (kept_out != nullptr) kept_out->store(kept_out_before, std::memory_order_relaxed);
    DropKept(round_.pieces());
    if (context && job.in_order) {
      before.tail.swap(ctx_->tail);
      *ctx_ = std::move(before);
    }
    if (!whole) return false;
  }
  *done = false;
  if (*nul >= 0) {
    *stretch = at_end ? len : static_cast<size_t>(round_.last_lf() + 1);
    return true;
  }
  const int64_t last_lf = round_.last_lf();
  *stretch = at_end ? len : static_cast<size_t>(last_lf + 1);
  if (context && !job.in_order && !KeptAll(round_.pieces())) {
    // Too many lines to keep: the round again, in order, printing as it goes.
    ScanRequest rq = job.asked;
    Emit emit{this, &w, 0};
    rq.context = &emit;
    round_.out().Begin(1);
    *done = Tally(w, f, ScanLines(rq, w.buf, w.buf + *stretch, w.lines));
    round_.out().Finish(0);
  } else {
    for (int k = 0; k < round_.pieces(); ++k) *done = Tally(w, f, job.tally[k]) || *done;
    PrintKept(w, round_.pieces());
  }
  // Every LF of the round lies in the stretch, which ends after the last.
  if (o_.line_numbers) w.lines += round_.line_feeds();
  return true;
}

}  // namespace grep
}  // namespace brisalma
