// brisalma-grep --index: which stretches of a file its index says may hold
// selected lines, or why the file is searched without it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/grep/options.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {

// Whole lines of the file: BEGIN .. END, LINE lines before BEGIN.
struct Stretch {
  uint64_t begin = 0, end = 0, line = 0;
};

// Whether the options let an index answer at all: one named file, no -v,
// -L, -z, -r or --stats.  Decided once per run.
bool IndexServes(const Options& o);

enum class IndexAnswer {
  kStretches,  // the selected lines all lie in *STRETCHES
  kScan,       // the index cannot serve this search: scan, without a word
  kWarned,     // the index is stale or unreadable (a warning was printed): scan
};

// The stretches of the open file FD (NAME, status INFO) that hold every
// line PATTERNS may select under O, in file order, none longer than
// MAX_STRETCH bytes, each taking along the context lines its selected lines
// may print.  CHECK_ENCODING: printed lines are judged for encoding errors,
// whose effect on context the stretches do not follow.
IndexAnswer IndexStretches(const Options& o, const std::vector<LinePattern>& patterns, int fd,
                           const std::string& name, const struct stat& info, bool check_encoding,
                           uint64_t max_stretch, std::vector<Stretch>* stretches);

}  // namespace grep
}  // namespace brisalma
