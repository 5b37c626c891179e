#include "driver/grep/options.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fail.h"
#include "driver/grep/help.h"
#include "scan/line_scan.h"

namespace brisalma {
namespace grep {
namespace {

constexpr const char* kName = kProgramName;

enum LongOnly {
  kColor = 256,
  kStats,
  kHelp,
  kVersion,
  kNoIgnoreCase,
  kLineBuffered,
  kDecompress,
  kLabel,
  kInclude,
  kExclude,
  kExcludeDir,
  kGroupSeparator,
  kNoGroupSeparator,
  kBinaryFiles,
  kExcludeFrom,
  kIndex,
  kJson,
  kProgress
};

const option kLongOptions[] = {
    {"regexp", required_argument, nullptr, 'e'},
    {"file", required_argument, nullptr, 'f'},
    {"wildcards", no_argument, nullptr, 'g'},
    {"distance", required_argument, nullptr, 'k'},
    {"ignore-case", no_argument, nullptr, 'i'},
    {"no-ignore-case", no_argument, nullptr, kNoIgnoreCase},
    {"invert-match", no_argument, nullptr, 'v'},
    {"word-regexp", no_argument, nullptr, 'w'},
    {"line-regexp", no_argument, nullptr, 'x'},
    {"fixed-strings", no_argument, nullptr, 'F'},
    {"with-filename", no_argument, nullptr, 'H'},
    {"no-filename", no_argument, nullptr, 'h'},
    {"line-number", no_argument, nullptr, 'n'},
    {"byte-offset", no_argument, nullptr, 'b'},
    {"count", no_argument, nullptr, 'c'},
    {"files-with-matches", no_argument, nullptr, 'l'},
    {"files-without-match", no_argument, nullptr, 'L'},
    {"quiet", no_argument, nullptr, 'q'},
    {"silent", no_argument, nullptr, 'q'},
    {"no-messages", no_argument, nullptr, 's'},
    {"max-count", required_argument, nullptr, 'm'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference-recursive", no_argument, nullptr, 'R'},
    {"text", no_argument, nullptr, 'a'},
    {"binary-files", required_argument, nullptr, kBinaryFiles},
    {"only-matching", no_argument, nullptr, 'o'},
    {"after-context", required_argument, nullptr, 'A'},
    {"before-context", required_argument, nullptr, 'B'},
    {"context", required_argument, nullptr, 'C'},
    {"group-separator", required_argument, nullptr, kGroupSeparator},
    {"no-group-separator", no_argument, nullptr, kNoGroupSeparator},
    {"null-data", no_argument, nullptr, 'z'},
    {"binary", no_argument, nullptr, 'U'},
    {"color", optional_argument, nullptr, kColor},
    {"colour", optional_argument, nullptr, kColor},
    {"stats", no_argument, nullptr, kStats},
    {"json", no_argument, nullptr, kJson},
    {"progress", no_argument, nullptr, kProgress},
    {"null", no_argument, nullptr, 'Z'},
    {"label", required_argument, nullptr, kLabel},
    {"include", required_argument, nullptr, kInclude},
    {"exclude", required_argument, nullptr, kExclude},
    {"exclude-from", required_argument, nullptr, kExcludeFrom},
    {"exclude-dir", required_argument, nullptr, kExcludeDir},
    {"directories", required_argument, nullptr, 'd'},
    {"devices", required_argument, nullptr, 'D'},
    {"initial-tab", no_argument, nullptr, 'T'},
    {"unix-byte-offsets", no_argument, nullptr, 'u'},
    {"extended-regexp", no_argument, nullptr, 'E'},
    {"basic-regexp", no_argument, nullptr, 'G'},
    {"perl-regexp", no_argument, nullptr, 'P'},
    {"threads", required_argument, nullptr, 'j'},
    {"index", optional_argument, nullptr, kIndex},
    {"line-buffered", no_argument, nullptr, kLineBuffered},
    {"decompress", no_argument, nullptr, kDecompress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Leading ':' makes a missing argument distinguishable from an unknown option.
// The digits are grep's -NUM, the same as -C NUM; -y is grep's old -i, -u
// its obsolete --unix-byte-offsets; -E, -G and -P are known only to be
// refused in words of their own.
constexpr char kShortOptions[] = ":e:f:gk:iyFvwxHhnbuclLqsm:rRd:D:aIUzoA:B:C:TZj:VEGP0123456789";

// FORMAT must hold exactly one %s, which WHAT fills; a caller with a fixed text passes "%s" as the
// format. The message comes without a line end, which the usage lines supply here. Returning
// kExitError lets the caller report and leave in one statement.
Parse UsageError(const char* format, const char* what) {
  Warn(format, what);
  Tell("\nUsage: %s [OPTION]... PATTERN [FILE]...\n", kName);
  Tell("Try '%s --help' for more information.\n", kName);
  return Parse::kExitError;
}

// Like UsageError, but without the usage lines: for a command line that was understood and asks
// for a value or a combination that is not accepted.
Parse Refuse(const char* format, const char* what) {
  Warn(format, what);
  Tell("\n");
  return Parse::kExitError;
}

// Digits only, at least one.
bool AllDigits(const char* text) {
  // Without this test the loop would accept the empty string, having found nothing wrong in it.
  if (*text == 0) return false;
  for (const char* p = text; *p != 0; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// A whole decimal number from 0 to MAX, nothing else.
bool ParseWhole(const char* text, uint64_t max, uint64_t* value) {
  // Turns away the empty string, whose first byte is the NUL, as well as a sign or leading blank,
  // which strtoull would accept.
  if (*text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so v never wraps: v * 10 + digit stays within MAX exactly when v
    // is at most (max - digit) / 10. With MAX 4096 and v 409, a digit 6 gives 4090 / 10 = 409 and
    // passes, while a 7 gives 4089 / 10 = 408 and fails. MAX must be at least 9, or the unsigned
    // subtraction could wrap; the callers pass 4096 or more.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// A context length: a whole number from 0 up (a larger one than any file
// holds counts as the largest), as grep takes it.
bool ContextLength(const char* text, int64_t* length) {
  uint64_t v = 0;
  if (ParseWhole(text, UINT64_MAX, &v)) {
    *length = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    return true;
  }
  if (!AllDigits(text)) return false;
  *length = INT64_MAX;
  return true;
}

// False for a word that is none of these, with *WANTED left as it was. The comparison respects
// case.
bool ColorWanted(const char* when, bool* wanted) {
  if (when == nullptr) when = "auto";  // as grep reads a bare --color
  if (!std::strcmp(when, "always") || !std::strcmp(when, "yes") || !std::strcmp(when, "force")) {
    *wanted = true;
  } else if (!std::strcmp(when, "never") || !std::strcmp(when, "no") ||
             !std::strcmp(when, "none")) {
    *wanted = false;
  } else if (!std::strcmp(when, "auto") || !std::strcmp(when, "tty") ||
             !std::strcmp(when, "if-tty")) {
    // A terminal alone is not enough for "auto": TERM must also be set and not be "dumb", so that
    // no escape sequences reach a terminal that would show them as text.
    const char* term = std::getenv("TERM");
    *wanted = isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0;
  } else {
    return false;
  }
  return true;
}

// A PATTERN argument holds one pattern per line, as in grep: "a\nb" is two
// patterns, "a\n" is "a" and the empty pattern.
void AddPatterns(const std::string& text, std::vector<std::string>& patterns) {
  size_t start = 0;
  // The pattern is stored before the test for the end, so even an empty TEXT adds one pattern, the
  // empty one.
  for (;;) {
    const size_t lf = text.find('\n', start);
    // A count of npos takes the rest of the string. For "a\n" the second turn starts at 2, the
    // size of the text, which substr still allows and answers with an empty string.
    patterns.push_back(text.substr(start, lf == std::string::npos ? lf : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

// The bytes of the file PATH (standard input for "-") into TEXT; false,
// with the reason told, when it cannot be read.
bool ReadWhole(const char* path, std::string& text) {
  const bool stdin_file = std::strcmp(path, "-") == 0;
  const int fd = stdin_file ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  char chunk[1 << 16];
  while (ok) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  const int err = errno;
  if (fd >= 0 && !stdin_file) close(fd);
  if (!ok) Warn("%s: %s\n", path, std::strerror(err));
  return ok;
}

// The patterns of the file PATH, one per line: a last line's LF ends it
// and starts no pattern, so an empty file has none.  False, with the
// reason told, when it cannot be read.
bool AddPatternsOfFile(const char* path, std::vector<std::string>& patterns) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  if (text.empty()) return true;
  if (text.back() == '\n') text.pop_back();
  AddPatterns(text, patterns);
  return true;
}

// --exclude-from: each line of the file PATH an --exclude glob, as grep
// reads them: white space ending a line is not part of its glob, and a line
// of nothing else is none.
bool AddExcludesOfFile(const char* path, Options& o) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t last = end;
    while (last > at && std::strchr(" \t\v\f\r", text[last - 1]) != nullptr) --last;
    if (last > at) o.file_globs.emplace_back(false, text.substr(at, last - at));
    at = end + 1;
  }
  return true;
}

// The action of -d: one of grep's words, or a part of one that begins it
// and no other, as grep's argument matching takes it; refused as grep
// refuses it otherwise.
Parse Directories(const char* arg, Options& o) {
  const char* const words[] = {"read", "recurse", "skip"};
  int found = -1;
  bool ambiguous = false;
  for (int k = 0; k < 3; ++k) {
    if (std::strcmp(arg, words[k]) == 0) {
      found = k;
      ambiguous = false;
      break;
    }
    if (std::strncmp(arg, words[k], std::strlen(arg)) != 0) continue;
    ambiguous = found >= 0;
    found = k;
  }
  if (found < 0 || ambiguous) {
    Warn("%s argument '%s' for '--directories'\n", ambiguous ? "ambiguous" : "invalid", arg);
    Tell("Valid arguments are:\n  - 'read'\n  - 'recurse'\n  - 'skip'\n");
    Tell("Usage: %s [OPTION]... PATTERN [FILE]...\n", kName);
    Tell("Try '%s --help' for more information.\n", kName);
    return Parse::kExitError;
  }
  o.recursive = found == 1;
  o.skip_directories = found == 2;
  return Parse::kRun;
}

}  // namespace

namespace {

// Whether GLOB matches NAME: its base name for what a walk met; for an
// operand, the whole name or any part of it that follows a '/'.
bool Matches(const std::string& glob, const std::string& name, bool operand) {
  // Without a slash the name is its own base name. The flags of 0 let * and ? match a slash too,
  // which matters for the operands below.
  if (!operand) {
    const size_t slash = name.rfind('/');
    return fnmatch(glob.c_str(), name.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0) ==
           0;
  }
  for (size_t at = 0;;) {
    // A part that would begin with a slash is not tried: in "a//b" position 2 is passed over and
    // "b" is tried at position 3.
    if (name[at] != '/' && fnmatch(glob.c_str(), name.c_str() + at, 0) == 0) return true;
    const size_t slash = name.find('/', at);
    if (slash == std::string::npos) return false;
    at = slash + 1;
  }
}

}  // namespace

bool WantsFile(const Options& o, const std::string& name, bool operand) {
  if (o.file_globs.empty()) return true;
  // Stays at -1 until a rule matches; each later match overwrites it, so the loop must run to its
  // end. With --include=*.c and then --exclude=a*, "a.c" matches both and is skipped, while "b.c"
  // is kept.
  int decided = -1;
  for (const auto& rule : o.file_globs)
    if (Matches(rule.second, name, operand)) decided = rule.first ? 1 : 0;
  // A name that no rule matches gets the opposite of the first rule: after a leading --include it
  // is left out, after a leading --exclude it is kept.
  return decided < 0 ? !o.file_globs.front().first : decided == 1;
}

// These globs can do nothing but exclude, so the first match settles it and their order has no
// effect.
bool WantsDirectory(const Options& o, const std::string& name, bool operand) {
  for (const std::string& glob : o.dir_globs)
    if (Matches(glob, name, operand)) return false;
  return true;
}

void ParseGrepColors(const char* text, Palette& palette) {
  if (text == nullptr) return;
  struct Cap {
    const char* name;
    std::string* value;
  };
  const Cap caps[] = {{"mt", &palette.selected_match},
                      {"ms", &palette.selected_match},
                      {"mc", &palette.context_match},
                      {"fn", &palette.file_name},
                      {"ln", &palette.line_number},
                      {"bn", &palette.byte_offset},
                      {"se", &palette.separator},
                      {"sl", &palette.selected_line},
                      {"cx", &palette.context_line},
                      {"rv", nullptr},
                      {"ne", nullptr}};
  std::string name;
  std::string value;
  bool has_value = false;
  for (const char* p = text;; ++p) {
    if (*p == ':' || *p == 0) {
      for (const Cap& cap : caps) {
        if (name != cap.name) continue;
        if (cap.value != nullptr && has_value) *cap.value = value;
        if (name == "mt") palette.context_match = palette.selected_match;
        if (name == "rv") palette.reverse = true;
        if (name == "ne") palette.no_erase = true;
        break;
      }
      if (*p == 0) return;
      name.clear();
      value.clear();
      has_value = false;
    } else if (*p == '=') {
      if (name.empty() || has_value) return;
      has_value = true;
    } else if (!has_value) {
      name += *p;
    } else if (*p == ';' || (*p >= '0' && *p <= '9')) {
      value += *p;  // nothing else reaches the terminal
    } else {
      return;
    }
  }
}

namespace {

// The palette of --color: GREP_COLORS over the defaults, and before it the
// older GREP_COLOR for the hits, as grep still takes it, with its warning
// while it has an effect.
void ReadColors(Palette& palette) {
  const char* legacy = std::getenv("GREP_COLOR");
  bool take = legacy != nullptr && *legacy != 0;
  for (const char* p = legacy; take && *p != 0; ++p) take = *p == ';' || (*p >= '0' && *p <= '9');
  // A value no GREP_COLORS can set marks the parts it leaves to GREP_COLOR.
  const std::string unset(1, '\1');
  if (take) palette.selected_match = palette.context_match = unset;
  ParseGrepColors(std::getenv("GREP_COLORS"), palette);
  if (!take) return;
  bool used = false;
  for (std::string* part : {&palette.selected_match, &palette.context_match}) {
    if (*part != unset) continue;
    *part = legacy;
    used = true;
  }
  if (used)
    Warn("warning: GREP_COLOR='%s' is deprecated; use GREP_COLORS='mt=%s'\n", legacy, legacy);
}

}  // namespace

Parse ParseCommandLine(int argc, char** argv, Options& o) {
  bool have_pattern = false;
  bool label_given = false;
  // -NUM: digits of one argument make one number; a later one replaces it.
  int64_t default_context = -1;
  std::string digits;
  int digits_element = -1;
  bool last_was_digit = false;
  bool wildcards = false;
  bool fuzzy = false;
  bool fixed = false;
  opterr = 0;
  // 0, not 1: glibc then also forgets a cluster of short options that an
  // earlier parse left half read, so the function may be called again.
  optind = 0;
  for (;;) {
    const int prev_optind = optind;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const char* arg = optarg;
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      if (!last_was_digit || digits_element != prev_optind) digits.clear();
      digits += static_cast<char>(c);
      digits_element = prev_optind;
      if (!ContextLength(digits.c_str(), &default_context))
        return Refuse("%s: invalid context length argument", digits.c_str());
    }
    last_was_digit = digit;
    if (digit) continue;
    switch (c) {
      case 'e':
        AddPatterns(arg, o.patterns);
        have_pattern = true;
        break;
      case 'f':
        if (!AddPatternsOfFile(arg, o.patterns)) return Parse::kExitError;
        have_pattern = true;
        break;
      case 'Z':
        o.null_after_names = true;
        break;
      case kLabel:
        o.label = arg;
        label_given = true;
        break;
      case kInclude:
      case kExclude:
        o.file_globs.emplace_back(c == kInclude, arg);
        break;
      case kExcludeDir:
        o.dir_globs.emplace_back(arg);
        break;
      case kExcludeFrom:
        if (!AddExcludesOfFile(arg, o)) return Parse::kExitError;
        break;
      case 'd':
        if (Directories(arg, o) != Parse::kRun) return Parse::kExitError;
        break;
      case 'D':
        if (!std::strcmp(arg, "read")) {
          o.devices = Devices::kRead;
        } else if (!std::strcmp(arg, "skip")) {
          o.devices = Devices::kSkip;
        } else {
          return Refuse("%s", "unknown devices method");
        }
        break;
      case 'T':
        o.initial_tab = true;
        break;
      case 'u':
        // Offsets are always those of the bytes as they are; grep still
        // takes it, with this warning at each.
        Warn("%s\n", "warning: --unix-byte-offsets (-u) is obsolete");
        break;
      case 'E':
      case 'G':
      case 'P': {
        const char* name = c == 'E'   ? "-E, --extended-regexp"
                           : c == 'G' ? "-G, --basic-regexp"
                                      : "-P, --perl-regexp";
        return Refuse(
            "%s: no regular expressions; PATTERN is fixed bytes (the default), "
            "-g wildcards or -k N distance",
            name);
      }
      case 'j': {
        uint64_t v = 0;
        if (!ParseWhole(arg, 4096, &v) || v == 0)
          return Refuse("invalid number of threads '%s': -j takes 1 to 4096", arg);
        o.threads = static_cast<int>(v);
        break;
      }
      case 'g':
        wildcards = true;
        break;
      case 'k': {
        uint64_t v = 0;
        if (!ParseWhole(arg, INT32_MAX, &v))
          return Refuse("invalid distance '%s': -k takes a whole number from 0 up", arg);
        o.distance = static_cast<uint32_t>(v);
        fuzzy = true;
        break;
      }
      case 'i':
      case 'y':
        o.ignore_case = true;
        break;
      case 'v':
        o.invert = true;
        break;
      case 'w':
        o.whole_words = true;
        break;
      case 'x':
        o.whole_line = true;
        break;
      case kNoIgnoreCase:
        o.ignore_case = false;
        break;
      case 'F':
        fixed = true;
        break;
      case 'a':
        o.binary_files = BinaryFiles::kText;
        break;
      case 'I':
        o.binary_files = BinaryFiles::kWithoutMatch;
        break;
      case kBinaryFiles:
        if (!std::strcmp(arg, "binary")) {
          o.binary_files = BinaryFiles::kBinary;
        } else if (!std::strcmp(arg, "text")) {
          o.binary_files = BinaryFiles::kText;
        } else if (!std::strcmp(arg, "without-match")) {
          o.binary_files = BinaryFiles::kWithoutMatch;
        } else {
          return Refuse("%s", "unknown binary-files type");
        }
        break;
      case 'U':
        break;
      case 'z':
        o.null_data = true;
        break;
      case 'o':
        o.only_matching = true;
        break;
      case 'A':
      case 'B':
      case 'C': {
        int64_t length = 0;
        if (!ContextLength(arg, &length)) return Refuse("%s: invalid context length argument", arg);
        if (c == 'A') o.after = length;
        if (c == 'B') o.before = length;
        if (c == 'C') default_context = length;
        break;
      }
      case kGroupSeparator:
        o.group_separator = arg;
        o.group_separators = true;
        break;
      case kNoGroupSeparator:
        o.group_separators = false;
        break;
      case 'H':
        o.names = Names::kAlways;
        break;
      case 'h':
        o.names = Names::kNever;
        break;
      case 'n':
        o.line_numbers = true;
        break;
      case 'b':
        o.byte_offsets = true;
        break;
      case 'c':
        o.count = true;
        break;
      case 'l':
        o.listing = Listing::kMatching;
        break;
      case 'L':
        o.listing = Listing::kNonMatching;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 's':
        o.no_messages = true;
        break;
      case 'm': {
        uint64_t v = 0;
        if (arg[0] == '-' && ParseWhole(arg + 1, UINT64_MAX, &v)) {
          o.max_count = UINT64_MAX;  // a negative count is no limit, as in grep
        } else if (ParseWhole(arg, UINT64_MAX, &v)) {
          o.max_count = v;
        } else if (AllDigits(arg)) {
          o.max_count = UINT64_MAX;  // past any count a file can hold: no limit, as in grep
        } else {
          return Refuse("invalid max count '%s'", arg);
        }
        break;
      }
      case 'r':
        o.recursive = true;
        o.skip_directories = false;
        break;
      case 'R':
        o.recursive = true;
        o.skip_directories = false;
        o.follow_links = true;
        break;
      case kColor:
        if (!ColorWanted(arg, &o.color))
          return UsageError("invalid argument '%s' for '--color'", arg);
        break;
      case kStats:
        o.stats = true;
        break;
      case kIndex:
        o.use_index = true;
        o.index_path = arg != nullptr ? arg : "";
        break;
      case kJson:
        o.json = true;
        break;
      case kProgress:
        o.progress = true;
        break;
      case kLineBuffered:
        o.line_buffered = true;
        break;
      case kDecompress:
        o.decompress = true;
        break;
      case kHelp:
        PrintHelp();
        return Parse::kExitOk;
      case 'V':
      case kVersion:
        PrintVersion();
        return Parse::kExitOk;
      case ':': {
        const char* opt = argv[optind - 1];
        if (std::strncmp(opt, "--", 2) == 0)
          return UsageError("option '%s' requires an argument", opt);
        const char letter[2] = {static_cast<char>(optopt), 0};
        return UsageError("option requires an argument -- '%s'", letter);
      }
      default: {
        if (optopt != 0) {
          const char letter[2] = {static_cast<char>(optopt), 0};
          return UsageError("invalid option -- '%s'", letter);
        }
        const char* opt = argv[optind - 1 >= prev_optind ? optind - 1 : prev_optind];
        return UsageError("unrecognized option '%s'", opt);
      }
    }
  }
  if (o.after < 0) o.after = default_context;
  if (o.before < 0) o.before = default_context;
  if (o.json) {
    // Events of lines only, as ripgrep's --json: the counts and lists of
    // names have no event of their own.
    if (o.count) return Refuse("%s", "--json and -c cannot be combined");
    if (o.listing == Listing::kMatching) return Refuse("%s", "--json and -l cannot be combined");
    if (o.listing == Listing::kNonMatching) return Refuse("%s", "--json and -L cannot be combined");
    // Each event carries the line whole, its number and offset, its hits
    // and its input's name: no prefix, colour or -o has a place in it.
    o.line_numbers = true;
    o.byte_offsets = false;
    o.only_matching = false;
    o.color = false;
    o.initial_tab = false;
    o.null_after_names = false;
    if (!label_given) o.label = "<stdin>";
  }
  if (o.color) ReadColors(o.palette);
  if (wildcards && fuzzy) return Refuse("%s", "-g and -k cannot be combined");
  // Each names its regime, as grep's -F and -E name their matchers: two
  // of them are a conflict, not a choice.
  if (fixed && wildcards) return Refuse("%s", "-F and -g cannot be combined");
  if (fixed && fuzzy) return Refuse("%s", "-F and -k cannot be combined");
  o.regime = wildcards ? Regime::kWildcards : fuzzy ? Regime::kFuzzy : Regime::kExact;
  int next = optind;
  if (!have_pattern) {
    if (next >= argc) return UsageError("%s", "no PATTERN given");
    AddPatterns(argv[next++], o.patterns);
  }
  for (; next < argc; ++next) o.files.emplace_back(argv[next]);
  for (const std::string& p : o.patterns) {
    if (o.regime != Regime::kExact && p.size() > kRegimePatternMax) {
      return Refuse(o.regime == Regime::kWildcards ? "PATTERN too long for -g (at most %s bytes)"
                                                   : "PATTERN too long for -k (at most %s bytes)",
                    std::to_string(kRegimePatternMax).c_str());
    }
  }
  return Parse::kRun;
}

}  // namespace grep
}  // namespace brisalma
