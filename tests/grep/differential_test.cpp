// brisalma-grep against GNU grep, run side by side on the same inputs under
// LC_ALL=C: what one prints the other must print, byte for byte, with the
// same exit status.  Exact searches compare with grep -F; wildcards
// with grep -x -i -E and the pattern translated; fuzzy searches with a plain
// Levenshtein model.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "grep/inputs.h"
#include "grep/run_util.h"
#include "reference/models.h"

namespace grep_test {
namespace {

using Args = std::vector<std::string>;
using namespace std::string_literals;

// Ten thousand patterns, one per line: cut out of text.txt (so most of them
// occur, and those cut across an LF are two patterns), whole lines of it
// (for -x), words of the samples' word list, the test words in either case,
// random letters (which mostly occur nowhere), and stretches of 127 to 200
// bytes, past the single needle's 126 (a quarter of them of wide.txt's long
// line, where they occur).
std::string TenThousandPatterns() {
  const std::string text = TextOf(1, 200000, true);
  const std::string words = ReadFile(BRISALMA_SAMPLES_DIR "/words.txt");
  Rng rng(8);
  std::string pats;
  auto cut = [&](const std::string& from, size_t len) {
    return from.substr(rng.Below(static_cast<uint32_t>(from.size() - len)), len);
  };
  auto line_of = [&](const std::string& from) {
    const size_t at = from.find('\n', rng.Below(static_cast<uint32_t>(from.size() / 2)));
    const size_t end = from.find('\n', at + 1);
    return from.substr(at + 1, end - at - 1);
  };
  for (int k = 0; k < 10000; ++k) {
    switch (rng.Below(6)) {
      case 0:
        pats += cut(text, 1 + rng.Below(12));
        break;
      case 1:
        pats += line_of(text);
        break;
      case 2:
        pats += line_of(words);
        break;
      case 3:
        for (uint32_t n = 3 + rng.Below(6); n > 0; --n)
          pats += static_cast<char>((rng.Below(2) ? 'a' : 'A') + rng.Below(26));
        break;
      case 4: {
        std::string w = kWords[rng.Below(sizeof kWords / sizeof kWords[0])];
        if (rng.Below(2) != 0)
          for (char& c : w)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 32);
        pats += w;
        break;
      }
      default: {
        // Cut across LFs, a stretch would be several short patterns.
        std::string s = cut(text, 127 + rng.Below(74));
        std::replace(s.begin(), s.end(), '\n', ' ');
        pats += rng.Below(4) == 0 ? "metal" + std::string(s.size() - 5, 'w') : s;
        break;
      }
    }
    pats += '\n';
  }
  return pats;
}

// Lines of up to 300,000 letters a-h: patterns far longer than an argument
// of the command line may be (128 KiB) come from files.
std::string LongLines() {
  Rng rng(12);
  std::string line;
  for (int k = 0; k < 300000; ++k) line += static_cast<char>('a' + rng.Below(8));
  return "x\n" + line + "\nzzz\n" + line.substr(0, 299000) + "\n" + line.substr(1000) + "\n";
}

// Encoding errors of UTF-8 as the C library finds them (and grep with it),
// and sequences it takes for whole characters, some of which are not
// Unicode's (past U+10FFFF, the old forms of five and six bytes).
const char* const kUtf8Errors[] = {
    "\x82",              // a continuation byte without its lead
    "\xc0\xaf",          // an overlong '/'
    "\xe0\x80\xaf",      // the same in three bytes
    "\xf0\x8f\xbf\xbf",  // an overlong U+FFFF
    "\xed\xa0\x80",      // a surrogate
    "\xc3(",             // a lead byte followed by no continuation
    "\xfe",              // never in UTF-8
    "\xff",
    "\xe2\x82",  // cut short: the line ends first
};
const char* const kUtf8Characters[] = {"caf\xc3\xa9",          "\xe2\x82\xac",
                                       "\xf0\x9f\x98\x80",     "\xf4\x90\x80\x80",
                                       "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80"};

// Text (whose words hold Latin-1 bytes, themselves errors in UTF-8) and,
// every PERIOD lines on average, a line "metal X band" where X is one of
// the errors or whole characters above; the last line ends inside a
// character, without its LF.
std::string Utf8Text(uint64_t seed, size_t lines, uint32_t period) {
  Rng rng(seed);
  std::string s;
  for (size_t k = 0; k < lines; ++k) {
    if (rng.Below(period) != 0) {
      s += Text(rng, 1, true);
      continue;
    }
    const bool error = rng.Below(2) == 0;
    const size_t count = error ? sizeof kUtf8Errors / sizeof kUtf8Errors[0]
                               : sizeof kUtf8Characters / sizeof kUtf8Characters[0];
    const char* x =
        (error ? kUtf8Errors : kUtf8Characters)[rng.Below(static_cast<uint32_t>(count))];
    s +=
        std::string(rng.Below(3) == 0 ? "" : "metal ") + x + (rng.Below(4) == 0 ? "\n" : " band\n");
  }
  for (const char* e : kUtf8Errors)
    if (s.find(e) == std::string::npos) throw std::runtime_error("an encoding error is missing");
  return s + "last metal line \xe2\x82";
}

// Lines over a block long (each of them checked so), selected or not,
// around short ones: hits in the long ones at both ends, across the end of
// the buffer that searches them first, one in another case, and the last
// line long and without LF.  (Where the windows that print them cut a hit
// is LongLines.HitsFoundInWindowsAreThoseOfTheWholeLine's business.)
std::string LinesOverABlock() {
  const size_t mib = size_t{1} << 20;
  std::string hits(kBlock + mib + 100, 'z');
  for (const size_t at : {size_t{0}, mib - 2, kBlock - 3, kBlock + 40, hits.size() - 5})
    hits.replace(at, 5, "metal");
  hits.replace(kBlock + 20, 7, " metal ");
  const std::string longs[] = {hits, std::string(kBlock + 5000, 'q'), std::string(kBlock + 3, 'r'),
                               std::string(kBlock + 10, 'y') + "METAL",
                               std::string(kBlock + 7, 'm') + " metal"};
  for (const std::string& line : longs) {
    EXPECT_GT(line.size(), kBlock);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  return "foo metal\n" + longs[0] + "\nbar\nbaz\n" + longs[1] + "\n" + longs[2] +
         "\nafter metal\nx\n" + longs[3] + "\n" + longs[4];
}

// Inputs shared by the cases of this file, each generated when a case first
// names it (every case runs in a process of its own under CTest).
constexpr uint64_t kGrepRead = 96 * 1024;  // GNU grep reads a file in blocks of this size

// TEXT with its byte AT made a NUL.
std::string NulAt(std::string text, size_t at) {
  text[at] = '\0';
  return text;
}

// COUNT records of a few words, ended by NUL, some with an LF inside.
std::string Records(uint64_t seed, size_t count) {
  Rng rng(seed);
  std::string s;
  for (size_t k = 0; k < count; ++k) {
    std::string r = Text(rng, 1 + rng.Below(3), false);
    if (rng.Below(4) != 0) r.pop_back();  // most end without their LF
    s += r + '\0';
  }
  s += "last metal record";
  return s;
}

// Lines "line N" (no pattern of the rows below occurs in them) from TEXT's
// end up to a line of PATTERN ending with its LF at offset LF.
void AppendLineEndingAt(std::string& text, size_t lf, const std::string& line) {
  for (int n = 0; text.size() + 40 + line.size() < lf; ++n)
    text += "line " + std::to_string(n) + "\n";
  text += line + std::string(lf - text.size() - line.size(), ' ') + "\n";
}

// A selected line first, lines of no hit to SIZE bytes, a NUL at NUL: only
// the text before the NUL's block of reads holds a hit.
std::string HitThenNul(size_t size, size_t nul) {
  std::string text = "heavy metal first\n";
  AppendLineEndingAt(text, size - 1, "line");
  text[nul] = '\0';
  return text;
}

// A selected line whose LF is the last byte before the block of grep's
// reads that holds the first NUL (the block at BLOCK), an empty line on the
// block's first byte, the NUL a little after it, and lines to SIZE bytes.
std::string LineFeedBeforeNulBlock(uint64_t block, size_t size) {
  std::string text;
  AppendLineEndingAt(text, static_cast<size_t>(block) - 1, "metal at the border");
  text += "\nline\n";
  text[text.size() - 2] = '\0';  // "lin\0"
  AppendLineEndingAt(text, size - 1, "line");
  return text;
}

// What each input is made to hold, checked where it is made: an input that
// silently lost what its rows are about (a NUL cut off where a C string was
// added to a std::string) leaves them testing something else, and passing.
// Every input of the table is here.
size_t LongestLine(const std::string& d) {
  size_t longest = 0;
  for (size_t at = 0; at <= d.size();) {
    size_t lf = d.find('\n', at);
    if (lf == std::string::npos) lf = d.size();
    longest = std::max(longest, lf - at);
    at = lf + 1;
  }
  return longest;
}
bool HasHighByte(const std::string& d) {
  return std::any_of(d.begin(), d.end(), [](char c) { return (c & 0x80) != 0; });
}
bool EndsWithoutLf(const std::string& d) { return !d.empty() && d.back() != '\n'; }
// The first NUL lies in grep's block of reads BLOCK (from 0), AFTER bytes in.
bool FirstNulIn(const std::string& d, uint64_t block, uint64_t after) {
  const size_t nul = d.find('\0');
  return nul != std::string::npos && nul == block * kGrepRead + after;
}
// D holds every encoding error of the table and ends inside a character.
bool HoldsEveryEncodingError(const std::string& d) {
  for (const char* e : kUtf8Errors)
    if (d.find(e) == std::string::npos) return false;
  return d.size() >= 2 && d.compare(d.size() - 2, 2, "\xe2\x82") == 0;
}
bool IsA(const std::string& path, mode_t type) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}
// The one "metal" of D lies in its first line.
bool OneHitInFirstLine(const std::string& d) {
  const size_t at = d.find("metal");
  return at < d.find('\n') && d.find("metal", at + 1) == std::string::npos;
}
// Its first NUL lies past grep's first block of reads.
bool NulPastFirstBlock(const std::string& d) {
  const size_t nul = d.find('\0');
  return nul != std::string::npos && nul >= kGrepRead;
}
// The LF that ends "metal at the border" is the byte before grep's block
// of reads at BLOCK, the block's first byte an empty line, and the file's
// first NUL 4 bytes after it.
bool LineFeedBeforeNul(const std::string& d, uint64_t block) {
  const size_t at = d.find("metal at the border");
  return at != std::string::npos && at < block && d.find('\n', at) == block - 1 &&
         d[block] == '\n' && FirstNulIn(d, block / kGrepRead, 4);
}
// NUL-ended records, an LF inside one, the last without its NUL.
bool RecordsOfNul(const std::string& d) {
  const size_t nul = d.find('\0');
  return nul != std::string::npos && d.find('\n') < d.rfind('\0') && d.back() != '\0';
}

struct Point {
  const char* name;
  const char* holds;
  // DATA: the file's bytes; DIR: the inputs' folder (for a directory).
  bool (*check)(const std::string& data, const std::string& dir);
};

const Point kPoints[] = {
    {"text.txt", "CR LF ends, empty lines, high bytes, no NUL, a last line without LF",
     [](const std::string& d, const std::string&) {
       return d.find("\r\n") != std::string::npos && d.find("\n\n") != std::string::npos &&
              HasHighByte(d) && d.find('\0') == std::string::npos && EndsWithoutLf(d);
     }},
    {"plain.txt", "no CR, no NUL, a last line without LF",
     [](const std::string& d, const std::string&) {
       return d.find_first_of("\r"s + '\0') == std::string::npos && EndsWithoutLf(d);
     }},
    {"words.txt", "a word a line, metal among them, an LF at its end",
     [](const std::string& d, const std::string&) {
       return std::count(d.begin(), d.end(), '\n') > 200 &&
              d.find("\nmetal\n") != std::string::npos && d.back() == '\n';
     }},
    {"pats.txt", "patterns one a line, none empty",
     [](const std::string& d, const std::string&) {
       return !d.empty() && d[0] != '\n' && d.find("\n\n") == std::string::npos;
     }},
    {"nopats.txt", "no byte", [](const std::string& d, const std::string&) { return d.empty(); }},
    {"pats10k.txt", "ten thousand patterns or more, some past 126 bytes",
     [](const std::string& d, const std::string&) {
       return std::count(d.begin(), d.end(), '\n') >= 10000 && LongestLine(d) > 126;
     }},
    {"long.txt", "a line past 128 KiB",
     [](const std::string& d, const std::string&) { return LongestLine(d) > 128 * 1024; }},
    {"longpats.txt", "a pattern past 128 KiB",
     [](const std::string& d, const std::string&) { return LongestLine(d) > 128 * 1024; }},
    {"oddpats.txt", "a pattern twice, a NUL, a high byte, a pattern past 126 bytes",
     [](const std::string& d, const std::string&) {
       return d.find("metal\nmetal\n") == 0 && d.find("x\0y\n"s) != std::string::npos &&
              HasHighByte(d) && LongestLine(d) > 126;
     }},
    {"nul.txt", "NULs, and a line \"x NUL y\"",
     [](const std::string& d, const std::string&) {
       return std::count(d.begin(), d.end(), '\0') > 10 && d.find("\nx\0y\n"s) != std::string::npos;
     }},
    {"big.txt", "more than three blocks, no NUL",
     [](const std::string& d, const std::string&) {
       return d.size() > 3 * kBlock && d.find('\0') == std::string::npos;
     }},
    {"wide.txt", "a line longer than a block, metal at both its ends",
     [](const std::string& d, const std::string&) {
       const size_t at = d.find("\nmetal" + std::string(100, 'w'));
       const size_t lf = at == std::string::npos ? at : d.find('\n', at + 1);
       return lf != std::string::npos && lf - at > kBlock && d.compare(lf - 5, 5, "metal") == 0;
     }},
    {"utf8.txt", "every encoding error of the table, and a last line cut inside a character",
     [](const std::string& d, const std::string&) { return HoldsEveryEncodingError(d); }},
    {"utf8-big.txt", "more than a block, every encoding error, a last line cut inside a character",
     [](const std::string& d, const std::string&) {
       return d.size() > kBlock && HoldsEveryEncodingError(d);
     }},
    {"excludes.txt", "globs with white space after them, lines of none, a CR LF, no last LF",
     [](const std::string& d, const std::string&) {
       return d.find("*  \n") != std::string::npos && d.find("\n\n") != std::string::npos &&
              d.find("\r\n") != std::string::npos && EndsWithoutLf(d);
     }},
    {"devtree", "a file, and a symbolic link to a device",
     [](const std::string&, const std::string& dir) {
       return IsA(dir + "/devtree/a.txt", S_IFREG) && IsA(dir + "/devtree/null", S_IFLNK);
     }},
    {"after-m.txt", "a first line without x, lines that are x (one with CR LF), lines that hold it",
     [](const std::string& d, const std::string&) {
       return d.compare(0, 2, "a\n") == 0 && d.find("\nx\n") != std::string::npos &&
              d.find("\nx\r\n") != std::string::npos && d.find("bxb") != std::string::npos;
     }},
    {"long-lines.txt", "five lines longer than a block, the last of them without its LF",
     [](const std::string& d, const std::string&) {
       int longs = 0;
       for (size_t at = 0; at < d.size();) {
         const size_t lf = d.find('\n', at);
         const size_t end = lf == std::string::npos ? d.size() : lf;
         if (end - at > kBlock) ++longs;
         at = end + 1;
       }
       return longs == 5 && EndsWithoutLf(d);
     }},
    {"nuls.bin", "more than two blocks without an LF, NULs its only line ends",
     [](const std::string& d, const std::string&) {
       return d.size() > 2 * kBlock && d.find('\n') == std::string::npos &&
              d.find('\0') != std::string::npos;
     }},
    {"dense.txt", "more than two blocks of lines of one letter",
     [](const std::string& d, const std::string&) {
       return d.size() > 2 * kBlock && LongestLine(d) == 1;
     }},
    {"records.z", "NUL-ended records, an LF inside one, the last without its NUL",
     [](const std::string& d, const std::string&) { return RecordsOfNul(d); }},
    {"records-big.z", "the same over more than a block",
     [](const std::string& d, const std::string&) { return RecordsOfNul(d) && d.size() > kBlock; }},
    {"nul-head.bin", "a NUL in its first line",
     [](const std::string& d, const std::string&) { return d.find('\0') < d.find('\n'); }},
    {"nul-late.bin", "its first NUL in grep's fourth block of reads, past its start",
     [](const std::string& d, const std::string&) {
       return FirstNulIn(d, 3, 300000 - 3 * kGrepRead);
     }},
    {"nul-block.bin", "its first NUL on the first byte of grep's third block of reads",
     [](const std::string& d, const std::string&) { return FirstNulIn(d, 2, 0); }},
    {"nul-block-end.bin", "its first NUL on the last byte of grep's third block of reads",
     [](const std::string& d, const std::string&) { return FirstNulIn(d, 2, kGrepRead - 1); }},
    {"nul-rounds.bin", "its first NUL in the third block, 500 bytes into a block of reads",
     [](const std::string& d, const std::string&) {
       const size_t nul = d.find('\0');
       return nul != std::string::npos && nul > 2 * kBlock && nul % kGrepRead == 500;
     }},
    {"nul-past-block.bin",
     "its first NUL just past the first block, in the block of reads that holds that block's end",
     [](const std::string& d, const std::string&) {
       const size_t nul = d.find('\0');
       return d.size() > 2 * kBlock && nul != std::string::npos && nul > kBlock &&
              nul / kGrepRead == (kBlock - 1) / kGrepRead;
     }},
    {"hit-then-nul.bin", "metal in its first line only, a NUL past the first block of reads",
     [](const std::string& d, const std::string&) {
       return d.size() < 256 * 1024 && OneHitInFirstLine(d) && NulPastFirstBlock(d);
     }},
    {"hit-then-nul-large.bin", "the same in a file past the size read whole",
     [](const std::string& d, const std::string&) {
       return d.size() > 256 * 1024 && OneHitInFirstLine(d) && NulPastFirstBlock(d);
     }},
    {"lf-before-nul.bin",
     "metal on the line whose LF ends grep's first block of reads, a NUL in the second",
     [](const std::string& d, const std::string&) {
       return d.size() < 256 * 1024 && LineFeedBeforeNul(d, kGrepRead);
     }},
    {"lf-before-nul-large.bin", "the same at the end of the third block, past the size read whole",
     [](const std::string& d, const std::string&) {
       return d.size() > 256 * 1024 && LineFeedBeforeNul(d, 3 * kGrepRead);
     }},
    {"overlap.txt", "a line where 0.0 is first not a word, then a word overlapping it",
     [](const std::string& d, const std::string&) { return d.find("10.0.0.1\n") == 0; }},
    {"runs.txt", "a run of a past 126 bytes, b after it",
     [](const std::string& d, const std::string&) {
       return d.find(std::string(130, 'a') + "b\n") != std::string::npos;
     }},
    {"many", "300 files",
     [](const std::string&, const std::string& dir) {
       return IsA(dir + "/many/m0.txt", S_IFREG) && IsA(dir + "/many/m299.txt", S_IFREG);
     }},
    {"tree", "links, a FIFO, an empty file",
     [](const std::string&, const std::string& dir) {
       return IsA(dir + "/tree/e/fifo", S_IFIFO) && IsA(dir + "/tree/d/link.txt", S_IFLNK) &&
              IsA(dir + "/tree/a/b/c/up", S_IFLNK) && IsA(dir + "/tree/e/empty", S_IFREG);
     }},
    {"small", "an empty file, a file past the size read whole, one without a last LF",
     [](const std::string&, const std::string& dir) {
       return ReadFile(dir + "/small/d0/empty.txt").empty() &&
              ReadFile(dir + "/small/d2/large.txt").size() > 256 * 1024 &&
              EndsWithoutLf(ReadFile(dir + "/small/d1/open-end.txt"));
     }},
};

class Inputs {
 public:
  static Inputs& Get() {
    static Inputs inputs;
    return inputs;
  }
  const std::string& dir() const { return scratch_.path(); }

