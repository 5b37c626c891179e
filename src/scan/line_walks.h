// The walks over the lines of a stretch that every scan of the tree takes:
// line by line, from hit to hit, or from a prefilter's hit to the next with
// the lines between passed over.  What a line means (a dump record, a
// selected line, a count) is the caller's: each walk hands the lines it
// meets to a function of the caller's and stops when it says so.
#pragma once

#include <cstddef>
#include <cstring>

#include "scan/line_feeds.h"

namespace brisalma {

// Calls ON_LINE(line, len, has_lf) for each line of BEGIN .. END in order,
// LEN the bytes before its LF; with TAIL the bytes after the last LF are a
// line too (HAS_LF false).  Stops, and returns false, when ON_LINE returns
// false.
template <typename OnLine>
inline bool EachLine(const unsigned char* begin, const unsigned char* end, bool tail,
                     OnLine&& on_line) {
  const unsigned char* p = begin;  // start of the current line
  auto at_lf = [&](const unsigned char* lf) {
    const unsigned char* const line = p;
    p = lf + 1;
    return on_line(line, static_cast<size_t>(lf - line), true);
  };
  if (!EachLineFeed(begin, end, at_lf)) return false;
  if (tail && p < end) return on_line(p, static_cast<size_t>(end - p), false);
  return true;
}

// The lines of BEGIN .. END (which starts a line) that hold a hit, and no
// other: FIND(p) gives the first hit at or after P, or nullptr when there is
// none or the walk is to stop; ON_LINE(line, lf) gets the first byte of the
// hit's line and its LF (nullptr when the line runs to END without one) and
// returns false to stop.
template <typename Find, typename OnLine>
inline void EachHitLine(const unsigned char* begin, const unsigned char* end, Find&& find,
                        OnLine&& on_line) {
  const unsigned char* p = begin;
  while (p < end) {
    const unsigned char* const hit = find(p);
    if (hit == nullptr) return;
    const void* before = memrchr(p, '\n', static_cast<size_t>(hit - p));
    const unsigned char* const line =
        before != nullptr ? static_cast<const unsigned char*>(before) + 1 : p;
    const unsigned char* const lf =
        static_cast<const unsigned char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
    if (!on_line(line, lf) || lf == nullptr) return;
    p = lf + 1;
  }
}

// Lines in a row whose prefilter hit left nothing to pass over before
// EachPrefilteredLine hands the next stretch to the walk line by line: there
// the prefilter's literal is in most lines and its search only costs time.
constexpr int kDenseRun = 8;
// The stretch the walk then takes, up to the next LF.
constexpr size_t kDenseStretch = 16 * 1024;

// EachHitLine for a prefilter: FIND gives the next hit of something every
// selected line holds, and the whole lines between go to PASS_OVER(from,
// to) (FROM a line's start, TO the start of the hit's line, or END after
// the last hit) to be counted.  After kDenseRun lines in a row with nothing
// between, WALK(from, to) takes the lines of about kDenseStretch bytes (TO
// after an LF, or END) one by one, and returns false to stop.
template <typename Find, typename PassOver, typename OnLine, typename Walk>
inline void EachPrefilteredLine(const unsigned char* begin, const unsigned char* end, Find&& find,
                                PassOver&& pass_over, OnLine&& on_line, Walk&& walk) {
  const unsigned char* p = begin;  // start of a line
  int dense = 0;
  while (p < end) {
    if (dense >= kDenseRun) {
      dense = 0;
      const size_t left = static_cast<size_t>(end - p);
      const void* lf = left > kDenseStretch
                           ? std::memchr(p + kDenseStretch, '\n', left - kDenseStretch)
                           : nullptr;
      const unsigned char* const to =
          lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : end;
      if (!walk(p, to)) return;
      p = to;
      continue;
    }
    const unsigned char* const hit = find(p);
    if (hit == nullptr) {
      pass_over(p, end);
      return;
    }
    const void* before = memrchr(p, '\n', static_cast<size_t>(hit - p));
    const unsigned char* const line =
        before != nullptr ? static_cast<const unsigned char*>(before) + 1 : p;
    dense = line == p ? dense + 1 : 0;
    pass_over(p, line);
    const unsigned char* const lf =
        static_cast<const unsigned char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
    if (!on_line(line, lf) || lf == nullptr) return;
    p = lf + 1;
  }
}

}  // namespace brisalma
