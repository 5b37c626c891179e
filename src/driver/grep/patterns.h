// The run's patterns as the line scan takes them, and what the options ask
// of every scan of an input.
#pragma once

#include <string>
#include <vector>

#include "driver/grep/options.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

// The patterns of the command line, prepared once for the whole run (two or
// more exact ones share one automaton) and released with it.  They point
// into the options, which outlive them.
class RunPatterns {
 public:
  explicit RunPatterns(const Options& o);
  ~RunPatterns();
  RunPatterns(const RunPatterns&) = delete;
  RunPatterns& operator=(const RunPatterns&) = delete;

  const std::vector<LinePattern>& all() const { return patterns_; }

 private:
  std::vector<LinePattern> patterns_;
  std::vector<std::string> folded_;  // each pattern with A-Z lowered
};

// What the options ask of every scan of an input: the patterns, and whether
// lines, a count or only the first selected line is wanted (BINARY: an input
// that prints no line).  The caller adds the -m budget and where the lines
// go.
ScanRequest RequestFor(const Options& o, const std::vector<LinePattern>& patterns,
                       bool binary = false);

}  // namespace grep
}  // namespace brisalma