  // Creates the inputs that ARGS (or the standard input's file, or the
  // directory the programs run in) name.
  void Ensure(const Args& args) {
    for (const std::string& a : args) {
      std::string name = a.substr(0, a.find('/'));
      // "." is the folder the programs run in, which holds the inputs.
      if (name.empty() || name == "." || made_.count(name) != 0) continue;
      if (name == "text.txt") Write(name, TextOf(1, 200000, true));
      if (name == "plain.txt") Write(name, TextOf(2, 100000, false));
      if (name == "words.txt") Write(name, ReadFile(BRISALMA_SAMPLES_DIR "/words.txt"));
      if (name == "pats.txt") {  // every 97th word of the list, one per line
        const std::string words = ReadFile(BRISALMA_SAMPLES_DIR "/words.txt");
        std::string pats;
        size_t line = 0;
        for (size_t at = 0; at < words.size(); ++line) {
          const size_t lf = words.find('\n', at);
          const size_t end = lf == std::string::npos ? words.size() : lf;
          if (line % 97 == 0) pats += words.substr(at, end - at) + "\n";
          at = end + 1;
        }
        Write(name, pats);
      }
      if (name == "nopats.txt") Write(name, "");
      if (name == "pats10k.txt") Write(name, TenThousandPatterns());
      if (name == "long.txt") Write(name, LongLines());
      if (name == "longpats.txt") {
        const std::string text = LongLines();
        Write(name, text.substr(5000, 250000) + "\nzzz\n" + text.substr(2, 200000) + "\n");
      }
      if (name == "oddpats.txt") {
        // Duplicates, prefixes of each other, overlapping, NUL and high
        // bytes, one past the single needle's 126 bytes.
        static const char kOdd[] =
            "metal\nmetal\nmet\nmeta\nmetals\netal b\ntal band\n$5\na|b\ncaf\xe9\nCAF\xc9\n"
            "\xe9\nx\0y\n\0\nband\nb\n";
        Write(name, std::string(kOdd, sizeof kOdd - 1) + std::string(130, 'q') + "\n");
      }
      if (name == "nul.txt") {
        Rng rng(9);
        std::string t = Text(rng, 3000, true);
        for (size_t at = 0; at < t.size(); at += 1 + rng.Below(60))
          if (t[at] != '\n') t[at] = rng.Below(3) == 0 ? 'x' : '\0';
        Write(name, t + "x\0y\n"s + std::string(140, 'q') + "\n");
      }
      // Three blocks and a part, lines cut across every portion boundary.
      if (name == "big.txt") Write(name, TextOf(3, 3 * kBlock + 12345, true));
      if (name == "wide.txt") {  // a line longer than a block, with hits at both ends
        Rng rng(4);
        std::string wide = Text(rng, 100, true);
        wide += "metal" + std::string(kBlock + 1000, 'w') + "metal\n" + Text(rng, 100, true);
        Write(name, wide);
      }
      if (name == "long-lines.txt") Write(name, LinesOverABlock());
      if (name == "many") {
        for (int k = 0; k < 300; ++k) {
          Write("many/m" + std::to_string(k) + ".txt",
                k % 3 == 0 ? "metal " + std::to_string(k) + "\nno\n" : "no\n");
        }
      }
      if (name == "tree") MakeTree(scratch_ / "tree", 6);
      // Binary files: a NUL in the first line; one in the fourth block of
      // grep's reads (the lines before that block are printed); one at the
      // first byte of a block and one at its last; one in a later round of
      // a file of several blocks, past the start of the block that holds it.
      if (name == "nul-head.bin") Write(name, "metal\0x\n"s + TextOf(8, 5000, true));
      if (name == "nul-late.bin") WithNulAt(name, TextOf(9, 400000, true), 300000);
      if (name == "nul-block.bin") WithNulAt(name, TextOf(10, 400000, true), 2 * kGrepRead);
      if (name == "nul-block-end.bin") WithNulAt(name, TextOf(11, 400000, true), 3 * kGrepRead - 1);
      if (name == "nul-past-block.bin")
        WithNulAt(name, TextOf(13, 3 * kBlock, true), static_cast<size_t>(kBlock + 1000));
      if (name == "nul-rounds.bin") {
        const uint64_t at = (2 * kBlock / kGrepRead + 1) * kGrepRead + 500;
        WithNulAt(name, TextOf(12, 3 * kBlock, true), static_cast<size_t>(at));
      }
      // -z: records ended by NUL, with LFs inside them, the last one without
      // its NUL; one file of several blocks.
      // Lines of one or two bytes, most selected by "e": more than the
      // pieces keep for their context in a round.
      if (name == "dense.txt") {
        Rng rng(15);
        std::string dense;
        while (dense.size() < 2 * kBlock + 5000) dense += rng.Below(3) == 0 ? "x\n" : "e\n";
        Write(name, dense);
      }
      // A binary file without a single LF, of several blocks: its NULs are
      // its only line ends.
      if (name == "nuls.bin") {
        std::string nuls(2 * kBlock + 12345, '\0');
        for (const uint64_t at :
             {uint64_t{0}, uint64_t{100}, uint64_t{200}, kBlock + 7, 2 * kBlock + 12000})
          nuls.replace(static_cast<size_t>(at), 6, "needle");
        Write(name, nuls);
      }
      // Lines none of which is "x" but some: -v selects the first, and -m 1
      // leaves the rest to trailing context, whole-line hits among them or not.
      if (name == "after-m.txt") Write(name, "a\nbxb\nx\nX\nb x b\nxx\nx\r\nc\nx\n");
      if (name == "records.z") Write(name, Records(13, 3000));
      if (name == "records-big.z") Write(name, Records(14, 400000));
      if (name == "small") MakeSmallFiles(scratch_ / "small", 7);
      if (name == "hit-then-nul.bin") Write(name, HitThenNul(150000, 120000));
      if (name == "hit-then-nul-large.bin") Write(name, HitThenNul(400000, 300000));
      if (name == "lf-before-nul.bin") Write(name, LineFeedBeforeNulBlock(kGrepRead, 150000));
      if (name == "lf-before-nul-large.bin")
        Write(name, LineFeedBeforeNulBlock(3 * kGrepRead, 400000));
      if (name == "overlap.txt") Write(name, "10.0.0.1\n100.00\n10.0.0\nx 0.0.0 x\n");
      if (name == "runs.txt")
        Write(name, "b\n" + std::string(130, 'a') + "b\n" + std::string(300, 'a') + "\n");
      if (name == "utf8.txt") Write(name, Utf8Text(16, 3000, 6));
      // Several rounds, the errors far apart: grep's buffers of 96 KiB hold
      // one or none.
      if (name == "utf8-big.txt") Write(name, Utf8Text(17, 800000, 4000));
      // Globs for --exclude-from, with white space after some and lines of
      // none.
      if (name == "excludes.txt") Write(name, "f1*  \n\n   \n*4.txt\r\n\tf2*\nnowhere");
      // A tree with a link to a device, which -R follows.
      if (name == "devtree") {
        WriteFile(scratch_ / "devtree/a.txt", "metal\n");
        if (symlink("/dev/null", (scratch_ / "devtree/null").c_str()) != 0)
          throw std::runtime_error("symlink");
      }
      made_.insert(name);
      ExpectHoldsItsPoint(name);
    }
  }

