// The command line of brisalma-grep: grep's conventions, Brisalma's regimes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings.h"

namespace brisalma {
namespace grep {

enum class Listing { kNone, kMatching, kNonMatching };  // -l, -L
enum class Names { kDefault, kAlways, kNever };         // -H, -h

struct Options {
  Regime regime = Regime::kExact;
  // A line is selected when any of them selects it.  Only -f can leave
  // none (an empty file): then no line is selected.
  std::vector<std::string> patterns;
  uint32_t distance = 0;
  bool ignore_case = false;
  bool invert = false;       // -v
  bool whole_words = false;  // -w
  bool whole_line = false;   // -x
  Names names = Names::kDefault;
  bool line_numbers = false;
  bool byte_offsets = false;
  bool count = false;
  Listing listing = Listing::kNone;
  bool quiet = false;
  bool no_messages = false;
  uint64_t max_count = UINT64_MAX;
  bool recursive = false;
  bool color = false;
  // Each line written as soon as it is found, also into a pipe
  // (--line-buffered); a terminal gets that without asking.
  bool line_buffered = false;
  bool stats = false;
  // -Z: a NUL, not ':' or an LF, after each file name printed.
  bool null_after_names = false;
  // --label: the name standard input goes by.
  std::string label = "(standard input)";
  // -j: the threads that search; 0, one per processor (or OMP_NUM_THREADS).
  int threads = 0;
  std::vector<std::string> files;  // empty: standard input (or "." with -r)
};

enum class Parse { kRun, kExitOk, kExitError };

// Fills OPTIONS from ARGV.  Prints --help or --version text on standard
// output (kExitOk), or the reason for refusing the command line on standard
// error (kExitError).
Parse ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace grep
}  // namespace brisalma
