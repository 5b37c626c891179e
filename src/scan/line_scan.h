// The line scan: which lines of a stretch of
// text are selected by one pattern in one regime, with line numbers when
// asked, early stops, and counts of the lines a regime could not examine.
//
// Unlike the dump scanner it handles lines of any length in the exact
// regime, lines past a regime's limit are skipped and counted (never a stop
// of the run), and a last line without LF is a line like any other.  The
// matchers are the engine's own; what becomes of a selected line is the
// caller's business (a callback).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/settings.h"
#include "common/sizes.h"
#include "match/pattern_set.h"
#include "scan/matchers.h"

namespace brisalma {

// The pattern of a search, prepared once, read-only while scanning.
struct LinePattern {
  Regime regime = Regime::kExact;
  const unsigned char* bytes = nullptr;  // as given
  size_t len = 0;
  const unsigned char* folded = nullptr;  // A-Z lowered, same length
  bool ignore_case = false;               // exact and fuzzy; wildcards always ignore case
  uint32_t distance = 0;                  // fuzzy only
  // Prepared by LinePatternPrepare, shared by the copies of the pattern.
  std::shared_ptr<const Matchers> matchers;
  // Two or more exact patterns (LinePatternsPrepare) are searched together:
  // each of them holds the one automaton of them all, and only a few
  // patterns have matchers of their own.
  std::shared_ptr<const PatternSet> set;
};

// The longest needle the prepared searches take.
constexpr size_t kExactHeadMax = kPatternMax;

// Prepares the regime's searches or matcher for PATTERN (PrepareMatchers),
// kept until LinePatternRelease or the last copy goes: call once per run,
// after the other fields are set and before the first scan.  Afterwards the
// pattern is only read, by any number of scanning threads.
void LinePatternPrepare(LinePattern& pattern);
void LinePatternRelease(LinePattern& pattern);

// Prepares the COUNT patterns of one search (of one regime, the other
// fields set), once per run: one pattern, or those of the per-line
// regimes, each by LinePatternPrepare; two or more exact patterns as one
// PatternSet that each of them holds (up to kFewPatterns of them also
// their own matchers: the vector search of each in turn finds the lines
// with hits faster than the automaton's walk byte by byte, on the 256 MB
// text 0.04 s against 0.43 for 2 rare words, 0.22 against 0.39 for 12
// common ones, on one thread).  A scan, FindFirstOf and FindFirstWordOf then take the whole
// array.
constexpr uint32_t kFewPatterns = 12;
void LinePatternsPrepare(LinePattern* patterns, uint32_t count);
void LinePatternsRelease(LinePattern* patterns, uint32_t count);

// The longest line each regime examines, before and after the removal of
// the CR of a CR LF ending; longer lines are skipped and counted.
constexpr size_t kWildcardsLineLimit = kTwoArgLineCopyLimit;  // 21170 with CR
constexpr size_t kFuzzyLineMax = kMatrixDim - 1;              // 126 after CR
// Longest pattern of the wildcards and fuzzy regimes.
constexpr size_t kRegimePatternMax = kPatternMax;

enum class Want {
  kLines,  // every selected line goes to the callback
  kCount,  // selected lines are only counted
  kAny,    // the first selected line is enough
};

// A selected line: BEGIN .. BEGIN+LEN, without its LF (a CR before it is
// kept); HAS_LF is false only for a last line without one.  NUMBER is the
// line's 1-based number when numbering was asked for, else 0.
struct SelectedLine {
  const unsigned char* begin;
  size_t len;
  bool has_lf;
  uint64_t number;
};

using LineCallback = void (*)(void* context, const SelectedLine& line);

struct ScanRequest {
  // PATTERN_COUNT patterns of one regime (at least one); a line is selected
  // when any of them selects it.
  const LinePattern* pattern = nullptr;
  uint32_t pattern_count = 1;
  Want want = Want::kLines;
  // Which lines the patterns select (the exact regime; the other two
  // regimes judge whole lines already): those where a hit stands as a word,
  // bounded by bytes that are not letters, digits or '_' (or the line's
  // ends); those that are one of the patterns whole.
  bool whole_words = false;
  bool whole_line = false;
  // The lines selected are those the patterns do not select.
  bool invert = false;
  bool number_lines = false;
  // With numbering: count the LFs after the last selected line as well, so
  // that ScanTally::lines gives where the next stretch's numbers start.  A
  // caller that knows the count already (its reader counted the LFs) spares
  // the scan that pass.
  bool count_every_line = true;
  // Stop after this many selected lines (the caller's remaining -m budget).
  uint64_t max_selected = UINT64_MAX;
  // Want::kAny across threads: set by the scanner that finds a line; every
  // scanner stops early once it is set.  May be null.
  std::atomic<bool>* found = nullptr;
  LineCallback callback = nullptr;
  void* context = nullptr;
};

struct ScanTally {
  uint64_t selected = 0;
  uint64_t examined = 0;  // lines handed to a matcher (per-line regimes only)
  uint64_t skipped = 0;   // lines past the regime's limit
  uint64_t lines = 0;  // LF bytes met; counted fully only in the per-line regimes or with numbering
  const unsigned char* stopped_at =
      nullptr;  // set when max_selected ended the scan: after the last line taken
};

// Scans BEGIN .. END.  Every line in it ends with an LF, except possibly the
// last, which ends at END.  LINE_BASE is the number of lines before BEGIN
// (used only when numbering).  Returns what was found; the callback has been
// called for each selected line, in order, when the request wants lines.
// Keeps nothing between calls: any number of threads scan at once.
ScanTally ScanLines(const ScanRequest& request, const unsigned char* begin,
                    const unsigned char* end, uint64_t line_base);

// Leftmost occurrence of the pattern in BEGIN .. END, as the exact regime
// finds it (with or without case); nullptr when none.  Empty patterns are the
// caller's case.  FindExact and FindWordHit search for one pattern that has
// matchers of its own (not one of a set: see FindFirstOf).
const unsigned char* FindExact(const LinePattern& pattern, const unsigned char* begin,
                               const unsigned char* end);

// Leftmost occurrence of any of COUNT exact patterns in BEGIN .. END, the
// longest of those that start there; its length goes to *LEN.  Empty
// patterns are passed over.  nullptr when none occurs.  PATTERNS is the
// whole array LinePatternsPrepare prepared (or one pattern).
const unsigned char* FindFirstOf(const LinePattern* patterns, uint32_t count,
                                 const unsigned char* begin, const unsigned char* end, size_t* len);

// The first hit of PATTERN at or after FROM in B .. E that stands as a word
// (-w): no letter, digit or '_' right before or after it (an empty pattern
// stands at every byte).  A neighbour outside B .. E is the line's start or
// end where B_STARTS or E_ENDS says so; else it is unknown, and such a hit is
// left to the window of the line that holds both its neighbours.  nullptr
// when there is none.
const unsigned char* FindWordHit(const LinePattern& pattern, const unsigned char* from,
                                 const unsigned char* b, const unsigned char* e, bool b_starts,
                                 bool e_ends);

// FindFirstOf for hits that stand as words in the line LINE .. END (BEGIN
// lies in it); empty patterns are passed over.  Several patterns are
// searched as grep searches them after a hit (for its colours and -o):
// BEGIN counts as the line's start, the bytes before it are not looked at.
const unsigned char* FindFirstWordOf(const LinePattern* patterns, uint32_t count,
                                     const unsigned char* line, const unsigned char* begin,
                                     const unsigned char* end, size_t* len);

// Whether any of COUNT exact patterns has a hit in B .. E that stands as a
// word, its neighbours outside B .. E known as FindWordHit knows them (an
// empty pattern stands at every byte).
bool AnyWordHit(const LinePattern* patterns, uint32_t count, const unsigned char* b,
                const unsigned char* e, bool b_starts, bool e_ends);

}  // namespace brisalma