 private:
  // Only names of inputs come here (the operands that are not, such as
  // "-" or /proc/cpuinfo, make nothing).
  void ExpectHoldsItsPoint(const std::string& name) {
    if (!IsA(scratch_ / name, S_IFREG) && !IsA(scratch_ / name, S_IFDIR)) return;
    const Point* point = nullptr;
    for (const Point& p : kPoints)
      if (name == p.name) point = &p;
    if (point == nullptr) {
      ADD_FAILURE() << "input " << name << " says nothing of what it holds (kPoints)";
      return;
    }
    const std::string data = IsA(scratch_ / name, S_IFREG) ? ReadFile(scratch_ / name) : "";
    EXPECT_TRUE(point->check(data, dir())) << "input " << name << " lacks " << point->holds;
  }
  void Write(const std::string& name, const std::string& data) { WriteFile(scratch_ / name, data); }
  void WithNulAt(const std::string& name, const std::string& text, size_t at) {
    Write(name, NulAt(text, at));
  }
  Scratch scratch_;
  std::set<std::string> made_;
};

// The cases over inputs of several blocks drive the parallel pass; they
// make the suite of their own that carries the parallel label.
bool MultiBlock(const Args& args) {
  for (const std::string& a : args)
    if (a == "big.txt" || a == "wide.txt" || a == "nul-rounds.bin" || a == "nul-past-block.bin" ||
        a == "records-big.z" || a == "dense.txt" || a == "nuls.bin" || a == "utf8-big.txt" ||
        a == "long-lines.txt")
      return true;
  return false;
}

template <typename Case>
std::vector<Case> ThisSuite(const std::vector<Case>& cases) {
  std::vector<Case> kept;
  for (const Case& c : cases)
    if (MultiBlock(c.Names()) == (GREP_PARALLEL_SUITE != 0)) kept.push_back(c);
  return kept;
}

Result Ours(const Args& args, Stdin in = Stdin::kEmpty, const std::string& input = "",
            const std::string& subdir = "", const Args& env = {}) {
  Invocation inv;
  inv.env = env;
  inv.argv = {BRISALMA_GREP_EXE};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = Inputs::Get().dir() + subdir;
  inv.stdin_kind = in;
  inv.input = input;
  return RunProgram(inv);
}

Result Gnu(const Args& flags, const Args& args, Stdin in = Stdin::kEmpty,
           const std::string& input = "", const std::string& subdir = "", const Args& env = {}) {
  Invocation inv;
  inv.env = env;
  inv.argv = {kGnuGrep};
  inv.argv.insert(inv.argv.end(), flags.begin(), flags.end());
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = Inputs::Get().dir() + subdir;
  inv.stdin_kind = in;
  inv.input = input;
  return RunProgram(inv);
}

std::string Joined(const Args& args) {
  std::string s;
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

// The first difference, for a failure message that a terminal can show.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  const size_t from = k < 60 ? 0 : k - 60;
  auto show = [&](const std::string& s) {
    std::string out;
    for (size_t i = from; i < s.size() && i < k + 60; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
    }
    return out;
  };
  return "at byte " + std::to_string(k) + " (sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ")\n  ours: " + show(a) + "\n  grep: " + show(b);
}

// Messages name the program; the rest of each must agree.
std::string AsOurs(std::string err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size() - 1;
    std::string line = err.substr(pos, end - pos + 1);
    // grep names itself as it was started.
    const std::string gnu_name = std::string(kGnuGrep) + ": ";
    if (line.rfind(gnu_name, 0) == 0) line = "brisalma-grep: " + line.substr(gnu_name.size());
    out += line;
    pos = end + 1;
  }
  return out;
}

struct ExactCase {
  const char* name;
  Args args;
  Stdin in = Stdin::kEmpty;
  const char* input_file = nullptr;  // standard input's content
  const char* subdir = "";           // where the programs run, below the inputs
  const char* env = nullptr;         // NAME=VALUE for both programs
  const char* env2 = nullptr;        // and another
  Args Env() const {
    Args e;
    for (const char* v : {env, env2})
      if (v != nullptr) e.push_back(v);
    return e;
  }
  Args Names() const {
    Args names = args;
    if (input_file != nullptr) names.push_back(input_file);
    if (*subdir != 0) names.push_back(subdir + 1);
    return names;
  }
};

class ExactAgainstGrep : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactAgainstGrep, PrintsWhatGrepFixedStringsPrints) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  const ExactCase& c = GetParam();
  Inputs::Get().Ensure(c.Names());
  const std::string input =
      c.input_file != nullptr ? ReadFile(Inputs::Get().dir() + "/" + c.input_file) : "";
  const Result ours = Ours(c.args, c.in, input, c.subdir, c.Env());
  const Result gnu = Gnu({"-F"}, c.args, c.in, input, c.subdir, c.Env());
  EXPECT_EQ(ours.status, gnu.status) << Joined(c.args);
  EXPECT_TRUE(ours.out == gnu.out) << Joined(c.args) << "\n" << FirstDifference(ours.out, gnu.out);
  EXPECT_EQ(ours.err, AsOurs(gnu.err)) << Joined(c.args);
  // A case that selects nothing would hide a program that prints nothing
  // (but -o -v selects lines and prints nothing of them, and what a binary
  // file selects is the message alone).
  auto has = [&](const char* arg) {
    return std::find(c.args.begin(), c.args.end(), arg) != c.args.end();
  };
  const bool binary_matches = gnu.err.find(": binary file matches\n") != std::string::npos;
  if (gnu.status == 0 && !has("-q") && !has("-L") && !(has("-o") && has("-v")) && !binary_matches) {
    EXPECT_FALSE(gnu.out.empty()) << Joined(c.args);
  }
}

