/*
 * Searches one input held whole in memory and keeps its formatted output in a string instead of
 * writing it. SearchWhole scans the buffer, and each selected line goes through HoldLine into the
 * HeldResult. PrintHeld later writes that text and adds the counts to the run's totals. Only
 * PrintHeld knows what was printed before, so the first separator is settled there, and its calls
 * must come in output order.
 */
#include "driver/grep/held.h"

#include <atomic>
#include <cstring>

#include "driver/grep/binary.h"
#include "driver/grep/patterns.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {
namespace {

// Once one piece does not fit, overflow stays set, so a shorter later piece cannot land after a
// gap. Output of exactly kHeldOutput bytes still fits.
struct HoldContext {
  const LineShape* shape;
  bool context;
  ContextState* cx;
  const unsigned char* buf;
  std::string* out;
  bool overflow;
  void Put(const void* data, size_t size) {
    if (overflow || out->size() + size > kHeldOutput) {
      overflow = true;
      return;
    }
    out->append(static_cast<const char*>(data), size);
  }
};

void HoldLine(void* context, const SelectedLine& line) {
  HoldContext& ctx = *static_cast<HoldContext*>(context);
  if (ctx.overflow) return;
  auto put = [&](const void* data, size_t size) { ctx.Put(data, size); };
  if (ctx.context) {
    PrintSelected(*ctx.cx, *ctx.shape, ctx.buf, 0, line, put);
  } else {
    FormatLine(*ctx.shape, line, static_cast<uint64_t>(line.begin - ctx.buf), ':', put);
  }
}

}  // namespace

// False means the output outgrew kHeldOutput: held->out is then cut short and the counts are still
// zero. BUF is changed in place under null_data and where a NUL was found, so it may no longer
// hold the file's bytes.
bool SearchWhole(const LineShape& run_shape, bool context, bool detect_nul, unsigned char* buf,
                 size_t size, const std::string& name, bool show_name, HeldResult* held) {
  const Options& o = *run_shape.o;
  const std::vector<LinePattern>& patterns = *run_shape.patterns;
  held->out.clear();
  held->selected = 0;
  held->bytes = size;
  held->examined = 0;
  held->skipped = 0;
  held->leading_separator = 0;
  held->binary_matches = false;
  held->encoding_error = false;
  if (size == 0 || o.max_count == 0) return true;
  LineShape shape = run_shape;
  SetPrefixes(shape, name, show_name);
  shape.number_width = NumberWidth(o, true, size);
  std::atomic<bool> kept_out{false};
  // A flag of this search's own, so that an error is put down to this file alone.
  if (shape.encoding_error != nullptr) shape.encoding_error = &kept_out;
  // Whether anything was printed before this file is known when it is
  // printed: its first group takes a separator, which PrintHeld may drop.
  ContextState cx;
  cx.printed_any = true;
  if (o.null_data) SwapLineEnds(buf, size);
  size_t text = size;  // the bytes searched as text
  if (detect_nul) {
    const void* nul = std::memchr(buf, 0, size);
    if (nul != nullptr)
      text = TextBefore(buf, 0, static_cast<size_t>(static_cast<const unsigned char*>(nul) - buf));
  }
  HoldContext ctx{&shape, context, &cx, buf, &held->out, false};
  ScanRequest rq = RequestFor(o, patterns);
  rq.max_selected = o.max_count;
  rq.callback = HoldLine;
  rq.context = &ctx;
  ScanTally t;
  if (text > 0) t = ScanLines(rq, buf, buf + text, 0);
  if (context) {
    PrintPending(cx, shape, buf, 0, buf + text,
                 [&](const void* data, size_t n) { ctx.Put(data, n); });
    if (!held->out.empty() && o.group_separators) {
      std::string sep;
      PutSeparator(shape, [&](const void* data, size_t n) {
        sep.append(static_cast<const char*>(data), n);
      });
      held->leading_separator = sep.size();
    }
  }
  // Tested only here because the pending context lines can overflow too.
  if (ctx.overflow) return false;
  held->encoding_error = kept_out.load(std::memory_order_relaxed);
  held->binary_matches = held->encoding_error && o.binary_files == BinaryFiles::kBinary;
  held->selected = t.selected;
  held->examined = t.examined;
  held->skipped = t.skipped;
  if (text < size && t.stopped_at == nullptr) {
    // grep takes a binary file to hold no line at all under -I.
    if (o.binary_files == BinaryFiles::kWithoutMatch) {
      held->selected = 0;
      return true;
    }
    NulsToLineEnds(buf + text, size - text);
    ScanRequest brq = RequestFor(o, patterns, true);
    // What the text part left of the budget: with max_count 5 and 3 lines selected there, 2
    // remain. HoldLine is not set on this request, so the binary part adds counts but no output.
    brq.max_selected = o.max_count - t.selected;
    const ScanTally b = ScanLines(brq, buf + text, buf + size, 0);
    held->selected += b.selected;
    held->examined += b.examined;
    held->skipped += b.skipped;
    held->binary_matches = held->binary_matches || (b.selected > 0 && rq.want == Want::kLines);
  }
  return true;
}

void PrintHeld(const HeldResult& held, const std::string& name, bool context, ContextState& cx,
               Stdout& out, Totals& totals) {
  // With "--\nfoo\n" held and leading_separator 3, the run's first output is "foo\n"; after
  // earlier output all of it is written.
  const size_t skip = cx.printed_any ? 0 : held.leading_separator;
  out.Write(held.out.data() + skip, held.out.size() - skip);
  // A line selected in a binary file counts as printed for the separators,
  // as in grep.
  if (context && (!held.out.empty() || held.binary_matches || held.encoding_error))
    cx.printed_any = true;
  if (held.binary_matches) {
    // The lines held for this file go out before the message about it.
    out.Flush();
    Warn("%s: binary file matches\n", name.c_str());
  }
  ++totals.files;
  totals.bytes += held.bytes;
  totals.selected += held.selected;
  totals.examined += held.examined;
  totals.skipped += held.skipped;
}

}  // namespace grep
}  // namespace brisalma
