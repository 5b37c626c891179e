// The command line of brisalma-grep: grep's conventions, Brisalma's regimes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"

namespace brisalma {
namespace grep {

enum class Listing { kNone, kMatching, kNonMatching };  // -l, -L
enum class Names { kDefault, kAlways, kNever };         // -H, -h
// --binary-files: what becomes of a file with a NUL byte (-a, -I).
enum class BinaryFiles { kBinary, kText, kWithoutMatch };
// -D: devices, FIFOs and sockets.  By default those named on the command
// line are read and those met in a walk left out; an explicit -D read reads
// both, as grep does.
enum class Devices { kReadOperands, kRead, kSkip };

// The escapes of each part of a line under --color, from GREP_COLORS as
// grep reads it: an SGR parameter string per part, empty for none.
struct Palette {
  std::string selected_match = "01;31";  // ms (mt sets both)
  std::string context_match = "01;31";   // mc
  std::string selected_line;             // sl
  std::string context_line;              // cx
  std::string file_name = "35";          // fn
  std::string line_number = "32";        // ln
  std::string byte_offset = "32";        // bn
  std::string separator = "36";          // se
  bool reverse = false;                  // rv: -v swaps sl and cx
  bool no_erase = false;                 // ne: no erase-to-end-of-line after each escape
};

// Reads the GREP_COLORS value TEXT into PALETTE, as grep does: caps
// separated by ':', values of digits and ';' only; an unknown cap is passed
// over, and the first malformed one ends the reading (those before stay).
void ParseGrepColors(const char* text, Palette& palette);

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
  bool recursive = false;         // -r, -R, -d recurse
  bool follow_links = false;      // -R: symbolic links met in the walk are followed
  bool skip_directories = false;  // -d skip: a directory operand is passed over
  Devices devices = Devices::kReadOperands;
  bool color = false;
  Palette palette;  // with color
  // -o: each hit on a line of its own instead of the line.
  bool only_matching = false;
  // -A, -B (-C and -NUM set both that are not given); -1 when not asked.
  // Any of them at 0 or more also turns on the group separators.
  int64_t after = -1;
  int64_t before = -1;
  std::string group_separator = "--";
  bool group_separators = true;  // --no-group-separator: false
  BinaryFiles binary_files = BinaryFiles::kBinary;
  // -z: lines (records) end with NUL, not LF, in the input and the output.
  bool null_data = false;
  // Each line written as soon as it is found, also into a pipe
  // (--line-buffered); a terminal gets that without asking.
  bool line_buffered = false;
  // --decompress: an input in a compressed format (known by its first
  // bytes) is searched as the bytes it decodes to.
  bool decompress = false;
  bool stats = false;
  // --index[=PATH]: answer from the file's index (PATH empty: FILE.bidx).
  bool use_index = false;
  std::string index_path;
  // --json: JSON Lines events for each line, input and the run (json.h).
  bool json = false;
  // --progress: a progress line on standard error, when it is a terminal.
  bool progress = false;
  // -Z: a NUL, not ':' or an LF, after each file name printed.
  bool null_after_names = false;
  // -T: a tab between a line's prefixes and the line, the numbers padded
  // to one width per input.
  bool initial_tab = false;
  // --label: the name standard input goes by.
  std::string label = "(standard input)";
  // -j: the threads that search; 0, one per processor (or OMP_NUM_THREADS).
  int threads = 0;
  // --include (true) and --exclude (false, also each glob of
  // --exclude-from) in the order given, and --exclude-dir: which files and
  // directories are searched (WantsFile).
  std::vector<std::pair<bool, std::string>> file_globs;
  std::vector<std::string> dir_globs;
  std::vector<std::string> files;  // empty: standard input (or "." with -r)
};

enum class Parse { kRun, kExitOk, kExitError };

// Whether the file NAME is searched under --include and --exclude, as grep
// decides: the last glob that matches decides, and a name no glob matches is
// searched unless the first of them is an --include.  A file met in a walk
// is judged by its base name; an operand (OPERAND) by each of its name's
// suffixes that follows a '/', and the whole name.
bool WantsFile(const Options& o, const std::string& name, bool operand);
// The same for a directory under --exclude-dir.
bool WantsDirectory(const Options& o, const std::string& name, bool operand);

// Fills OPTIONS from ARGV.  Prints --help or --version text on standard
// output (kExitOk), or the reason for refusing the command line on standard
// error (kExitError).
Parse ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace grep
}  // namespace brisalma