std::vector<ExactCase> ExactCases() {
  std::vector<ExactCase> cases = {
      {"Plain", {"metal", "text.txt"}},
      {"IgnoreCase", {"-i", "METAL", "text.txt"}},
      {"IgnoreCaseHighBytes", {"-i", "caf\xe9", "text.txt"}},
      {"LineNumbers", {"-n", "metal", "text.txt"}},
      {"LineNumbersIgnoreCase", {"-n", "-i", "mEtAl", "text.txt"}},
      {"ByteOffsets", {"-b", "-n", "ab", "text.txt"}},
      {"Count", {"-c", "e", "text.txt", "words.txt"}},
      {"CountIgnoreCase", {"-ci", "metal", "text.txt"}},
      {"FilesWithMatches", {"-l", "metal", "text.txt", "words.txt", "plain.txt"}},
      {"FilesWithoutMatch", {"-L", "metal", "text.txt", "words.txt", "plain.txt"}},
      {"ListingBeforeCount", {"-c", "-l", "metal", "text.txt", "words.txt", "plain.txt"}},
      {"ListingWithoutBeforeCount", {"-L", "-c", "metal", "text.txt", "words.txt", "plain.txt"}},
      {"CountOfADirectoryOperand", {"-c", "metal", "text.txt", "tree", "words.txt"}},
      // Patterns from files, names followed by NUL, standard input's label.
      {"PatternFile", {"-f", "pats.txt", "-n", "text.txt"}},
      {"PatternFileCount", {"-c", "-f", "pats.txt", "words.txt"}},
      {"PatternFileAndPattern", {"-f", "pats.txt", "-e", "metal", "-c", "text.txt"}},
      {"PatternFileWholeLines", {"-x", "-n", "-f", "pats.txt", "words.txt"}},
      {"EmptyPatternFile", {"-f", "nopats.txt", "text.txt"}},
      {"EmptyPatternFileInverted", {"-v", "-c", "-f", "nopats.txt", "text.txt"}},
      {"EmptyPatternFileListing", {"-L", "-f", "nopats.txt", "text.txt", "words.txt"}},
      {"PatternsOnStandardInput", {"-c", "-f", "-", "words.txt"}, Stdin::kFile, "pats.txt"},
      {"NullAfterNames", {"-Z", "-l", "metal", "text.txt", "words.txt", "plain.txt"}},
      {"NullAfterNamesLines", {"-Z", "-H", "-n", "metal", "text.txt"}},
      {"NullAfterNamesCount", {"-Z", "-c", "metal", "text.txt", "words.txt"}},
      {"LabelOfStandardInput",
       {"--label=the input", "-H", "-n", "metal"},
       Stdin::kPipe,
       "text.txt"},
      // -v, -w, -x, alone and together, with numbers, counts, colours and -m.
      {"InvertLineNumbers", {"-v", "-n", "metal", "text.txt"}},
      {"InvertCount", {"-v", "-c", "e", "text.txt", "words.txt"}},
      {"InvertMaxCount", {"-v", "-m", "7", "-n", "metal", "text.txt"}},
      {"InvertListing", {"-v", "-L", "e", "text.txt", "words.txt", "plain.txt"}},
      {"Words", {"-w", "-n", "ab", "text.txt"}},
      {"WordsIgnoreCase", {"-w", "-i", "-c", "METAL", "text.txt"}},
      {"WordsSeveralPatterns", {"-w", "-n", "-e", "metal", "-e", "me", "-e", "tal", "text.txt"}},
      {"InvertWords", {"-v", "-w", "-c", "metal", "text.txt"}},
      // A hit that is no word, then a later one that overlaps it and is.
      {"WordsOverlappingHits", {"-w", "-n", "0.0", "overlap.txt"}},
      {"WordsOverlappingHitsOnlyMatching", {"-o", "-w", "-b", "0.0", "overlap.txt"}},
      {"WholeLine", {"-x", "-n", "metal", "words.txt"}},
      {"WholeLineIgnoreCase", {"-x", "-i", "-c", "METAL", "words.txt"}},
      {"InvertWholeLine", {"-v", "-x", "-c", "metal", "words.txt"}},
      {"WordsColor", {"--color=always", "-w", "ab", "text.txt"}},
      {"WholeLineColor", {"--color=always", "-x", "-e", "metal", "-e", "band", "words.txt"}},
      {"InvertColor", {"--color=always", "-v", "-n", "metal", "text.txt"}},
      {"ParallelBlocksInvert", {"-v", "-n", "e", "big.txt"}},
      {"ParallelBlocksWords", {"-w", "-b", "metal", "big.txt"}},
      {"ParallelBlocksInvertWholeLine", {"-v", "-x", "-c", "heavy metal", "big.txt"}},
      {"LongLineWords", {"-w", "-c", "metal", "wide.txt"}},
      {"LongLineInvert", {"-v", "-n", "metal", "wide.txt"}},
      {"DirectoryOperandWithoutMatch", {"-L", "metal", "tree", "text.txt", "plain.txt"}},
      {"HugeMaxCount", {"-n", "-m", "123456789012345678901234567890", "metal", "text.txt"}},
      {"WithFileName", {"-H", "C#", "text.txt"}},
      {"NoFileName", {"-h", "$5", "text.txt", "plain.txt"}},
      {"PunctuationIsNoWildcard", {"-n", "b@x.c", "text.txt"}},
      {"BarIsNoWildcard", {"a|b", "text.txt"}},
      {"MaxCount", {"-m", "3", "-n", "e", "text.txt", "plain.txt"}},
      {"MaxCountCount", {"-c", "-m", "5", "metal", "text.txt"}},
      {"MaxCountZero", {"-m", "0", "metal", "text.txt"}},
      {"EmptyPattern", {"-n", "", "plain.txt"}},
      {"EmptyPatternCount", {"-c", "-e", "", "text.txt"}},
      {"DashPattern", {"-e", "-x", "text.txt"}},
      {"DoubleDash", {"-n", "--", "-x", "text.txt"}},
      {"LastLineWithoutLF", {"-n", "last", "text.txt"}},
      {"OneByte", {"-c", "x", "text.txt"}},
      {"CarriageReturnInPattern", {"-c", "metal\r", "text.txt"}},
      {"NoMatch", {"zzzz", "text.txt"}},
      {"Quiet", {"-q", "metal", "text.txt"}},
      {"QuietNoMatch", {"-q", "zzzz", "text.txt"}},
      {"ColorLines", {"--color=always", "-n", "-H", "metal", "text.txt"}},
      {"ColorIgnoreCase", {"--color=always", "-i", "-b", "Metal", "plain.txt"}},
      {"ColorCountAndNames", {"--color=always", "-c", "metal", "text.txt", "plain.txt"}},
      {"ColorNever", {"--color=never", "metal", "text.txt"}},
      {"LineBuffered", {"--line-buffered", "-n", "metal", "text.txt"}},
      {"LineBufferedStdinPipe", {"--line-buffered", "-c", "metal"}, Stdin::kPipe, "text.txt"},
      {"ParallelBlocks", {"metal", "big.txt"}},
      {"ParallelBlocksLineNumbers", {"-n", "fatigue", "big.txt"}},
      {"ParallelBlocksIgnoreCaseOffsets", {"-b", "-i", "caf\xe9", "big.txt"}},
      {"ParallelBlocksEveryLine", {"-n", "", "big.txt"}},
      {"ParallelBlocksCount", {"-c", "e", "big.txt"}},
      {"ParallelBlocksFirstOnly", {"-l", "last metal", "big.txt", "text.txt"}},
      {"ParallelBlocksMaxCount", {"-n", "-m", "20000", "metal", "big.txt"}},
      {"ParallelBlocksStdinPipe", {"-n", "heavy band"}, Stdin::kPipe, "big.txt"},
      {"LineLongerThanABlock", {"-n", "metal", "wide.txt"}},
      {"LineLongerThanABlockCount", {"-c", "-i", "METALW", "wide.txt"}},
      {"StdinFile", {"-n", "metal"}, Stdin::kFile, "text.txt"},
      {"StdinPipe", {"-c", "metal", "-"}, Stdin::kPipe, "text.txt"},
      {"StdinNamed", {"metal", "-", "plain.txt"}, Stdin::kPipe, "text.txt"},
      {"Recursive", {"-r", "metal", "tree"}},
      {"RecursiveSlash", {"-rn", "metal", "tree/"}},
      {"RecursiveWorkingDirectory", {"-r", "-c", "metal"}, Stdin::kEmpty, nullptr, "/tree"},
      {"RecursiveWorkingDirectoryLines", {"-rn", "Marker"}, Stdin::kEmpty, nullptr, "/tree"},
      {"RecursiveFiles", {"-r", "-l", "Marker", "tree", "text.txt"}},
      // Not the whole tree: grep -R would wait on its FIFO.
      {"RecursiveFollowingLinks", {"-R", "-n", "Marker", "tree/d", "tree/a"}},
      {"RecursiveFollowingLinksCount", {"-R", "-c", "metal", "tree/d"}},
      {"RecursiveInclude", {"-r", "-c", "--include=f1*", "metal", "tree"}},
      {"RecursiveExclude", {"-r", "-l", "--exclude=*1.txt", "--exclude=f2*", "Marker", "tree"}},
      {"RecursiveExcludeDir", {"-r", "-c", "--exclude-dir=b", "metal", "tree"}},
      {"RecursiveIncludeThenExclude",
       {"-r", "-l", "--include=*.txt", "--exclude=f1*", "Marker", "tree"}},
      {"RecursiveExcludeThenInclude",
       {"-r", "-l", "--exclude=f1*", "--include=*.txt", "Marker", "tree"}},
      {"ExcludedOperands", {"--exclude=w*.txt", "-c", "metal", "text.txt", "words.txt"}},
      {"ExcludedOperandDirectory", {"-r", "--exclude-dir=tree", "-c", "metal", "tree", "text.txt"}},
      {"RecursiveSingleFile", {"-r", "heavy", "text.txt"}},
      {"RecursiveNoNames", {"-r", "-h", "heavy", "tree"}},
      {"SeveralPatterns", {"-n", "-e", "metal", "-e", "C#", "-e", "zzzz", "text.txt"}},
      // A file of /proc shows size 0 and is read to its end.
      {"ProcFile", {"-c", "processor", "/proc/cpuinfo"}},
      // So does one of /proc/sys, which refuses a read of 4 MiB or more.
      {"ProcSysFiles",
       {"-H", "", "/proc/sys/vm/swappiness", "/proc/sys/kernel/ostype",
        "/proc/sys/vm/overcommit_memory"}},
      {"ProcSysNumbersOffsets", {"-n", "-b", "-e", "", "/proc/sys/kernel/ostype"}},
      {"ProcSysTree", {"-r", "-c", "", "/proc/sys/vm"}},
      // A read error: the message, and still the file's count or name.
      {"CountUnreadable", {"-c", "metal", "/proc/self/mem", "text.txt"}},
      {"ListingUnreadable", {"-L", "metal", "/proc/self/mem", "text.txt"}},
      {"PatternOfSeveralLines", {"-c", "fatigue\nheavy", "text.txt"}},
      {"SeveralPatternsOneEmpty", {"-c", "-e", "zzzz", "-e", "", "text.txt"}},
      {"SeveralPatternsColorLongestFirst",
       {"--color=always", "-i", "-e", "META", "-e", "metal", "-e", "tal", "-e", "al", "plain.txt"}},
      {"ParallelBlocksSeveralPatterns",
       {"-n", "-e", "fatigue", "-e", "band", "-e", "$5", "big.txt"}},
      // -o: each hit on a line of its own, leftmost-longest, with the hit's
      // own offset; nothing under -v, counts of lines under -c.
      {"OnlyMatching", {"-o", "metal", "text.txt"}},
      {"OnlyMatchingPrefixes",
       {"-o", "-n", "-b", "-H", "-e", "me", "-e", "metal", "-e", "tal", "text.txt"}},
      {"OnlyMatchingIgnoreCaseWords", {"-o", "-i", "-w", "-b", "metal", "text.txt", "plain.txt"}},
      {"OnlyMatchingWholeLine", {"-o", "-x", "-n", "-e", "metal", "-e", "", "words.txt"}},
      {"OnlyMatchingInvert", {"-o", "-v", "metal", "text.txt"}},
      {"OnlyMatchingCount", {"-o", "-c", "e", "text.txt"}},
      {"OnlyMatchingEmptyPattern", {"-o", "-n", "-e", "", "-e", "ab", "plain.txt"}},
      {"OnlyMatchingColor", {"--color=always", "-o", "-n", "-i", "METAL", "text.txt"}},
      {"OnlyMatchingContext", {"-o", "-C", "2", "-n", "heavy", "text.txt"}},
      {"OnlyMatchingInvertContext", {"-o", "-v", "-A", "1", "-n", "e", "text.txt"}},
      {"ParallelBlocksOnlyMatching", {"-o", "-b", "-e", "fatigue", "-e", "$5", "big.txt"}},
      {"OnlyMatchingStdinPipe", {"-o", "-n", "caf\xe9"}, Stdin::kPipe, "text.txt"},
      {"OnlyMatchingRecursive", {"-r", "-o", "-n", "Marker", "tree"}},
      // Context: -A, -B, -C, -NUM, separators between groups that are not
      // adjacent (also at -A 0 and between files), with -n, -b, -H, -m, -v,
      // colours; ignored by -c, -l and -q.
      {"AfterContext", {"-A", "2", "fatigue", "text.txt"}},
      {"BeforeContextNumbers", {"-B", "3", "-n", "fatigue", "text.txt"}},
      {"ContextOffsetsNames", {"-C", "1", "-b", "-H", "heavy band", "text.txt", "plain.txt"}},
      {"ContextAsDigits", {"-2", "-n", "heavy metal", "text.txt"}},
      {"ContextDigitsInOneArgument", {"-1n5", "heavy metal", "text.txt"}},
      {"ContextDigitsThenAfter", {"-4", "-A", "0", "-n", "heavy metal", "text.txt"}},
      {"ContextZeroSeparates", {"-A", "0", "fatigue", "text.txt"}},
      {"ContextGroupSeparator", {"--group-separator=::", "-B", "1", "fatigue", "text.txt"}},
      {"ContextEmptyGroupSeparator", {"--group-separator=", "-A", "1", "fatigue", "text.txt"}},
      {"ContextNoGroupSeparator", {"--no-group-separator", "-C", "1", "fatigue", "text.txt"}},
      {"ContextMaxCountTrails", {"-m", "3", "-A", "4", "-n", "metal", "text.txt"}},
      {"ContextMaxCountLastLine", {"-m", "1", "-A", "2", "-n", "last metal", "text.txt"}},
      // -v and -m: the trailing context is any line, not only lines with
      // hits; under -x only those that are a pattern whole show one.
      {"ContextInvertMaxCountWholeLineOnlyMatching",
       {"-o", "-v", "-x", "-m", "1", "-A", "8", "-n", "x", "after-m.txt"}},
      {"ContextInvertMaxCountWholeLineIgnoreCase",
       {"-o", "-v", "-x", "-i", "-m", "1", "-A", "8", "-b", "X", "after-m.txt"}},
      {"ContextInvertMaxCountWholeLineColor",
       {"--color=always", "-v", "-x", "-m", "1", "-A", "8", "x", "after-m.txt"}},
      {"ContextInvertMaxCountWholeLinesColor",
       {"--color=always", "-v", "-x", "-n", "-m", "2", "-A", "5", "-e", "x", "-e", "xx",
        "after-m.txt"}},
      {"ContextInvertMaxCountWholeLineStdinPipe",
       {"-o", "-v", "-x", "-m", "1", "-A", "3", "x"},
       Stdin::kPipe,
       "after-m.txt"},
      {"ContextInvertMaxCountWholeLineColors",
       {"--color=always", "-v", "-x", "-H", "-m", "1", "-C", "8", "x", "after-m.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ms=4:mc=7:cx=2"},
      {"ContextInvert", {"-v", "-C", "1", "-n", "e", "text.txt"}},
      {"ContextInvertColor", {"--color=always", "-v", "-B", "2", "-n", "e", "text.txt"}},
      {"ContextColor", {"--color=always", "-C", "1", "-n", "-b", "-H", "heavy", "text.txt"}},
      {"ContextLastLineWithoutLF", {"-B", "2", "-n", "last", "text.txt"}},
      {"ContextOverlapping", {"-C", "5", "-c", "metal", "text.txt"}},
      {"ContextCountIgnored", {"-C", "3", "-c", "fatigue", "text.txt", "plain.txt"}},
      {"ContextListingIgnored", {"-A", "3", "-l", "fatigue", "text.txt", "plain.txt"}},
      {"ContextQuietIgnored", {"-B", "3", "-q", "fatigue", "text.txt"}},
      {"ContextSeveralFiles",
       {"-A", "1", "-n", "metal", "many/m0.txt", "many/m3.txt", "many/m1.txt"}},
      {"ContextRecursive", {"-r", "-C", "1", "Marker", "tree"}},
      {"ContextManySmallFiles", {"-r", "-B", "1", "-n", "metal", "small"}},
      {"ContextWords", {"-w", "-C", "1", "-n", "ab", "plain.txt"}},
      {"ContextHuge", {"-C", "99999999999999999999", "-c", "metal", "text.txt"}},
      {"ContextLongLine", {"-B", "1", "-n", "-e", "metalw", "-e", "fatigue", "wide.txt"}},
      {"ContextStdinPipe", {"-C", "2", "-n", "heavy band"}, Stdin::kPipe, "text.txt"},
      {"ParallelBlocksContext", {"-C", "2", "-n", "-b", "caf\xe9 band", "big.txt"}},
      {"ParallelBlocksContextInvert", {"-v", "-A", "1", "-m", "3000", "-n", "e", "big.txt"}},
      {"ParallelBlocksContextDenseStdinPipe", {"-A", "1", "-n", "e"}, Stdin::kPipe, "dense.txt"},
      {"ParallelBlocksContextStdinPipe", {"-B", "3", "-n", "heavy band"}, Stdin::kPipe, "big.txt"},
      {"ContextBadLength", {"-A", "x1", "metal", "text.txt"}},
      {"ContextNegativeLength", {"-C", "-1", "metal", "text.txt"}},
      // Binary files: the message on standard error, the lines before
      // grep's first block of reads with a NUL, -a, -I, --binary-files.
      {"BinaryHead", {"metal", "nul-head.bin"}},
      {"BinaryHeadCount", {"-c", "metal", "nul-head.bin"}},
      {"BinaryLate", {"-n", "-b", "metal", "nul-late.bin"}},
      {"BinaryLateCountSplitsAtNul", {"-c", "e", "nul-late.bin"}},
      {"BinaryLateInvertCount", {"-v", "-c", "metal", "nul-late.bin"}},
      {"BinaryBlockStart", {"-n", "metal", "nul-block.bin"}},
      {"BinaryBlockEnd", {"-n", "metal", "nul-block-end.bin"}},
      {"BinaryListing", {"-l", "metal", "nul-head.bin", "text.txt", "nul-late.bin"}},
      {"BinaryListingWithout", {"-L", "metal", "nul-head.bin", "text.txt"}},
      {"BinaryQuiet", {"-q", "metal", "nul-head.bin"}},
      {"BinaryOnlyMatching", {"-o", "-b", "metal", "nul-late.bin"}},
      {"BinaryMaxCount", {"-m", "2", "metal", "nul-head.bin", "nul-late.bin"}},
      {"BinaryMaxCountCount", {"-m", "40000", "-c", "e", "nul-late.bin"}},
      {"BinaryContext", {"-C", "2", "-n", "heavy", "nul-late.bin"}},
      {"BinaryNoMatch", {"zzzz", "nul-head.bin"}},
      // A line selected in a binary file is printed for the separators.
      {"BinaryThenContext", {"-A", "1", "metal", "nul-head.bin", "text.txt"}},
      {"BinaryLateThenContext", {"-C", "1", "heavy band", "nul-late.bin", "plain.txt"}},
      {"BinaryWithoutMatchContext", {"-I", "-A", "2", "-n", "e", "nul-late.bin", "text.txt"}},
      {"BinaryNoMessages", {"-s", "metal", "nul-head.bin"}},
      {"BinaryText", {"-a", "-n", "metal", "nul-head.bin"}},
      {"BinaryFilesText", {"--binary-files=text", "-c", "metal", "nul-late.bin"}},
      {"BinaryWithoutMatch", {"-I", "-n", "metal", "nul-head.bin", "text.txt", "nul-late.bin"}},
      {"BinaryWithoutMatchCount",
       {"--binary-files=without-match", "-c", "metal", "nul-head.bin", "nul-late.bin"}},
      {"BinaryWithoutMatchListing", {"-I", "-L", "metal", "nul-head.bin", "text.txt"}},
      {"BinaryFilesBinary", {"-a", "--binary-files=binary", "metal", "nul-head.bin"}},
      {"BinaryFilesUnknown", {"--binary-files=maybe", "metal", "text.txt"}},
      {"BinaryStdinFile", {"-n", "metal"}, Stdin::kFile, "nul-late.bin"},
      {"BinaryStdinPipe", {"-c", "metal"}, Stdin::kPipe, "nul-head.bin"},
      {"BinaryNullData", {"-z", "-c", "metal", "nul-late.bin"}},
      // A small binary file's NULs end its lines as LFs do.
      {"BinaryHeadInvertCount", {"-v", "-c", "metal", "nul-head.bin"}},
      // Only the text before the NUL's block of reads selects a line: no
      // message.  In a file read whole, in one past that size, from a pipe;
      // -I drops those lines, -m stops before the binary part.
      {"BinaryHitOnlyBeforeNul", {"-n", "metal", "hit-then-nul.bin"}},
      {"BinaryHitOnlyBeforeNulLarge", {"-n", "metal", "hit-then-nul-large.bin"}},
      {"BinaryHitOnlyBeforeNulStdinPipe", {"-n", "metal"}, Stdin::kPipe, "hit-then-nul-large.bin"},
      {"BinaryHitOnlyBeforeNulWithoutMatch",
       {"-I", "-c", "metal", "hit-then-nul.bin", "hit-then-nul-large.bin"}},
      {"BinaryMaxCountBeforeNul", {"-m", "1", "-c", "line", "hit-then-nul.bin"}},
      {"BinaryMaxCountBeforeNulLarge", {"-m", "2", "line", "hit-then-nul-large.bin"}},
      // The line whose LF is the last byte before the NUL's block of reads
      // is text; the empty line on the block's first byte is not.
      {"BinaryLineEndsBeforeNulBlock", {"-n", "metal", "lf-before-nul.bin"}},
      {"BinaryLineEndsBeforeNulBlockLarge", {"-n", "-b", "metal", "lf-before-nul-large.bin"}},
      {"BinaryLineEndsBeforeNulBlockStdinPipe",
       {"-n", "metal"},
       Stdin::kPipe,
       "lf-before-nul-large.bin"},
      {"BinaryEmptyLineStartsNulBlock",
       {"-n", "-x", "", "lf-before-nul.bin", "lf-before-nul-large.bin"}},
      // A binary file whose only selected lines are past its NUL prints
      // none, and still counts as printed for the next file's separators.
      {"BinaryOnlyPastNulThenContext",
       {"-A", "1", "-x", "", "lf-before-nul-large.bin", "text.txt"}},
      {"BinaryOnlyPastNulThenContextStdinPipe",
       {"-A", "1", "-x", "", "-", "text.txt"},
       Stdin::kPipe,
       "lf-before-nul-large.bin"},
      {"ParallelBlocksBinary", {"-n", "metal", "nul-rounds.bin"}},
      {"ParallelBlocksBinaryCount", {"-c", "metal", "nul-rounds.bin"}},
      {"ParallelBlocksNulPastTheBlock", {"-n", "-b", "e", "nul-past-block.bin"}},
      {"ParallelBlocksNulPastTheBlockCount", {"-c", "e", "nul-past-block.bin"}},
      // Without any LF the NULs end every line, from a file and from a pipe.
      {"ParallelBlocksBinaryWithoutLineFeeds", {"-c", "", "nuls.bin"}},
      {"ParallelBlocksBinaryWithoutLineFeedsCount", {"-c", "needle", "nuls.bin"}},
      {"ParallelBlocksBinaryWithoutLineFeedsMaxCount", {"-m", "4", "-c", "needle", "nuls.bin"}},
      {"ParallelBlocksBinaryWithoutLineFeedsInvert", {"-v", "-c", "needle", "nuls.bin"}},
      {"ParallelBlocksBinaryWithoutLineFeedsStdinPipe", {"-c", ""}, Stdin::kPipe, "nuls.bin"},
      {"ParallelBlocksBinaryWithoutLineFeedsStdinFile",
       {"-m", "4", "-c", "needle"},
       Stdin::kFile,
       "nuls.bin"},
      // -z: records end with NUL in and out; numbers, offsets, context, -o
      // and a file of several blocks.
      {"NullData", {"-z", "metal", "records.z"}},
      {"NullDataNumbersOffsets", {"-z", "-n", "-b", "heavy", "records.z"}},
      {"NullDataContext", {"-z", "-C", "1", "-n", "fatigue", "records.z"}},
      {"NullDataOnlyMatching", {"-z", "-o", "-b", "-e", "metal", "-e", "band", "records.z"}},
      {"NullDataInvertCount", {"-z", "-v", "-c", "e", "records.z"}},
      {"NullDataWholeLine", {"-z", "-x", "-n", "metal", "records.z"}},
      {"NullDataColor", {"-z", "--color=always", "-H", "band", "records.z"}},
      {"NullDataStdinPipe", {"-z", "-n", "metal"}, Stdin::kPipe, "records.z"},
      {"NullDataOfText", {"-z", "-c", "metal", "text.txt"}},
      {"ParallelBlocksNullData", {"-z", "-n", "-b", "caf\xe9", "records-big.z"}},
      {"ParallelBlocksNullDataCount", {"-z", "-c", "e", "records-big.z"}},
      // GREP_COLORS with --color=always.
      {"Colors",
       {"--color=always", "-n", "-b", "-H", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ms=01;32:fn=34:ln=33:bn=35:se=31"},
      {"ColorsMatchBoth",
       {"--color=always", "-C", "1", "-v", "heavy", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=mt=04;36"},
      {"ColorsLines",
       {"--color=always", "-C", "1", "-n", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=sl=1:cx=2"},
      {"ColorsLinesReversed",
       {"--color=always", "-C", "1", "-v", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=sl=1:cx=2:rv"},
      {"ColorsNoErase",
       {"--color=always", "-n", "-H", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ne"},
      {"ColorsEmptyParts",
       {"--color=always", "-n", "-H", "-A", "1", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ms=:fn=:ln=:se="},
      {"ColorsContextMatch",
       {"--color=always", "-v", "-C", "1", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=mc=07:ms=01"},
      {"ColorsMalformed",
       {"--color=always", "-n", "-H", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=fn=32:ln=3x:bn=1"},
      {"ColorsUnknownCap",
       {"--color=always", "-H", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=zz=1:ms=4"},
      {"ColorsOnlyMatching",
       {"--color=always", "-o", "-b", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ms=7:bn=36"},
      {"ColorsCount",
       {"--color=always", "-c", "metal", "text.txt", "plain.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=fn=1;33:se=7"},
      {"LegacyColor",
       {"--color=always", "-C", "1", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLOR=1;32"},
      {"LegacyColorUnderColors",
       {"--color=always", "-v", "-C", "1", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLOR=1;32",
       "GREP_COLORS=ms=4"},
      {"LegacyColorOverridden",
       {"--color=always", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLOR=1;32",
       "GREP_COLORS=mt=4"},
      {"LegacyColorMalformed",
       {"--color=always", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLOR=1;x"},
      {"ColorsNever",
       {"--color=never", "-n", "metal", "text.txt"},
       Stdin::kEmpty,
       nullptr,
       "",
       "GREP_COLORS=ms=1"},
      // Ten thousand patterns at once, with each option that judges a hit.
      {"TenThousandPatterns", {"-n", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsIgnoringCase", {"-i", "-c", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsAsWords", {"-w", "-n", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsAsWordsIgnoringCase",
       {"-w", "-i", "-b", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsWholeLines", {"-x", "-n", "-f", "pats10k.txt", "text.txt", "words.txt"}},
      {"TenThousandPatternsWholeLinesIgnoringCase",
       {"-x", "-i", "-c", "-f", "pats10k.txt", "text.txt", "words.txt"}},
      {"TenThousandPatternsInverted", {"-v", "-n", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsInvertedWords", {"-v", "-w", "-c", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsListing",
       {"-l", "-f", "pats10k.txt", "nopats.txt", "text.txt", "words.txt"}},
      {"TenThousandPatternsMaxCount", {"-m", "7", "-n", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsColored", {"--color=always", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsColoredWords",
       {"--color=always", "-w", "-i", "-f", "pats10k.txt", "text.txt"}},
      {"TenThousandPatternsOnStandardInput",
       {"-c", "-f", "-", "text.txt"},
       Stdin::kFile,
       "pats10k.txt"},
      {"TenThousandPatternsAndAnEmptyOne", {"-c", "-w", "-e", "", "-f", "pats10k.txt", "text.txt"}},
      {"ParallelBlocksTenThousandPatterns", {"-n", "-w", "-f", "pats10k.txt", "big.txt"}},
      {"ParallelBlocksTenThousandPatternsCount", {"-c", "-i", "-f", "pats10k.txt", "big.txt"}},
      // A line longer than a block is searched in a sliding window.
      {"LongLineTenThousandPatterns", {"-n", "-f", "pats10k.txt", "wide.txt"}},
      {"LongLineTenThousandPatternsAsWords", {"-c", "-w", "-i", "-f", "pats10k.txt", "wide.txt"}},
      {"LongLineOddPatternsInverted", {"-v", "-n", "-f", "oddpats.txt", "wide.txt"}},
      // Patterns of a quarter of a megabyte, and an argument of nearly 128 KiB.
      {"PatternsOfQuarterMegabyte", {"-n", "-f", "longpats.txt", "long.txt"}},
      {"PatternsOfQuarterMegabyteWholeLines", {"-c", "-x", "-f", "longpats.txt", "long.txt"}},
      {"ArgumentOfNearly128KiB",
       {"-c", "-e", LongLines().substr(7, 130000), "-e", "zzz", "long.txt"}},
      // Duplicates, prefixes, NUL and high bytes, in a text that holds NULs
      // (printed as text).
      {"OddPatterns", {"-a", "-n", "-f", "oddpats.txt", "nul.txt", "text.txt"}},
      {"OddPatternsWords", {"-a", "-w", "-c", "-f", "oddpats.txt", "nul.txt", "text.txt"}},
      {"OddPatternsIgnoringCase", {"-a", "-i", "--color=always", "-f", "oddpats.txt", "nul.txt"}},
      {"OddPatternsWholeLines", {"-a", "-x", "-n", "-f", "oddpats.txt", "nul.txt"}},
      {"OddPatternsInverted", {"-a", "-v", "-c", "-f", "oddpats.txt", "nul.txt", "text.txt"}},
  };
  // The options grep has besides: -T (numbers padded to the digits of the
  // file's size, one more with -n, of the largest offset for a pipe; no tab
  // before an empty line), -y, -u with its warning, -d, -D, --exclude-from;
  // an operand's trailing slashes under -r.
  const std::vector<ExactCase> more = {
      {"InitialTab", {"-T", "metal", "text.txt"}},
      {"InitialTabNumbers", {"-T", "-n", "metal", "text.txt"}},
      {"InitialTabNamesNumbersOffsets", {"-T", "-H", "-n", "-b", "heavy", "text.txt", "plain.txt"}},
      {"InitialTabEmptyLines", {"-T", "-H", "-e", "", "plain.txt"}},
      {"InitialTabCount", {"-T", "-H", "-c", "metal", "plain.txt"}},
      {"InitialTabEveryLine", {"-T", "-n", "-b", "", "plain.txt"}},
      {"InitialTabContextColor",
       {"-T", "-C", "1", "-n", "-H", "--color=always", "fatigue", "text.txt"}},
      {"InitialTabOnlyMatching", {"-T", "-o", "-b", "-n", "metal", "text.txt"}},
      {"InitialTabNullAfterNames", {"-T", "-Z", "-n", "band", "text.txt", "plain.txt"}},
      {"InitialTabStdinPipe", {"-T", "-n", "-b", "heavy"}, Stdin::kPipe, "text.txt"},
      {"InitialTabStdinFile", {"--initial-tab", "-n", "heavy"}, Stdin::kFile, "text.txt"},
      {"InitialTabProcFile", {"-T", "-n", "processor", "/proc/cpuinfo"}},
      {"InitialTabLongLine", {"-T", "-n", "-b", "metal", "wide.txt"}},
      {"ParallelBlocksInitialTab", {"-T", "-n", "-b", "fatigue", "big.txt"}},
      {"IgnoreCaseY", {"-y", "-n", "METAL", "text.txt"}},
      {"UnixByteOffsets", {"-u", "-b", "metal", "text.txt"}},
      {"UnixByteOffsetsTwice", {"-uu", "--unix-byte-offsets", "-c", "metal", "text.txt"}},
      {"DirectoriesRead", {"-d", "read", "metal", "tree", "text.txt"}},
      {"DirectoriesSkip", {"-d", "skip", "-n", "metal", "tree", "text.txt"}},
      {"DirectoriesSkipCountListing", {"-c", "--directories=skip", "metal", "tree", "text.txt"}},
      {"DirectoriesSkipAbbreviated", {"-d", "sk", "-L", "metal", "tree", "text.txt"}},
      {"DirectoriesSkipStandardInput", {"-d", "skip", "-c", "metal", "-", "tree"}},
      {"DirectoriesRecurse", {"--directories=recurse", "-n", "Marker", "tree"}},
      {"DirectoriesRecurseWorkingDirectory",
       {"-d", "rec", "-c", "metal"},
       Stdin::kEmpty,
       nullptr,
       "/tree"},
      {"DirectoriesSkipAfterRecursive", {"-r", "-d", "skip", "metal", "tree", "text.txt"}},
      {"DirectoriesRecursiveAfterSkip", {"-d", "skip", "-r", "-c", "metal", "tree"}},
      {"DevicesSkip", {"-D", "skip", "-c", "metal", "/dev/null", "text.txt"}},
      {"DevicesSkipFifo", {"--devices=skip", "-c", "Marker", "tree/e/fifo", "text.txt"}},
      {"DevicesRead", {"-D", "read", "-c", "metal", "/dev/null", "text.txt"}},
      {"DevicesReadInTheWalk", {"-R", "-D", "read", "-c", "metal", "devtree"}},
      {"DevicesSkipInTheWalk", {"-R", "-D", "skip", "-c", "metal", "devtree"}},
      {"DevicesUnknown", {"-D", "sk", "metal", "text.txt"}},
      {"ExcludeFrom", {"-r", "-c", "--exclude-from", "excludes.txt", "metal", "tree"}},
      {"ExcludeFromThenInclude",
       {"-r", "-l", "--exclude-from", "excludes.txt", "--include=f1*", "Marker", "tree"}},
      {"ExcludeFromOperands",
       {"--exclude-from", "excludes.txt", "-c", "metal", "tree/f1.txt", "tree/a/f4.txt",
        "tree/f0.txt"}},
      {"ExcludeFromStandardInput",
       {"-r", "-c", "--exclude-from=-", "metal", "tree"},
       Stdin::kFile,
       "excludes.txt"},
      {"ExcludeFromMissing", {"--exclude-from=nowhere.txt", "metal", "text.txt"}},
      {"RecursiveTrailingSlashes", {"-r", "-n", "metal", "tree//"}},
      {"RecursiveTrailingSlashesEverywhere", {"-r", "-c", "metal", "tree///", "./tree//a//"}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  Args many = {"-n", "metal"};
  for (int k = 0; k < 300; ++k) many.push_back("many/m" + std::to_string(k) + ".txt");
  cases.push_back({"ManyFiles", many});
  Args many_l = many;
  many_l[0] = "-L";
  cases.push_back({"ManyFilesWithout", many_l});
  // A pattern longer than the block search takes, in a line longer than a block.
  cases.push_back({"PatternPastTetrahopLimit",
                   {"-c", "metal" + std::string(200, 'w'), "wide.txt", "text.txt"}});
  // Its first 126 bytes first occur where the rest does not follow, and
  // again a few bytes on, where it does.
  cases.push_back(
      {"PatternPastTetrahopLimitOverlapping", {"-n", std::string(127, 'a') + "b", "runs.txt"}});
  // Lines over a block long, selected, as context before and after a
  // selected line and after -m, with -o and colours: from the file, read
  // again, and from a pipe, kept aside as they pass.  (A file's selected
  // lines were printed whole, as they stand, from the start.)
  struct LongCase {
    const char* name;
    Args args;
    bool from_file;
  };
  const LongCase longs[] = {
      {"Lines", {"-n", "metal"}, false},
      {"Offsets", {"-b", "-i", "metal"}, false},
      {"Invert", {"-v", "-n", "metal"}, false},
      {"OnlyMatching", {"-o", "-b", "-n", "metal"}, true},
      {"OnlyMatchingWords", {"-o", "-w", "-b", "-i", "metal"}, true},
      {"OnlyMatchingInvertContext", {"-v", "-o", "-A", "1", "-b", "metal"}, true},
      {"Color", {"--color=always", "-n", "metal"}, true},
      {"ColorInvertContext", {"--color=always", "-v", "-C", "1", "metal"}, true},
      {"AfterContext", {"-A", "3", "foo"}, true},
      {"BeforeContext", {"-B", "3", "-n", "after"}, true},
      {"Context", {"-C", "1", "-b", "x"}, true},
      {"ContextGroups", {"-A", "1", "-n", "-e", "bar", "-e", "x"}, true},
      {"MaxCountTrails", {"-m", "2", "-A", "1", "-n", "metal"}, true},
      {"MaxCountContext", {"-m", "1", "-A", "2", "metal"}, true},
      // -m has one scanner print as it goes, on any member of the team.
      {"MaxCountBeforeContext", {"-m", "1", "-B", "3", "-b", "after"}, true},
      {"NullData", {"-z", "-o", "-b", "metal"}, true},
  };
  static std::deque<std::string> names;
  for (const LongCase& c : longs) {
    if (c.from_file) {
      names.push_back(std::string("LinesOverABlock") + c.name);
      Args file = c.args;
      file.push_back("long-lines.txt");
      cases.push_back({names.back().c_str(), file});
    }
    names.push_back(std::string("LinesOverABlock") + c.name + "StdinPipe");
    cases.push_back({names.back().c_str(), c.args, Stdin::kPipe, "long-lines.txt"});
  }
  return cases;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExactAgainstGrep);
INSTANTIATE_TEST_SUITE_P(Cases, ExactAgainstGrep, ::testing::ValuesIn(ThisSuite(ExactCases())),
                         [](const ::testing::TestParamInfo<ExactCase>& p) {
                           return std::string(p.param.name);
                         });

#if !GREP_PARALLEL_SUITE
// Runs that a shell sets up: an endless or slow stream, a device, standard
// input redirected from the file that standard output writes to.  SCRIPT is
// run by sh in a directory of its own that holds out (0123456789 and an
// LF) and other.txt (zzz0 and an LF); in it, g runs the program with its
// arguments, ended after 30 seconds (status 124), and $INPUTS is the
// folder of the shared inputs.
struct ShellCase {
  const char* name;
  const char* script;
};

struct ShellRun {
  Result result;
  std::string out_file;  // what out holds afterwards
};

ShellRun RunScript(const char* program, const char* script) {
  const Scratch dir;
  WriteFile(dir / "out", "0123456789\n");
  WriteFile(dir / "other.txt", "zzz0\n");
  Invocation inv;
  inv.argv = {"/bin/sh", "-c", std::string("g() { timeout 30 \"$PROGRAM\" \"$@\"; }\n") + script};
  inv.cwd = dir.path();
  inv.env = {std::string("PROGRAM=") + program, "INPUTS=" + Inputs::Get().dir()};
  ShellRun run;
  run.result = RunProgram(inv);
  run.out_file = ReadFile(dir / "out");
  return run;
}

class ShellAgainstGrep : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellAgainstGrep, EndsAndPrintsAsGrepDoes) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  const ShellCase& c = GetParam();
  Inputs::Get().Ensure({"text.txt"});
  const ShellRun gnu = RunScript(kGnuGrep, c.script);
  ASSERT_NE(gnu.result.status, 124) << "grep itself did not end: " << c.script;
  const ShellRun ours = RunScript(BRISALMA_GREP_EXE, c.script);
  EXPECT_NE(ours.result.status, 124) << "did not end within 30 seconds: " << c.script;
  EXPECT_EQ(ours.result.status, gnu.result.status) << c.script;
  EXPECT_TRUE(ours.result.out == gnu.result.out)
      << c.script << "\n"
      << FirstDifference(ours.result.out, gnu.result.out);
  EXPECT_EQ(ours.result.err, AsOurs(gnu.result.err)) << c.script;
  EXPECT_EQ(ours.out_file, gnu.out_file) << c.script;
}

std::vector<ShellCase> ShellCases() {
  return {
      // A binary stream is scanned as it arrives, its NULs ending lines:
      // -l, -q and -m end at their answer, though no LF ever comes.
      {"EndlessBinaryStreamListing", "(printf needle; exec cat /dev/zero) | g -l needle"},
      {"EndlessBinaryStreamQuiet", "(printf needle; exec cat /dev/zero) | g -q needle"},
      // The second needle's NUL comes in the same write: where it came
      // only with the zeros, grep itself ended or not by how the reads fell.
      {"EndlessBinaryStreamMaxCount",
       "(printf 'needle\\0x\\0needle\\0'; exec cat /dev/zero) | g -m 2 -c needle"},
      {"EndlessBinaryStreamMaxCountLines",
       "(printf 'text\\nneedle'; exec cat /dev/zero) | g -m 1 -n needle"},
      {"EndlessBinaryStreamInvert",
       "(printf 'a\\0needle\\0'; exec cat /dev/zero) | g -m 1 -c -v needle"},
      {"EndlessBinaryStreamAfterText",
       "(cat \"$INPUTS/text.txt\"; exec cat /dev/zero) | g -c -m 1 'last metal'"},
      {"EndlessDeviceMaxCount", "g -m 1 -c '' /dev/zero"},
      {"EndlessDeviceListing", "g -l '' /dev/zero"},
      // A writer that sends a NUL now and then, and stays.
      {"SlowBinaryStreamListing",
       "(printf 'needle\\0'; while :; do sleep 0.1; printf '\\0'; done) | g -l needle"},
      // Standard input from a file of /proc/sys.
      {"ProcSysOnStandardInput", "g -n '' < /proc/sys/vm/swappiness"},
      // Standard input that is the output is refused when lines are
      // printed, whatever names it; not under -q, -c, -l, -L, -m 0 or -m 1,
      // as grep has it.
      {"StandardInputIsTheOutput", "g 0 < out >> out"},
      {"StandardInputNamedIsTheOutput", "g 0 - < out >> out"},
      {"StandardInputTwiceIsTheOutput", "g 0 - - < out >> out"},
      {"StandardInputIsTheOutputLabelled", "g --label=the-input -H 0 < out >> out"},
      {"StandardInputIsTheOutputAmongFiles", "g 0 other.txt - < out >> out"},
      {"StandardInputIsTheOutputNoMessages", "g -s 0 < out >> out"},
      {"StandardInputIsTheOutputInverted", "g -v x < out >> out"},
      {"StandardInputIsTheOutputContext", "g -A 1 -m 2 -n 0 < out >> out"},
      {"StandardInputIsTheOutputEmptied", "g 0 < out > out"},
      {"StandardInputIsTheOutputQuiet", "g -q 0 < out >> out"},
      {"StandardInputIsTheOutputCount", "g -c 0 < out >> out"},
      {"StandardInputIsTheOutputListing", "g -l 0 < out >> out"},
      {"StandardInputIsTheOutputListingWithout", "g -L 0 < out >> out"},
      {"StandardInputIsTheOutputMaxCountOne", "g -m 1 0 < out >> out"},
      {"StandardInputIsTheOutputMaxCountZero", "g -m 0 0 < out >> out"},
      {"StandardInputIsAnotherFile", "g 0 - < other.txt >> out"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellAgainstGrep, ::testing::ValuesIn(ShellCases()),
                         [](const ::testing::TestParamInfo<ShellCase>& p) {
                           return std::string(p.param.name);
                         });
#endif
// ---- Encoding errors: a UTF-8 locale against the C locale ----

bool HaveUtf8Locale() {
  const locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

struct EncodingCase {
  const char* name;
  Args args;
  // Whether grep takes a printed line for binary data in the locale.
  bool binary;
  Args locale = {"LC_ALL=C.UTF-8"};
  Stdin in = Stdin::kEmpty;
  const char* input_file = nullptr;
  Args Names() const {
    Args names = args;
    if (input_file != nullptr) names.push_back(input_file);
    return names;
  }
};

class EncodingAgainstGrep : public ::testing::TestWithParam<EncodingCase> {};

// In the locale of the case, brisalma-grep prints what grep -F prints, its
// message and its status: a line (under -o, a hit) with an encoding error is
// binary data, not printed, and "binary file matches" ends the file; in the
// C locale the same command prints bytes as they are, as grep does.
TEST_P(EncodingAgainstGrep, BinaryInTheLocaleBytesInC) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  if (!HaveUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale";
  const EncodingCase& c = GetParam();
  Inputs::Get().Ensure(c.Names());
  const std::string input =
      c.input_file != nullptr ? ReadFile(Inputs::Get().dir() + "/" + c.input_file) : "";
  for (const bool in_locale : {true, false}) {
    const Args env = in_locale ? c.locale : Args{"LC_ALL=C"};
    SCOPED_TRACE(env.back());
    const Result ours = Ours(c.args, c.in, input, "", env);
    const Result gnu = Gnu({"-F"}, c.args, c.in, input, "", env);
    EXPECT_EQ(ours.status, gnu.status) << Joined(c.args);
    EXPECT_TRUE(ours.out == gnu.out) << Joined(c.args) << "\n"
                                     << FirstDifference(ours.out, gnu.out);
    EXPECT_EQ(ours.err, AsOurs(gnu.err)) << Joined(c.args);
    const bool binary = gnu.err.find("binary file matches") != std::string::npos;
    EXPECT_EQ(binary, c.binary && in_locale) << "grep's messages: " << gnu.err;
  }
}

std::vector<EncodingCase> EncodingCases() {
  return {
      {"Lines", {"-n", "metal", "utf8.txt"}, true},
      {"LatinOneText", {"-n", "caf", "text.txt"}, true},
      {"ValidCharacters", {"-n", "-e", "\xe2\x82\xac", "-e", "\xf8\x88", "utf8.txt"}, false},
      {"Count", {"-c", "metal", "utf8.txt", "text.txt"}, false},
      {"Listing", {"-l", "metal", "utf8.txt", "text.txt", "plain.txt"}, false},
      {"Quiet", {"-q", "band", "utf8.txt"}, false},
      {"OnlyMatchingValidHits", {"-o", "-b", "metal", "utf8.txt"}, false},
      {"OnlyMatchingBadHit",
       {"-o", "-n", "-e", "metal", "-e", "\x82", "-e", "band", "utf8.txt"},
       true},
      {"Invert", {"-v", "-n", "metal", "utf8.txt"}, true},
      {"InvertOnlyMatchingContext", {"-v", "-o", "-A", "1", "metal", "utf8.txt"}, false},
      // Under -v the selected lines that follow each other are one group:
      // one kept out among them parts nothing.
      {"InvertAfterContext", {"-v", "-A", "2", "-n", "metal", "utf8.txt"}, true},
      {"InvertBeforeContext", {"-v", "-B", "1", "-b", "-e", "e", "-e", "x", "utf8.txt"}, true},
      {"Context", {"-C", "2", "-n", "band", "utf8.txt"}, true},
      {"AfterContext", {"-A", "4", "-n", "metal", "utf8.txt"}, true},
      {"AfterContextOfEveryLine", {"-A", "2", "-b", "-e", "band", "-e", "x", "utf8.txt"}, true},
      {"BeforeContext", {"-B", "3", "-b", "metal", "utf8.txt"}, true},
      {"ContextSeveralFiles",
       {"-A", "1", "-B", "2", "band", "utf8.txt", "plain.txt", "text.txt"},
       true},
      {"Color", {"--color=always", "-H", "metal", "utf8.txt"}, true},
      {"MaxCount", {"-m", "40", "-n", "metal", "utf8.txt"}, true},
      {"MaxCountContext", {"-m", "40", "-A", "2", "-n", "metal", "utf8.txt"}, true},
      {"InitialTab", {"-T", "-n", "band", "utf8.txt"}, true},
      {"NullData", {"-z", "-n", "metal", "utf8.txt"}, true},
      {"Text", {"-a", "-n", "metal", "utf8.txt"}, false},
      {"BinaryFilesText", {"--binary-files=text", "-C", "1", "metal", "utf8.txt"}, false},
      {"WithoutMatch", {"-I", "-n", "metal", "utf8.txt"}, false},
      {"WithoutMatchContext", {"-I", "-A", "2", "metal", "utf8.txt", "text.txt"}, false},
      {"NoMessages", {"-s", "metal", "utf8.txt"}, true},
      {"StdinPipe", {"-n", "metal"}, true, {"LC_ALL=C.UTF-8"}, Stdin::kPipe, "utf8.txt"},
      {"StdinPipeContext",
       {"-C", "1", "-n", "metal"},
       true,
       {"LC_ALL=C.UTF-8"},
       Stdin::kPipe,
       "utf8.txt"},
      // The locale as grep finds it: LC_ALL, else LC_CTYPE, else LANG; one
      // that is not installed is the C locale.
      {"LocaleFromLang", {"-n", "metal", "utf8.txt"}, true, {"LC_ALL=", "LANG=C.UTF-8"}},
      {"LocaleFromCtype",
       {"-n", "metal", "utf8.txt"},
       true,
       {"LC_ALL=", "LANG=C", "LC_CTYPE=C.UTF-8"}},
      {"LocaleAllOverLang", {"-n", "metal", "utf8.txt"}, false, {"LC_ALL=C", "LANG=C.UTF-8"}},
      {"LocaleNotInstalled", {"-n", "metal", "utf8.txt"}, false, {"LC_ALL=xx_YY.UTF-8"}},
      // Several rounds of pieces: the pieces print at once, or keep their
      // lines for the context.
      {"ParallelBlocksLines", {"-n", "metal", "utf8-big.txt"}, true},
      {"ParallelBlocksCount", {"-c", "band", "utf8-big.txt"}, false},
      {"ParallelBlocksOnlyMatching",
       {"-o", "-b", "-e", "\xed\xa0", "-e", "band", "utf8-big.txt"},
       true},
      {"ParallelBlocksContext", {"-C", "1", "-n", "band", "utf8-big.txt"}, true},
      {"ParallelBlocksAfterContext", {"-A", "3", "-b", "metal band", "utf8-big.txt"}, true},
  };
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EncodingAgainstGrep);
INSTANTIATE_TEST_SUITE_P(Cases, EncodingAgainstGrep,
                         ::testing::ValuesIn(ThisSuite(EncodingCases())),
                         [](const ::testing::TestParamInfo<EncodingCase>& p) {
                           return std::string(p.param.name);
                         });

#if GREP_PARALLEL_SUITE
// brisalma-grep with ARGS in the inputs' folder on teams of 1, 2, 7 and 16
// threads: each prints what GNU grep printed (GNU), with its status.
void ExpectGrepsOutputOnEveryTeam(const Args& args, const Result& gnu) {
  for (const int threads : {1, 2, 7, 16}) {
    Invocation inv;
    inv.argv = {BRISALMA_GREP_EXE};
    inv.argv.insert(inv.argv.end(), args.begin(), args.end());
    inv.cwd = Inputs::Get().dir();
    inv.env = {"OMP_NUM_THREADS=" + std::to_string(threads)};
    const Result ours = RunProgram(inv);
    EXPECT_EQ(ours.status, gnu.status) << threads << " threads:" << Joined(args);
    EXPECT_TRUE(ours.out == gnu.out) << threads << " threads:" << Joined(args) << "\n"
                                     << FirstDifference(ours.out, gnu.out);
    EXPECT_EQ(ours.err, AsOurs(gnu.err)) << threads << " threads:" << Joined(args);
  }
}
#endif

#if GREP_PARALLEL_SUITE
// Context is printed in file order from the lines around each selected
// line, wherever the rounds and pieces of the file end: a group's leading
// context may lie in an earlier round, its trailing context run into the
// next, and groups merge across them.  The input, of more than three blocks,
// has marked lines in clusters around the ends of rounds and pieces and
// scattered elsewhere; the shapes (-A, -B, -C, -NUM, -m, -v, -o, -n, -b,
// separators) are drawn at random, and every team prints grep's output.
TEST(Context, RandomShapesAcrossPiecesAndRoundsOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Rng rng(2027);
  const uint64_t near[] = {0x10000,         3 * 0x40000,      kBlock - 300,    kBlock,
                           2 * kBlock - 40, 2 * kBlock + 200, 3 * kBlock - 10, 3 * kBlock};
  std::string text;
  for (uint64_t n = 0; text.size() < 3 * kBlock + 50000; ++n) {
    bool close = false;
    for (const uint64_t at : near)
      close = close || (text.size() + 600 > at && text.size() < at + 600);
    const bool mark = close ? rng.Below(3) == 0 : rng.Below(400) == 0;
    text += "line " + std::to_string(n) + (mark ? " needle " : " ") +
            std::string(rng.Below(60), static_cast<char>('a' + rng.Below(26))) + "\n";
  }
  WriteFile(Inputs::Get().dir() + "/context.txt", text);
  for (int round = 0; round < 16; ++round) {
    auto length = [&] { return std::to_string(rng.Below(4) == 0 ? rng.Below(400) : rng.Below(6)); };
    Args args;
    switch (rng.Below(5)) {
      case 0:
        args = {"-A", length()};
        break;
      case 1:
        args = {"-B", length()};
        break;
      case 2:
        args = {"-C", length()};
        break;
      case 3:
        args = {"-" + std::to_string(1 + rng.Below(9))};
        break;
      default:
        args = {"-A", length(), "-B", length()};
        break;
    }
    if (rng.Below(2) == 0) args.push_back("-n");
    if (rng.Below(3) == 0) args.push_back("-b");
    if (rng.Below(6) == 0) args.push_back("-o");
    const bool invert = rng.Below(6) == 0;
    if (invert) args.push_back("-v");
    // -v selects nearly every line: -m keeps the output small.
    if (invert || rng.Below(4) == 0)
      args.insert(args.end(), {"-m", std::to_string(1 + rng.Below(invert ? 30000 : 300))});
    if (rng.Below(5) == 0) args.push_back("--group-separator=##");
    if (rng.Below(8) == 0) args.push_back("--no-group-separator");
    args.insert(args.end(), {"needle", "context.txt"});
    const Result gnu = Gnu({"-F"}, args);
    ASSERT_EQ(gnu.status, 0) << Joined(args);
    ExpectGrepsOutputOnEveryTeam(args, gnu);
  }
}

// The readers of a round look for a NUL in each piece as they read it, and
// a round that holds one is searched again as binary; -z reads a file one
// stretch at a time and swaps its line ends before the team scans it.
// Wherever the pieces end, every team prints grep's lines, message and
// status.
TEST(ReadPaths, BinaryAndNullDataOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  const std::vector<Args> cases = {
      {"-n", "metal", "nul-rounds.bin"},
      {"-c", "e", "nul-rounds.bin"},
      {"-c", "e", "nul-past-block.bin"},
      {"-v", "-c", "metal", "nul-rounds.bin"},
      {"-C", "1", "-b", "heavy band", "nul-rounds.bin"},
      {"-o", "-n", "metal", "nul-late.bin"},
      {"-I", "-c", "metal", "nul-late.bin"},
      {"-n", "metal", "nul-block-end.bin"},
      {"-l", "metal", "nul-late.bin", "nul-rounds.bin"},
      {"-z", "-n", "-b", "band", "records-big.z"},
      // More selected lines than the pieces keep: printed in order instead.
      {"-C", "1", "-n", "e", "dense.txt"},
      {"-v", "-B", "2", "-b", "x", "dense.txt"},
      {"-z", "-C", "1", "-m", "500", "fatigue", "records-big.z"},
      // No LF at all: the NULs end the lines of every round.
      {"-c", "", "nuls.bin"},
      {"-m", "4", "-c", "needle", "nuls.bin"},
  };
  for (const Args& args : cases) {
    Inputs::Get().Ensure(args);
    const Result gnu = Gnu({"-F"}, args);
    ASSERT_NE(gnu.status, 2) << Joined(args);
    ExpectGrepsOutputOnEveryTeam(args, gnu);
  }
}
#endif

#if GREP_PARALLEL_SUITE
// -m's budget is what is left of it after the lines selected before: a
// count of two thirds of the selected lines reaches past the first block,
// read in rounds (a file), in stretches (-z, a pipe); every team stops
// where grep stops.
TEST(MaxCount, BudgetSpansBlocksOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  const struct {
    Args flags;
    const char* pattern;
    const char* file;
  } cases[] = {{{}, "metal", "big.txt"}, {{"-z"}, "e", "records-big.z"}};
  for (const auto& c : cases) {
    Inputs::Get().Ensure({c.file});
    const std::string text = ReadFile(Inputs::Get().dir() + "/" + c.file);
    Args count = c.flags;
    count.insert(count.end(), {"-c", c.pattern});
    auto selected = [&](const std::string& input) {
      const Result r = Gnu({"-a", "-F"}, count, Stdin::kPipe, input);
      return std::stoull(r.out);
    };
    const uint64_t budget = selected(text) * 2 / 3;
    ASSERT_GT(budget, selected(text.substr(0, kBlock)))
        << c.file << ": the budget ends in the first block";
    Args args = count;
    args.insert(args.end(), {"-m", std::to_string(budget), c.file});
    const Result gnu = Gnu({"-F"}, args);
    ASSERT_EQ(gnu.out, std::to_string(budget) + "\n");
    ExpectGrepsOutputOnEveryTeam(args, gnu);
    // The same from a pipe, numbered: the last line grep prints is ours.
    const Args piped = {"-n", "-m", std::to_string(budget), c.pattern};
    Args numbered = c.flags;
    numbered.insert(numbered.end(), piped.begin(), piped.end());
    const Result want = Gnu({"-a", "-F"}, numbered, Stdin::kPipe, text);
    const Result ours = Ours(numbered, Stdin::kPipe, text);
    EXPECT_EQ(ours.status, 0) << c.file;
    EXPECT_TRUE(ours.out == want.out) << c.file << "\n" << FirstDifference(ours.out, want.out);
  }
}
#endif

#if GREP_PARALLEL_SUITE
// A pattern with an LF is one pattern per line of it, as grep takes it, so
// its hits never run across lines: whatever the team and wherever it cuts
// the input, the lines printed are grep's.  The patterns are cut out of the
// input around its LFs near the borders of portions and blocks.
TEST(LineFeedInPattern, EachLineIsAPatternOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Inputs::Get().Ensure({"big.txt"});
  const std::string text = ReadFile(Inputs::Get().dir() + "/big.txt");
  // How many bytes the pattern takes before the LF and after it.
  const struct { size_t before, after; } shapes[] = {{3, 3}, {0, 4}, {5, 0}, {12, 30}};
  const uint64_t near[] = {5 * 0x70000 + 77, kBlock, 2 * kBlock + 12, 3 * kBlock + 5000};
  for (const uint64_t at : near) {
    for (const auto& shape : shapes) {
      const size_t lf = text.find('\n', at);
      ASSERT_NE(lf, std::string::npos);
      const std::string pattern = text.substr(lf - shape.before, shape.before + 1 + shape.after);
      // An empty line of the pattern selects every line: count them.
      const bool every = pattern.front() == '\n' || pattern.back() == '\n' ||
                         pattern.find("\n\n") != std::string::npos;
      const Args args = {every ? "-c" : "-n", "-e", pattern, "big.txt"};
      const Result gnu = Gnu({"-a", "-F"}, args);
      ASSERT_EQ(gnu.status, 0) << Joined(args);
      ExpectGrepsOutputOnEveryTeam(args, gnu);
    }
  }
}
#endif

#if GREP_PARALLEL_SUITE
// A file is read and scanned in rounds of pieces, each piece's lines from
// the byte after the last LF before it: whatever the team, and so wherever
// the pieces end (64 to 256 KB apart, from each round's start), the lines,
// numbers, offsets and counts are grep's.  The patterns are cut out of the
// input where pieces of some team end, across the LF there or just before
// it, so that a line cut by a piece end is the one selected.
TEST(RoundsOfPieces, PatternsCutAtPieceEndsOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Inputs::Get().Ensure({"big.txt"});
  const std::string text = ReadFile(Inputs::Get().dir() + "/big.txt");
  const uint64_t ends[] = {3 * 0x10000, 0x1c000 * 5, 0x40000 * 7, kBlock + 0x40000,
                           3 * kBlock + 0x10000};
  const Args shapes[] = {{"-n"}, {"-b"}, {"-c"}, {"-n", "-m", "2"}};
  for (const uint64_t end : ends) {
    for (const size_t before : {size_t{1}, size_t{6}}) {
      // The line that holds byte END - BEFORE, from there to its LF.
      size_t from = static_cast<size_t>(end) - before;
      const size_t lf = text.find('\n', from);
      ASSERT_NE(lf, std::string::npos);
      if (lf == from) --from;  // at least one byte before the LF
      const std::string pattern = text.substr(from, std::min<size_t>(lf - from, 12));
      for (const Args& shape : shapes) {
        Args args = shape;
        args.insert(args.end(), {"-e", pattern, "big.txt"});
        const Result gnu = Gnu({"-a", "-F"}, args);
        ASSERT_EQ(gnu.status, 0) << Joined(args);
        ExpectGrepsOutputOnEveryTeam(args, gnu);
      }
    }
  }
}

// Many patterns are one automaton, shared by every member of the team:
// patterns cut out of the input across the LFs where pieces, portions and
// blocks of some team end (a cut across an LF is two patterns), among a
// thousand others, select on every team, as words, ignoring case, whole
// lines or the other lines, what grep selects.
TEST(RoundsOfPieces, ManyPatternsCutAtPieceEndsOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Inputs::Get().Ensure({"big.txt"});
  const std::string text = ReadFile(Inputs::Get().dir() + "/big.txt");
  std::string pats = TenThousandPatterns().substr(0, 20000);
  pats.resize(pats.rfind('\n') + 1);
  for (uint64_t end = 0x10000; end < text.size(); end += 0x10000 + end / 7) {
    for (const size_t before : {size_t{1}, size_t{5}, size_t{30}}) {
      const size_t lf = text.find('\n', static_cast<size_t>(end) - before);
      if (lf == std::string::npos) break;
      pats += text.substr(lf - std::min(lf, before), before + 1 + before % 4) + "\n";
      pats += text.substr(lf + 1, 3 + before) + "\n";
    }
  }
  WriteFile(Inputs::Get().dir() + "/cutpats.txt", pats);
  const Args shapes[] = {{"-n"},       {"-c", "-w"},       {"-b", "-i", "-w"},
                         {"-c", "-x"}, {"-c", "-v", "-x"}, {"-n", "-m", "3", "-i"}};
  for (const Args& shape : shapes) {
    Args args = shape;
    args.insert(args.end(), {"-f", "cutpats.txt", "big.txt"});
    const Result gnu = Gnu({"-a", "-F"}, args);
    ASSERT_EQ(gnu.status, 0) << Joined(args);
    ExpectGrepsOutputOnEveryTeam(args, gnu);
  }
}

// Every read of the file comes back half full, and the file seems to end
// early, as one that shrank after it was measured: the round that meets the
// end keeps nothing of what it found, and the file is read on to its new
// end.  What is printed is grep's output for the bytes that were there.
TEST(RoundsOfPieces, FileThatShrankIsSearchedToItsNewEnd) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Inputs::Get().Ensure({"big.txt"});
  const std::string text = ReadFile(Inputs::Get().dir() + "/big.txt");
  const Scratch scratch;
  for (const uint64_t end : {uint64_t{1000}, kBlock / 2 + 17, 2 * kBlock + 3}) {
    WriteFile(scratch / "cut.txt", text.substr(0, static_cast<size_t>(end)));
    const Args args = {"-n", "-b", "e", "cut.txt"};
    Invocation gnu_inv;
    gnu_inv.argv = {kGnuGrep, "-a", "-F", "-n", "-b", "e", "cut.txt"};
    gnu_inv.cwd = scratch.path();
    const Result gnu = RunProgram(gnu_inv);
    ASSERT_EQ(gnu.status, 0);
    for (const int threads : {1, 4, 16}) {
      Invocation inv;
      inv.argv = {BRISALMA_GREP_EXE, "-n", "-b", "e", "big.txt"};
      inv.cwd = Inputs::Get().dir();
      inv.env = {"OMP_NUM_THREADS=" + std::to_string(threads),
                 std::string("LD_PRELOAD=") + SHORT_READS_LIBRARY, "SHORT_READS_FILE=big.txt",
                 "SHORT_READS_END=" + std::to_string(end), "SHORT_READS_MARK=" + scratch / "mark"};
      const Result ours = RunProgram(inv);
      EXPECT_EQ(ours.status, 0) << threads << " threads, end " << end << ": " << ours.err;
      EXPECT_TRUE(ours.out == gnu.out) << threads << " threads, end " << end << "\n"
                                       << FirstDifference(ours.out, gnu.out);
    }
    EXPECT_EQ(access((scratch / "mark").c_str(), F_OK), 0) << "the reads were not cut";
  }
}

// Every read of the input of more than a bound fails with ENOMEM, as a file
// of /proc/sys refuses a read of 4 MiB or more: each is asked again smaller,
// never reported, and what is printed is grep's, on every team.  The reads
// refused: the pieces of a file's rounds, a pipe's reads, and the reads of a
// file one stretch at a time as they grow (after a NUL, and under -z).
TEST(RefusedReads, ReadsRefusedAsTooLargeAreAskedAgainSmallerOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  struct Case {
    Args args;
    const char* stdin_file;  // read from a pipe; else the last argument names the input
    uint64_t most;           // the largest read that passes
  };
  const Case cases[] = {
      {{"-n", "-b", "e", "big.txt"}, nullptr, 40000},
      {{"-c", "metal"}, "big.txt", 40000},
      {{"-n", "-C", "1", "heavy band"}, "big.txt", 40000},
      {{"-c", "", "nuls.bin"}, nullptr, 1000000},
      {{"-z", "-n", "-b", "band", "records-big.z"}, nullptr, 1000000},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    Args names = c.args;
    if (c.stdin_file != nullptr) names.push_back(c.stdin_file);
    Inputs::Get().Ensure(names);
    const std::string input =
        c.stdin_file != nullptr ? ReadFile(Inputs::Get().dir() + "/" + c.stdin_file) : "";
    const Stdin in = c.stdin_file != nullptr ? Stdin::kPipe : Stdin::kEmpty;
    const Result gnu = Gnu({"-F"}, c.args, in, input);
    ASSERT_EQ(gnu.status, 0) << Joined(c.args);
    const std::string target =
        c.stdin_file != nullptr ? "/proc/self/fd/0" : Inputs::Get().dir() + "/" + c.args.back();
    for (const int threads : {1, 2, 7, 16}) {
      SCOPED_TRACE(std::to_string(threads) + " threads:" + Joined(c.args));
      unlink((scratch / "refused").c_str());
      const Result ours =
          Ours(c.args, in, input, "",
               {"OMP_NUM_THREADS=" + std::to_string(threads),
                std::string("LD_PRELOAD=") + REFUSED_READS_LIBRARY, "REFUSED_READS_FILE=" + target,
                "REFUSED_READS_OVER=" + std::to_string(c.most),
                "REFUSED_READS_MARK=" + scratch / "refused"});
      EXPECT_EQ(ours.status, gnu.status) << ours.err;
      EXPECT_TRUE(ours.out == gnu.out) << FirstDifference(ours.out, gnu.out);
      EXPECT_EQ(ours.err, AsOurs(gnu.err));
      EXPECT_EQ(access((scratch / "refused").c_str(), F_OK), 0) << "no read was refused";
    }
  }
}
#endif

#if GREP_PARALLEL_SUITE
// Small files are searched whole, each by one member of the team, and their
// output handed over in walk order: whatever the team, the output, the
// messages in their places and the status are grep's.  Among the files: hits
// and misses, an empty one, one without a last LF, one unreadable (unless
// root runs the tests), one past the size read whole, one whose output is
// past what a member may hold; among the operands: a missing file, a
// directory without -r, standard input.
TEST(ManySmallFiles, WhatGrepPrintsOnEveryTeam) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Inputs::Get().Ensure({"small", "text.txt"});
  const std::string input = ReadFile(Inputs::Get().dir() + "/text.txt");
  Args operands;
  for (int k = 0; k < 120; ++k) {
    operands.push_back("small/d" + std::to_string(k % 3) + "/f" + std::to_string(k) + ".txt");
    if (k == 40) operands.push_back("missing.txt");
    if (k == 70) operands.push_back("small/d1");
    if (k == 100) operands.push_back("-");
  }
  // A directory operand counts as a file without lines for grep's -c and -L
  // and is only a message for ours: it goes with the other options alone.
  auto with = [&](Args args) {
    const bool counted = args[0] == "-c" || args[0] == "-L";
    for (const std::string& o : operands)
      if (!counted || o != "small/d1") args.push_back(o);
    return args;
  };
  const std::vector<Args> cases = {
      {"-r", "metal", "small"},
      {"-rc", "metal", "small"},
      {"-rl", "metal", "small"},
      {"-rL", "metal", "small"},
      {"-rnH", "metal", "small"},
      {"-rh", "-m", "1", "-n", "metal", "small"},
      {"-r", "-b", "--color=always", "-i", "METAL", "small"},
      {"-rn", "", "small"},
      {"-rq", "metal", "small"},
      {"-rq", "zzzz", "small"},
      // The first hit comes after the message of a missing file; after a
      // hit, the next missing file is never reached.
      {"-q", "Marker", "missing.txt", "small/d0/f3.txt", "small/d1", "gone.txt"},
      with({"-n", "metal"}),
      with({"-c", "metal"}),
      with({"-L", "metal"}),
      with({"-m", "1", "heavy"}),
  };
  for (const Args& args : cases) {
    Invocation gnu_inv;
    gnu_inv.argv = {kGnuGrep, "-a", "-F"};
    gnu_inv.argv.insert(gnu_inv.argv.end(), args.begin(), args.end());
    gnu_inv.cwd = Inputs::Get().dir();
    gnu_inv.stdin_kind = Stdin::kPipe;
    gnu_inv.input = input;
    const Result gnu = RunProgram(gnu_inv);
    if (gnu.status == 0 && args[0] != "-rq" && args[0] != "-q" && args[0] != "-rL") {
      EXPECT_FALSE(gnu.out.empty()) << Joined(args);
    }
    for (const int threads : {1, 2, 16}) {
      Invocation inv = gnu_inv;
      inv.argv = {BRISALMA_GREP_EXE};
      inv.argv.insert(inv.argv.end(), args.begin(), args.end());
      inv.env = {"OMP_NUM_THREADS=" + std::to_string(threads)};
      const Result ours = RunProgram(inv);
      EXPECT_EQ(ours.status, gnu.status) << threads << " threads:" << Joined(args);
      EXPECT_TRUE(ours.out == gnu.out) << threads << " threads:" << Joined(args) << "\n"
                                       << FirstDifference(ours.out, gnu.out);
      EXPECT_EQ(ours.err, AsOurs(gnu.err)) << threads << " threads:" << Joined(args);
    }
  }
}
#endif

// ---- Wildcards against grep -x -i -E ----

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The wildcard language in ERE: each wildcard one class, every other byte
// in brackets or escaped.
std::string ToEre(const std::string& p) {
  std::string ere = "(";
  for (unsigned char c : p) {
    switch (c) {
      case '*':
        ere += ".*";
        break;
      case '@':
        ere += ".?";
        break;
      case '#':
        ere += ".";
        break;
      case '^':
        ere += "[A-Za-z]?";
        break;
      case '$':
        ere += "[A-Za-z]";
        break;
      case '|':
        ere += "[^A-Za-z]?";
        break;
      case '~':
        ere += "[^A-Za-z]";
        break;
      default:
        if (std::string("\\.[]()+?{}").find(static_cast<char>(c)) != std::string::npos) {
          ere += '\\';
          ere += static_cast<char>(c);
        } else {
          ere += static_cast<char>(c);
        }
    }
  }
  // One CR before the LF is not part of the line the regime matches.
  return ere + ")\r?";
}

// Drops grep's lines that the wildcards regime does not examine: longer
// than its limit.  OUT has no prefixes.
std::string WithoutLongLines(const std::string& out, size_t limit) {
  std::string kept;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t lf = out.find('\n', pos);
    if (lf - pos < limit) kept += out.substr(pos, lf - pos + 1);
    pos = lf + 1;
  }
  return kept;
}

struct WildCase {
  const char* pattern;
  const char* file;
  Args flags;
  Args Names() const { return {file}; }
};

class WildcardsAgainstGrep : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildcardsAgainstGrep, PrintsWhatGrepWholeLineIgnoringCasePrints) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  const WildCase& c = GetParam();
  Inputs::Get().Ensure(c.Names());
  // Several patterns, one per line of c.pattern, each its own -e.
  Args ours_args = c.flags;
  Args gnu_args = c.flags;
  ours_args.push_back("-g");
  for (const std::string& p : Lines(c.pattern)) {
    ours_args.insert(ours_args.end(), {"-e", p});
    gnu_args.insert(gnu_args.end(), {"-e", ToEre(p)});
  }
  ours_args.push_back(c.file);
  gnu_args.push_back(c.file);
  const Result ours = Ours(ours_args);
  Result gnu = Gnu({"-a", "-x", "-i", "-E"}, gnu_args);
  if (c.flags.empty()) gnu.out = WithoutLongLines(gnu.out, 21170);
  EXPECT_EQ(ours.status, gnu.status) << Joined(ours_args);
  EXPECT_TRUE(ours.out == gnu.out) << Joined(ours_args) << "\n"
                                   << FirstDifference(ours.out, gnu.out);
  EXPECT_EQ(ours.err, "");
}

// Most inputs here have no CR; where they have, the translation lets one CR
// stand before the LF, as the regime drops it, and the patterns end in a
// way that cannot take the CR itself.
std::vector<WildCase> WildCases() {
  return {
      {"*metal*", "plain.txt", {}},
      {"METAL", "plain.txt", {"-n"}},
      {"a@b#*", "plain.txt", {}},
      {"*$~$*", "plain.txt", {"-c"}},
      {"out^^^^^^^^^^^^^ize*", "words.txt", {}},
      {"^^^^", "words.txt", {"-n"}},
      {"*", "plain.txt", {"-c"}},
      {"*|5", "plain.txt", {"-b"}},
      {"c@f#*", "plain.txt", {}},
      {"*fatigue", "big.txt", {"-n"}},
      {"m#tal*", "big.txt", {"-c"}},
      {"*metal*\n^^^^^\nab", "plain.txt", {"-n"}},  // several patterns
      {"*fatigue\n$5*", "big.txt", {"-c"}},
      {"*metal*", "plain.txt", {"-v", "-n"}},
      {"m#tal*", "big.txt", {"-v", "-c"}},
      // -o: the whole line is the hit; context around whole-line matches.
      {"*metal*", "plain.txt", {"-o", "-b"}},
      {"*fatigue", "big.txt", {"-C", "2", "-n"}},
  };
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WildcardsAgainstGrep);
INSTANTIATE_TEST_SUITE_P(Patterns, WildcardsAgainstGrep,
                         ::testing::ValuesIn(ThisSuite(WildCases())),
                         [](const ::testing::TestParamInfo<WildCase>& p) {
                           return "Case" + std::to_string(p.index);
                         });

// ---- Fuzzy against the plain Levenshtein model ----

size_t Levenshtein(const std::string& a, const std::string& b) {
  return reference::Levenshtein(a, b);
}

std::string Lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// What -k K PATTERN prints, line by line: one CR before the LF is not part
// of the compared line, lines over 126 bytes are skipped, a last line
// without LF gets one.
std::string FuzzyModel(const std::string& text, const std::string& pattern, size_t k, bool numbers,
                       bool fold) {
  std::string out;
  size_t pos = 0;
  uint64_t number = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    const std::string line = text.substr(pos, lf - pos);
    ++number;
    pos = lf + 1;
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (bare.size() > 126) continue;
    bool near = false;  // within the distance of any of the patterns
    for (const std::string& p : Lines(pattern))
      near = near || (fold ? Levenshtein(Lowered(bare), Lowered(p)) : Levenshtein(bare, p)) <= k;
    if (!near) continue;
    if (numbers) out += std::to_string(number) + ":";
    out += line + "\n";
  }
  return out;
}

struct FuzzyCase {
  const char* pattern;
  uint32_t k;
  const char* file;
  bool numbers;
  bool fold;
  Args Names() const { return {file}; }
};

class FuzzyAgainstModel : public ::testing::TestWithParam<FuzzyCase> {};

TEST_P(FuzzyAgainstModel, PrintsTheLinesWithinTheDistance) {
  const FuzzyCase& c = GetParam();
  Inputs::Get().Ensure(c.Names());
  Args args;
  if (c.numbers) args.push_back("-n");
  if (c.fold) args.push_back("-i");
  args.insert(args.end(), {"-k", std::to_string(c.k), "-e", c.pattern, c.file});
  const Result ours = Ours(args);
  const std::string want =
      FuzzyModel(ReadFile(Inputs::Get().dir() + "/" + c.file), c.pattern, c.k, c.numbers, c.fold);
  EXPECT_EQ(ours.status, want.empty() ? 1 : 0) << Joined(args);
  EXPECT_TRUE(ours.out == want) << Joined(args) << "\n" << FirstDifference(ours.out, want);
  EXPECT_FALSE(want.empty()) << "a case that selects nothing proves little: " << Joined(args);
}

std::vector<FuzzyCase> FuzzyCases() {
  return {
      {"metal", 0, "text.txt", false, false},
      {"metal", 1, "words.txt", true, false},
      {"metal band", 3, "text.txt", true, false},
      {"METAL", 1, "text.txt", false, true},
      {"", 1, "text.txt", true, false},
      {"heavy metal", 2, "big.txt", true, false},
      {"Outsize", 2, "words.txt", false, true},
      {"metal\nfatigue\nband", 1, "words.txt", true, false},  // one pattern per line
  };
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzyAgainstModel);
INSTANTIATE_TEST_SUITE_P(Distances, FuzzyAgainstModel, ::testing::ValuesIn(ThisSuite(FuzzyCases())),
                         [](const ::testing::TestParamInfo<FuzzyCase>& p) {
                           return "Case" + std::to_string(p.index);
                         });

#if !GREP_PARALLEL_SUITE
// -g and -k judge whole lines, so a line's hit is the whole line.  Under
// -v, -m leaves the rest of the input to trailing context, where -o shows
// only the lines the pattern selects; from a file and from a pipe.
TEST(WholeLineRegimes, InvertedTrailingContextShowsOnlyLinesThePatternSelects) {
  Inputs::Get().Ensure({"after-m.txt"});
  const std::string input = ReadFile(Inputs::Get().dir() + "/after-m.txt");
  ASSERT_EQ(input, "a\nbxb\nx\nX\nb x b\nxx\nx\r\nc\nx\n");
  struct Case {
    Args args;
    std::string out;
  };
  const Case cases[] = {
      // Wildcards ignore case and one CR before the LF.
      {{"-g", "-o", "-v", "-m", "1", "-A", "8", "-n", "x"}, "3-x\n4-X\n7-x\r\n9-x\n"},
      // Several patterns: "xx" is neither x nor b*.
      {{"-g", "-o", "-v", "-m", "1", "-A", "5", "-b", "-e", "x", "-e", "b*"},
       "2-bxb\n6-x\n8-X\n10-b x b\n"},
      // Within one edit of "xx": x, xx, x CR (the CR is not compared), x.
      {{"-k", "1", "-o", "-v", "-m", "1", "-A", "8", "-n", "xx"}, "3-x\n6-xx\n7-x\r\n9-x\n"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    args.push_back("after-m.txt");
    const Result file = Ours(args);
    EXPECT_EQ(file.status, 0) << Joined(args);
    EXPECT_EQ(file.out, c.out) << Joined(args);
    const Result piped = Ours(c.args, Stdin::kPipe, input);
    EXPECT_EQ(piped.status, 0) << Joined(c.args);
    EXPECT_EQ(piped.out, c.out) << Joined(c.args);
  }
}
#endif

}  // namespace
}  // namespace grep_test
