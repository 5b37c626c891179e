/*
 * Decides what the line-writing templates need to know of a line: where its next hit lies, whether
 * its bytes may be printed, whether the patterns select it, and how wide its numbers are padded.
 * Results that outlive a call go through pointers in the LineShape, such as the encoding-error
 * flag. The two warnings set the unprinted flag even when messages are off, so name and store are
 * needed just for the text.
 */
#include "driver/grep/printer.h"

#include <cstdio>

#include "common/fail.h"
#include "driver/grep/encoding.h"
#include "driver/grep/patterns.h"

namespace brisalma {
namespace grep {

void SetPrefixes(LineShape& shape, const std::string& name, bool show_name) {
  for (int k = 0; k < 2; ++k) {
    shape.prefix[k].clear();
    if (show_name)
      AppendNameAndSeparator(shape.prefix[k], name, k == 0 ? ':' : '-', shape.colors,
                             shape.o->null_after_names);
  }
}

int NumberWidth(const Options& o, bool sized, uint64_t size) {
  if (!o.initial_tab) return 0;
  uint64_t most = sized ? size : INT64_MAX;
  // A sized input of 999 bytes gives width 3, but 4 with -n, as 999 becomes 1000. The bound keeps
  // INT64_MAX, used for an unknown size, at its 19 digits.
  if (o.line_numbers && most < INT64_MAX) ++most;
  int width = 1;
  for (; most >= 10; most /= 10) ++width;
  return width;
}

const unsigned char* NextHit(const LineShape& sh, const SelectedLine& line, const unsigned char* p,
                             size_t* len) {
  const Options& o = *sh.o;
  const unsigned char* const end = line.begin + line.len;
  if (o.regime != Regime::kExact || o.whole_line) {
    *len = line.len;
    // Once the caller moves p past the whole-line hit, this returns null and ends its loop.
    return p == line.begin && line.len > 0 ? p : nullptr;
  }
  const std::vector<LinePattern>& pats = *sh.patterns;
  const uint32_t count = static_cast<uint32_t>(pats.size());
  return o.whole_words ? FindFirstWordOf(pats.data(), count, line.begin, p, end, len)
                       : FindFirstOf(pats.data(), count, p, end, len);
}

bool Printable(const LineShape& sh, const unsigned char* p, size_t n) {
  if (sh.encoding_error == nullptr || !HasEncodingError(p, n)) return true;
  sh.encoding_error->store(true, std::memory_order_relaxed);
  return false;
}

bool Selects(const LineShape& sh, const SelectedLine& line) {
  if (line.len == 0) return false;  // an empty line shows no hit either way
  ScanRequest rq = RequestFor(*sh.o, *sh.patterns);
  rq.want = Want::kAny;
  // The caller weighs -v itself, so the answer here must be the patterns' own.
  rq.invert = false;
  rq.number_lines = false;
  return ScanLines(rq, line.begin, line.begin + line.len, 0).selected > 0;
}

void WarnLongLineNotKept(const LineShape& sh, const LongLine& line, uint64_t number,
                         uint64_t offset) {
  const Options& o = *sh.o;
  if (!o.no_messages) {
    char where[48];
    // The same option picks the format and the number, so they must change together.
    std::snprintf(where, sizeof where, o.line_numbers ? "line %llu" : "line at byte %llu",
                  static_cast<unsigned long long>(o.line_numbers ? number : offset));
    Warn("%s: %s (%llu bytes) not printed: %s\n", sh.name->c_str(), where,
         static_cast<unsigned long long>(line.len), sh.store->error().c_str());
  }
  *sh.unprinted = true;
}

// WHY is an errno the caller saved at the failed read, as later calls may overwrite errno.
void WarnLongLineUnread(const LineShape& sh, int why) {
  if (!sh.o->no_messages)
    Warn("%s: %s\n", sh.name->c_str(), why != 0 ? std::strerror(why) : "file shrank");
  *sh.unprinted = true;
}

}  // namespace grep
}  // namespace brisalma
