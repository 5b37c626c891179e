/*
 * Keeps track of which lines may still be printed as context once the buffer that held them is
 * gone. KeepTail carries the last lines of a buffer into the tail, and KeepLongInTail moves that
 * tail into the older parts before adding a long line behind it. LeadInTail later looks backwards
 * through both, tail first. Positions are stored as input offsets, since pointers into a buffer
 * mean nothing for the next one.
 */
#include "driver/grep/context.h"

#include <algorithm>

#include "driver/grep/binary.h"

namespace brisalma {
namespace grep {

const unsigned char* LinesBack(const unsigned char* lower, const unsigned char* at, uint64_t n,
                               uint64_t* taken) {
  const unsigned char* p = at;
  uint64_t k = 0;
  for (; k < n && p > lower; ++k) {
    // Steps over the LF that ends the previous line, so AT must be a line start: in "a\nbb\n", one
    // line back from 5 goes to 4, then stops at 2.
    --p;
    while (p > lower && p[-1] != kLF) --p;
  }
  *taken = k;
  return p;
}

void FromGrepsBuffer(ContextState& cx, const Options& o, const unsigned char* buf, uint64_t base,
                     const SelectedLine& line) {
  const uint64_t start = base + static_cast<uint64_t>(line.begin - buf);
  // The block is chosen by the line's end, so for a line that spans a block start the cut falls
  // inside it and KEPT becomes the line's own start.
  const uint64_t block = (start + line.len) / kBinaryBlock * kBinaryBlock;
  if (block < base) return;
  // BUF starts with a line: the line cut by the block's start is the one
  // after the last LF before it, else BUF's first.
  const unsigned char* cut = buf + (block - base);
  const void* lf = memrchr(buf, kLF, static_cast<size_t>(cut - buf));
  const unsigned char* kept = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : buf;
  if (cx.has_last && cx.last_end >= base + static_cast<uint64_t>(kept - buf)) return;
  const bool last_here = cx.has_last && cx.last_end >= base;
  uint64_t taken = 0;
  const unsigned char* first =
      LinesBack(last_here ? buf + (cx.last_end - base) : buf, kept,
                o.before > 0 ? static_cast<uint64_t>(o.before) : 0, &taken);
  uint64_t lines = 0;
  for (const unsigned char* p = first; p < line.begin; ++lines) {
    const void* end = std::memchr(p, kLF, static_cast<size_t>(line.begin - p));
    p = end != nullptr ? static_cast<const unsigned char*>(end) + 1 : line.begin;
  }
  cx.has_last = true;
  cx.last_end = base + static_cast<uint64_t>(first - buf);
  // Numbers the line before FIRST: if the selected line is 50 and three lines lie between, this
  // gives 46, and trailing context resumes at 47.
  cx.last_number = line.number - lines - 1;
}

size_t OlderStart(const ContextState& cx, uint64_t n, size_t* at) {
  size_t k = cx.older.size();
  // Walks from the newest part to the oldest. With N = 0 it returns older.size(), which is no
  // valid index; with more lines than are held it returns the very first byte.
  while (k > 0 && n > 0) {
    const TailPart& part = cx.older[--k];
    if (part.lines >= n) {
      uint64_t taken = 0;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(part.bytes.data());
      *at = part.is_long ? 0
                         : static_cast<size_t>(LinesBack(b, b + part.bytes.size(), n, &taken) - b);
      return k;
    }
    n -= part.lines;
  }
  *at = 0;
  return k;
}

namespace {

uint64_t OlderLines(const ContextState& cx) {
  uint64_t n = 0;
  for (const TailPart& part : cx.older) n += part.lines;
  return n;
}

// Keeps only the last N lines of CX.older.
void TrimOlder(ContextState& cx, uint64_t n) {
  if (cx.older.empty()) return;
  size_t at = 0;
  const size_t k = n == 0 ? cx.older.size() : OlderStart(cx, n, &at);
  cx.older.erase(cx.older.begin(), cx.older.begin() + static_cast<std::ptrdiff_t>(k));
  if (cx.older.empty() || at == 0) return;
  TailPart& part = cx.older.front();
  part.lines = 0;
  // Recounts the lines left from AT. The bytes must end with an LF, since the loop ends only when
  // the position after an LF reaches the size.
  for (size_t p = at; p < part.bytes.size(); p = part.bytes.find('\n', p) + 1) ++part.lines;
  part.bytes.erase(0, at);
  part.offset += at;
}

}  // namespace

uint64_t LeadInTail(const ContextState& cx, uint64_t want, uint64_t end, size_t* from,
                    uint64_t* tail_lines, uint64_t* older) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(cx.tail.data());
  *from = static_cast<size_t>(LinesBack(t, t + cx.tail.size(), want, tail_lines) - t);
  *older = 0;
  // The tail ends at END, so the offset follows from its length: END 1000, 80 bytes and *FROM 30
  // give 950.
  if (*from > 0 || *tail_lines == want || cx.older.empty()) return end - (cx.tail.size() - *from);
  *older = std::min(want - *tail_lines, OlderLines(cx));
  size_t at = 0;
  // The count is at least 1 here and no more than the parts hold, so OlderStart returns a valid
  // index.
  return cx.older[OlderStart(cx, *older, &at)].offset + at;
}

void NotePrinted(ContextState& cx, const Options& o, uint64_t end, uint64_t number) {
  cx.has_last = true;
  cx.last_end = end;
  cx.last_number = number;
  // Replaces the count instead of adding to it: a selected line inside trailing context starts the
  // full count anew.
  cx.pending = o.after > 0 ? static_cast<uint64_t>(o.after) : 0;
  cx.printed_any = true;
}

void KeepTail(ContextState& cx, uint64_t before, const unsigned char* buf, uint64_t base,
              size_t size) {
  if (before == 0) return;
  const bool last_here = cx.has_last && cx.last_end >= base;
  const unsigned char* lower = last_here ? buf + (cx.last_end - base) : buf;
  // The last printed line may end beyond this stretch; LOWER then stops at its end and no line is
  // kept.
  if (lower > buf + size) lower = buf + size;
  uint64_t k = 0;
  const unsigned char* p = LinesBack(lower, buf + size, before, &k);
  std::string kept;
  // The old tail still counts only if the walk reached BUF's start short of BEFORE and no printed
  // line ends in or at the start of BUF. With BEFORE 5, two lines here and one in the tail, the
  // older parts are trimmed to two.
  if (k < before && p == buf && !last_here) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(cx.tail.data());
    uint64_t more = 0;
    const unsigned char* from = LinesBack(t, t + cx.tail.size(), before - k, &more);
    kept.assign(reinterpret_cast<const char*>(from),
                reinterpret_cast<const char*>(t + cx.tail.size()));
    // The older lines go on leading, as many as are still wanted.
    TrimOlder(cx, from == t ? before - k - more : 0);
  } else {
    cx.older.clear();
  }
  kept.append(reinterpret_cast<const char*>(p), static_cast<size_t>(buf + size - p));
  cx.tail.swap(kept);
}

void KeepLongInTail(ContextState& cx, uint64_t before, const LongLine& line, uint64_t offset) {
  if (before == 0) return;
  if (!cx.tail.empty()) {
    TailPart part;
    // The tail ends where the long line begins. Its size and line count must be taken before the
    // swap empties it.
    part.offset = offset - cx.tail.size();
    part.lines = static_cast<uint64_t>(std::count(cx.tail.begin(), cx.tail.end(), '\n'));
    part.bytes.swap(cx.tail);
    cx.older.push_back(std::move(part));
  }
  TailPart part;
  part.offset = offset;
  part.lines = 1;
  part.is_long = true;
  part.line = line;
  cx.older.push_back(std::move(part));
  cx.tail.clear();
  // The tail is empty by now, so trimming the older parts alone bounds the total to BEFORE lines.
  TrimOlder(cx, before);
}

}  // namespace grep
}  // namespace brisalma
