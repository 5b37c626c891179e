// --json: brisalma-grep's lines as JSON Lines events, in the shape that
// tools reading ripgrep's --json already take: "begin" and "end" around
// each input that prints a line, "match" for a selected line, "context"
// for a line of context, and a "summary" of the run.  Text that is valid
// UTF-8 goes as {"text": ...}; any other bytes as {"bytes": BASE64}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

struct LineShape;

// Whether P[0 .. N) is valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(const unsigned char* p, size_t n);

// Appends the JSON of the bytes P[0 .. N): {"text":"..."} when they are
// valid UTF-8, else {"bytes":"BASE64"}.
void AppendJsonData(std::string& out, const unsigned char* p, size_t n);

// Appends the event of LINE, at input offset OFFSET: "match" for a
// selected line, "context" for one of context, with its hits (only those
// of a line that holds them: a selected one, or one of context under -v).
// Returns the hits of a selected line, for the input's count.
uint64_t AppendJsonLine(std::string& out, const LineShape& sh, const SelectedLine& line,
                        uint64_t offset, bool selected);

// What an input, or the whole run, adds up to in its "end" or "summary".
struct JsonStats {
  double seconds = 0;
  uint64_t searches = 0;
  uint64_t searches_with_match = 0;
  uint64_t bytes_searched = 0;
  uint64_t bytes_printed = 0;  // its events before "end"
  uint64_t matched_lines = 0;
  uint64_t matches = 0;
  void Add(const JsonStats& s);
};

// The events that open and close an input, PATH being its AppendJsonData.
std::string JsonBegin(const std::string& path);
std::string JsonEnd(const std::string& path, const JsonStats& stats);
// The run's last event: the inputs' sums and the run's SECONDS.
std::string JsonSummary(const JsonStats& total, double seconds);

}  // namespace grep
}  // namespace brisalma
