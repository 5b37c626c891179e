#include "driver/grep/long_line_pass.h"

#include <algorithm>
#include <cstring>

#include "driver/grep/binary.h"
#include "driver/grep/patterns.h"

namespace brisalma {
namespace grep {

bool LongLinePass::Pass(int fd, uint64_t start, InputBuffer& w, Found& f, bool binary,
                        size_t* filled, bool* eof, const std::string& name, bool trailing,
                        bool* done, bool* error) {
  const uint64_t line_offset = w.offset;  // of its first byte, from the search's start
  const uint64_t number = w.lines + 1;
  // A hit may straddle two windows: each keeps the longest pattern's
  // length less one byte of the one before, and with -w one more, the byte
  // before a hit at its start.
  size_t keep = 0;
  for (const LinePattern& p : patterns_) keep = p.len > keep + 1 ? p.len - 1 : keep;
  const bool words = o_.whole_words && o_.regime == Regime::kExact;
  if (words) keep += 2;
  const bool whole = o_.whole_line && o_.regime == Regime::kExact;
  // The trailing context after -m is not judged; the per-line regimes
  // skip such a line (under -v, then, it is selected).
  const bool judged = !trailing && o_.regime == Regime::kExact;
  if (!trailing && !judged) ++f.skipped;
  // Whether the window B .. E selects the line.  FIRST: it starts the line;
  // LAST: it ends it.  Under -w a hit whose neighbour lies outside the
  // window is judged in the window where both lie.
  auto selects_in = [&](const unsigned char* b, const unsigned char* e, bool first, bool last) {
    if (!judged || whole) return false;  // no pattern is as long as such a line
    const uint32_t count = static_cast<uint32_t>(patterns_.size());
    size_t len = 0;
    if (!words) return FindFirstOf(patterns_.data(), count, b, e, &len) != nullptr;
    return AnyWordHit(patterns_.data(), count, b, e, first, last);
  };
  // An empty pattern is in every line.
  bool hit = judged && !words && !whole &&
             std::any_of(patterns_.begin(), patterns_.end(),
                         [](const LinePattern& p) { return p.len == 0; });
  // Where it can be read again to be printed: a file holds it; a stream's
  // goes to the store as it passes, when lines are printed at all.
  const ScanRequest rq = RequestFor(o_, patterns_, binary);
  LongLine line;
  line.from_input = reader_.regular();
  if (reader_.regular()) {
    line.fd = fd;
    line.at = start + line_offset;
  }
  bool storing = !reader_.regular() && rq.want == Want::kLines;
  if (storing) {
    // The store holds only lines that may still be printed: those of the
    // tail, the last of the lines it has kept.
    uint64_t oldest = UINT64_MAX;
    if (ctx_ != nullptr)
      for (const TailPart& p : ctx_->older)
        if (p.is_long && p.line.fd >= 0 && p.line.fd == store_.fd())
          oldest = std::min(oldest, p.line.at);
    if (oldest == UINT64_MAX) {
      store_.Clear();
    } else if (store_.DropBefore(oldest)) {
      for (TailPart& p : ctx_->older)
        if (p.is_long && p.line.fd == store_.fd()) p.line.at -= oldest;
    }
    storing = store_.Open();
    line.fd = storing ? store_.fd() : -1;
    line.at = store_.size();
  }
  uint64_t stored = 0;
  // Stores what of the line w.buf[0 .. END) holds that is not stored yet.
  auto store_up_to = [&](size_t end) {
    const size_t from = static_cast<size_t>(line_offset + stored - w.offset);
    if (!storing || end <= from) return;
    storing = store_.Append(w.buf + from, end - from);
    if (!storing) line.fd = -1;
    stored += end - from;
  };
  bool first = true;
  size_t drop = 0;      // bytes of w.buf that end the line, its LF among them
  bool has_lf = false;  // false: the input ended inside it
  for (;;) {
    // w.buf[0 .. *filled) is all line, no LF in it.
    hit = hit || selects_in(w.buf, w.buf + *filled, first, *eof);
    first = false;
    store_up_to(*filled);
    const size_t k = keep < *filled ? keep : *filled;
    std::memmove(w.buf, w.buf + *filled - k, k);
    w.offset += *filled - k;
    *filled = k;
    if (*eof) {
      drop = *filled;
      break;
    }
    if (!reader_.Fill(fd, w, filled, eof, name)) {
      *error = true;
      return false;
    }
    const void* lf = std::memchr(w.buf + k, kLF, *filled - k);
    if (lf != nullptr) {
      const unsigned char* at = static_cast<const unsigned char*>(lf);
      hit = hit || selects_in(w.buf, at, false, true);
      store_up_to(static_cast<size_t>(at - w.buf));
      drop = static_cast<size_t>(at - w.buf) + 1;
      has_lf = true;
      break;
    }
  }
  const uint64_t line_end = w.offset + drop - (has_lf ? 1 : 0);
  w.offset += drop;
  std::memmove(w.buf, w.buf + drop, *filled - drop);
  *filled -= drop;
  if (has_lf) ++w.lines;
  line.len = line_end - line_offset;
  line.has_lf = has_lf;
  auto put = [&](const void* data, size_t size) {
    out_.Write(static_cast<const char*>(data), size);
  };
  if (trailing || hit == o_.invert) {
    if (ctx_ != nullptr && !binary) {
      if (ctx_->pending > 0) {
        PutLongLine(shape_, line, number, line_offset, '-', put);
        --ctx_->pending;
        ctx_->last_end = w.offset;
        ctx_->last_number = number;
      } else {
        KeepLongInTail(*ctx_, o_.before > 0 ? static_cast<uint64_t>(o_.before) : 0, line,
                       line_offset);
      }
    }
    return true;
  }
  ++f.selected;
  if (rq.want == Want::kLines) {
    if (ctx_ != nullptr) PrintLead(*ctx_, shape_, w.buf, line_offset, w.buf, number, put);
    PutLongLine(shape_, line, number, line_offset, ':', put);
    if (ctx_ != nullptr) {
      ctx_->tail.clear();
      ctx_->older.clear();
      NotePrinted(*ctx_, o_, w.offset, number);
    }
  }
  if (rq.want == Want::kAny || f.selected >= o_.max_count) {
    *done = true;
    f.stop = w.offset;
  }
  return true;
}

}  // namespace grep
}  // namespace brisalma
