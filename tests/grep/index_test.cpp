// brisalma-index and brisalma-grep --index against brisalma-grep's own scan:
// the same standard output and status on random queries over inputs of the
// shapes an index must not get wrong, the stale and the verified index, and
// the documentation of the new program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/rng.h"
#include "grep/inputs.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

using Args = std::vector<std::string>;

Result Grep(const Scratch& dir, const Args& args) {
  Invocation inv;
  inv.argv = {BRISALMA_GREP_EXE};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = dir.path();
  return RunProgram(inv);
}

Result Index(const Scratch& dir, const Args& args) {
  Invocation inv;
  inv.argv = {BRISALMA_INDEX_EXE};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = dir.path();
  return RunProgram(inv);
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

std::string Shown(const Args& args) {
  std::string s;
  for (const std::string& a : args) {
    s += " '";
    for (char c : a)
      s += (c >= 32 && c < 127) ? std::string(1, c)
                                : "\\x" + std::to_string(static_cast<unsigned char>(c));
    s += "'";
  }
  return s;
}

// An input of each shape, with what it must hold.
struct Fixture {
  const char* name;
  std::string text;
};

std::string SortedWords(uint64_t seed, size_t count) {
  Rng rng(seed);
  std::vector<std::string> words;
  for (size_t k = 0; k < count; ++k) {
    std::string w;
    const uint32_t n = 1 + rng.Below(12);
    for (uint32_t j = 0; j < n; ++j)
      w += static_cast<char>('a' + rng.Below(rng.Chance(500) ? 4 : 26));
    if (rng.Chance(100)) w[0] = static_cast<char>(w[0] - 32);
    words.push_back(w);
  }
  std::sort(words.begin(), words.end());
  std::string s;
  for (const std::string& w : words) s += w + "\n";
  return s;
}

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  // Mixed text: CR LF lines, bytes 0x80-0xFF, a line longer than a block of
  // the index (and than its distinct lines' limit), no LF at the end.
  std::string mixed = TextOf(11, 300000, true);
  const size_t mid = mixed.find('\n', mixed.size() / 2) + 1;
  mixed.insert(mid, std::string(10000, 'q') + " metal " + std::string(300, 'z') + "\n" +
                        std::string(300, 'y') + "\n");
  f.push_back({"mixed", mixed});
  // Three parts of the build, merged: about 9 MB, the last line with its LF.
  f.push_back({"parts", TextOf(12, 9u << 20, true) + "\n"});
  // A line of 5 MB that crosses the 4 MiB border between two parts.
  f.push_back({"crossing", TextOf(13, 100000, false) + "\n" + std::string(5u << 20, 'm') +
                               "etal tail\n" + TextOf(14, 100000, false)});
  // Sorted words that share long prefixes: the walks' hops over subtrees.
  f.push_back({"words", SortedWords(15, 60000)});
  f.push_back({"empty", ""});
  return f;
}

void CheckShape(const Fixture& f) {
  const std::string& t = f.text;
  const std::string name = f.name;
  if (name == "mixed") {
    ASSERT_NE(t.find("\r\n"), std::string::npos) << "no CR LF line";
    ASSERT_TRUE(std::any_of(t.begin(), t.end(), [](char c) { return (c & 0x80) != 0; }))
        << "no byte past 0x7F";
    ASSERT_NE(t.find(std::string(10000, 'q')), std::string::npos) << "no line over 4 KB";
    ASSERT_NE(t.back(), '\n') << "ends with an LF";
  } else if (name == "parts") {
    ASSERT_GT(t.size(), 8u << 20) << "fewer than three parts of 4 MiB";
  } else if (name == "crossing") {
    const size_t at = t.find(std::string(5u << 20, 'm'));
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at, 4u << 20);
    ASSERT_GT(at + (5u << 20), 4u << 20) << "the long line does not cross 4 MiB";
  } else if (name == "words") {
    const std::vector<std::string> lines = LinesOf(t);
    ASSERT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    ASSERT_GT(lines.size(), 50000u);
  } else if (name == "empty") {
    ASSERT_TRUE(t.empty());
  }
}

const char kWildcards[] = "*@#^$|~";

// A random query of the file's LINES: an exact pattern cut from a line, a
// wildcard or a fuzzy pattern made from a line, with random options.
Args Query(Rng& rng, const std::vector<std::string>& lines) {
  Args args;
  auto some_line = [&](size_t most) {
    for (int tries = 0; tries < 50 && !lines.empty(); ++tries) {
      std::string l = lines[rng.Below(static_cast<uint32_t>(lines.size()))];
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty() && l.size() <= most) return l;
    }
    return std::string("metal");
  };
  const uint32_t regime = rng.Below(10);
  if (regime < 5) {
    const int count = rng.Chance(200) ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      std::string l = some_line(100000);
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(l.size()), 3 + rng.Below(10));
      const uint32_t at = rng.Below(static_cast<uint32_t>(l.size()) - n + 1);
      std::string p = l.substr(at, rng.Chance(50) ? 2 : n);  // now and then too short to index
      if (rng.Chance(300)) {
        for (char& c : p)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      args.push_back("-e");
      args.push_back(p);
    }
    if (rng.Chance(300)) args.push_back("-w");
    if (rng.Chance(150)) args.push_back("-x");
    if (rng.Chance(300)) args.push_back("-i");
    if (rng.Chance(200)) args.push_back("-o");
  } else if (regime < 8) {
    std::string p = some_line(60);
    const uint32_t edits = 1 + rng.Below(3);
    for (uint32_t e = 0; e < edits && !p.empty(); ++e) {
      const uint32_t at = rng.Below(static_cast<uint32_t>(p.size()));
      const char w = kWildcards[rng.Below(sizeof kWildcards - 1)];
      if (rng.Chance(400)) {
        p.replace(at, std::min<size_t>(p.size() - at, rng.Below(4)), "*");
      } else {
        p[at] = w;
      }
    }
    if (rng.Chance(300)) p = "*" + p;
    if (rng.Chance(200)) p += "*";
    args = {"-g", "-e", p};
  } else {
    std::string p = some_line(40);
    const uint32_t k = rng.Below(3);
    for (uint32_t e = 0; e < k && p.size() > 1; ++e) {
      const uint32_t at = rng.Below(static_cast<uint32_t>(p.size()));
      switch (rng.Below(3)) {
        case 0:
          p.erase(at, 1);
          break;
        case 1:
          p.insert(at, 1, static_cast<char>('a' + rng.Below(26)));
          break;
        default:
          p[at] = static_cast<char>('a' + rng.Below(26));
      }
    }
    args = {"-k", std::to_string(rng.Below(3)), "-e", p};
    if (rng.Chance(200)) args.push_back("-i");
  }
  for (const char* o : {"-n", "-b", "-H"})
    if (rng.Chance(300)) args.push_back(o);
  switch (rng.Below(12)) {
    case 0:
      args.push_back("-c");
      break;
    case 1:
      args.push_back("-l");
      break;
    case 2:
      args.push_back("-q");
      break;
    case 3:
    case 4:
      args.push_back("-" + std::string(1, "ABC"[rng.Below(3)]));
      args.push_back(std::to_string(rng.Below(4)));
      break;
    default:
      break;
  }
  if (rng.Chance(200)) args.push_back("-m" + std::to_string(1 + rng.Below(5)));
  return args;
}

// The differential table: for each input, random queries answered from its
// index give the scan's standard output and status, byte for byte.
TEST(Index, AnswersAreTheScansOnRandomQueries) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    CheckShape(f);
    Scratch dir;
    WriteFile(dir / "in.txt", f.text);
    const Result built = Index(dir, {"in.txt"});
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(built.err, "");
    const std::vector<std::string> lines = LinesOf(f.text);
    Rng rng(std::hash<std::string>()(f.name));
    const int queries = std::string(f.name) == "empty" ? 10 : 70;
    int answered = 0;  // queries that selected a line
    for (int q = 0; q < queries; ++q) {
      Args args = Query(rng, lines);
      args.push_back("in.txt");
      const Result scan = Grep(dir, args);
      Args indexed = args;
      indexed.insert(indexed.begin(), "--index");
      const Result index = Grep(dir, indexed);
      EXPECT_EQ(index.status, scan.status) << Shown(args);
      EXPECT_TRUE(index.out == scan.out) << Shown(args) << ": " << index.out.size()
                                         << " bytes, the scan " << scan.out.size() << "\n"
                                         << index.out.substr(0, 400) << "\n----\n"
                                         << scan.out.substr(0, 400);
      EXPECT_EQ(index.err, scan.err) << Shown(args);
      if (scan.status == 0) ++answered;
    }
    // The table would prove little if most queries found nothing.
    if (!f.text.empty()) {
      EXPECT_GT(answered, queries / 2);
    }
  }
}

// Fixed cases the random ones may miss: context that reaches across the
// ends of candidate stretches and group separators between them, -m with
// trailing context, several patterns, and an index elsewhere (--index=PATH).
TEST(Index, ContextSeparatorsAndMaxCountAcrossStretches) {
  Scratch dir;
  // Lines of 64 bytes, so that blocks hold whole multiples of them, and a
  // selected line every 997: some are the first line of a block, some the
  // last, where context must reach into the next or the one before.
  std::string text;
  for (int k = 0; k < 120000; ++k) {
    std::string line = (k % 997 == 0   ? "heavy metal "
                        : k % 991 == 0 ? "petal "
                                       : "line ") +
                       std::to_string(k) + ' ';
    line.resize(k % 7 == 0 ? 62 : 63, '.');
    text += line + (k % 7 == 0 ? "\r\n" : "\n");
  }
  WriteFile(dir / "in.txt", text);
  ASSERT_EQ(Index(dir, {"in.txt", "-o", "other.idx"}).status, 0);
  const std::vector<Args> cases = {
      {"-n", "-C", "3", "metal"},
      {"-B", "200", "-n", "metal"},
      {"-n", "-A", "1", "metal"},
      {"-n", "-B", "1", "metal"},
      {"-A", "2", "-B", "1", "metal"},
      {"-A", "1500", "-c", "metal"},
      {"-A", "1500", "-b", "metal"},
      {"-m", "3", "-A", "2", "metal"},
      {"-m", "2", "-B", "5", "-n", "metal"},
      {"-e", "metal", "-e", "petal"},
      {"-n", "-C", "1", "-e", "metal", "-e", "petal"},
      {"-g", "heavy*", "-n", "-A", "1"},
      {"-k", "1", "-n", "-B", "2", "petal 1982 " + std::string(51, '.')},
      {"-x", "-c", "heavy metal 997 " + std::string(47, '.')},
      {"-o", "-b", "-i", "METAL 9"},
  };
  for (Args args : cases) {
    args.push_back("in.txt");
    const Result scan = Grep(dir, args);
    Args indexed = args;
    indexed.insert(indexed.begin(), "--index=other.idx");
    const Result index = Grep(dir, indexed);
    EXPECT_EQ(scan.status, 0) << Shown(args);
    EXPECT_EQ(index.status, scan.status) << Shown(args);
    EXPECT_TRUE(index.out == scan.out) << Shown(args) << "\n" << index.out << "----\n" << scan.out;
    EXPECT_EQ(index.err, "") << Shown(args);
  }
}

// The answers come from the index: a change the identity's samples do not
// see (same size, the modification time put back) is not found through the
// index, which --verify then reports.
TEST(Index, AnswersComeFromTheIndexAndVerifySeesWhatItMissed) {
  Scratch dir;
  std::string text = TextOf(21, 2u << 20, false) + "\n";
  WriteFile(dir / "in.txt", text);
  ASSERT_EQ(Index(dir, {"in.txt"}).status, 0);
  Result v = Index(dir, {"--verify", "in.txt"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err, "");
  // One word in the middle, away from the sampled blocks (64 of 4 KiB,
  // 32 KiB apart), becomes one no line held.
  struct stat before;
  ASSERT_EQ(stat((dir / "in.txt").c_str(), &before), 0);
  const uint64_t stride = (text.size() - 4096) / 63;
  size_t at = text.find("metal", text.size() / 2);
  while (at % stride < 8192 || at % stride > stride - 8) at = text.find("metal", at + 1);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "zqxjk");
  WriteFile(dir / "in.txt", text);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.txt").c_str(), times, 0), 0);
  EXPECT_EQ(Grep(dir, {"-c", "zqxjk", "in.txt"}).out, "1\n");
  const Result index = Grep(dir, {"--index", "-c", "zqxjk", "in.txt"});
  EXPECT_EQ(index.out, "0\n");
  EXPECT_EQ(index.err, "");
  v = Index(dir, {"--verify", "in.txt"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "brisalma-index: in.txt: differs from its index in.txt.bidx\n");
}

// A file changed since its index: a warning, and the scan's answer; --verify
// tells it too.  A missing index warns the same way.
TEST(Index, StaleOrMissingIndexWarnsAndScans) {
  Scratch dir;
  WriteFile(dir / "in.txt", TextOf(31, 100000, true));
  ASSERT_EQ(Index(dir, {"in.txt"}).status, 0);
  WriteFile(dir / "in.txt", TextOf(31, 100000, true) + "\nmetal added\n");
  const Args args = {"-n", "metal", "in.txt"};
  const Result scan = Grep(dir, args);
  const Result index = Grep(dir, {"--index", "-n", "metal", "in.txt"});
  EXPECT_EQ(index.status, 0);
  EXPECT_TRUE(index.out == scan.out);
  EXPECT_EQ(index.err, "brisalma-grep: in.txt: index is stale, searching the file\n");
  const Result v = Index(dir, {"--verify", "in.txt"});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("in.txt: differs from its index in.txt.bidx (size, time or sampled blocks)"),
            std::string::npos)
      << v.err;
  const Result none = Grep(dir, {"--index=nowhere.bidx", "-c", "metal", "in.txt"});
  EXPECT_EQ(none.out, Grep(dir, {"-c", "metal", "in.txt"}).out);
  EXPECT_EQ(none.err,
            "brisalma-grep: in.txt: cannot use the index nowhere.bidx (No such file or directory), "
            "searching the file\n");
}

// In a UTF-8 locale a selected line that is not UTF-8 is not printed, and
// the file ends with "binary file matches", through the index as without;
// with context, such a file is the scan's.
TEST(Index, EncodingErrorsInAUtf8Locale) {
  Scratch dir;
  std::string text = TextOf(61, 200000, true) + "\n";
  text += "caf\xc3\xa9 metal\nbad caf\xe9 metal\n";
  WriteFile(dir / "in.txt", text);
  ASSERT_EQ(Index(dir, {"in.txt"}).status, 0);
  const std::vector<Args> cases = {
      {"-n", "caf"},   {"-o", "-b", "caf"},          {"-c", "caf"},       {"-A", "1", "caf"},
      {"-g", "*caf*"}, {"-k", "1", "bad caf metal"}, {"-a", "-n", "caf"}, {"-n", "caf\xc3\xa9"}};
  for (Args args : cases) {
    args.push_back("in.txt");
    Invocation scan;
    scan.argv = {BRISALMA_GREP_EXE};
    scan.argv.insert(scan.argv.end(), args.begin(), args.end());
    scan.cwd = dir.path();
    scan.env = {"LC_ALL=C.UTF-8"};
    Invocation index = scan;
    index.argv.insert(index.argv.begin() + 1, "--index");
    const Result a = RunProgram(index);
    const Result b = RunProgram(scan);
    EXPECT_EQ(a.status, b.status) << Shown(args);
    EXPECT_TRUE(a.out == b.out) << Shown(args) << "\n" << a.out << "----\n" << b.out;
    EXPECT_EQ(a.err, b.err) << Shown(args);
  }
  Invocation probe;
  probe.argv = {BRISALMA_GREP_EXE, "-c", "bad caf", "in.txt"};
  probe.cwd = dir.path();
  EXPECT_EQ(RunProgram(probe).out, "1\n") << "the fixture lacks its line that is not UTF-8";
}

// What an index cannot serve is searched as without it, without a word.
TEST(Index, OptionsItCannotServeFallBackSilently) {
  Scratch dir;
  WriteFile(dir / "in.txt", TextOf(41, 50000, true));
  WriteFile(dir / "nul.txt", "metal\n" + std::string(1, '\0') + "metal\n");
  WriteFile(dir / "two.txt", "metal\n");
  ASSERT_EQ(Index(dir, {"in.txt"}).status, 0);
  ASSERT_EQ(Index(dir, {"nul.txt"}).status, 0);
  const std::vector<Args> cases = {{"-v", "metal", "in.txt"},
                                   {"-L", "metal", "in.txt"},
                                   {"-c", "-z", "metal", "in.txt"},
                                   {"me", "in.txt"},
                                   {"-c", "metal", "in.txt", "two.txt"},
                                   {"metal", "nul.txt"},
                                   {"-c", "metal", "nul.txt"},
                                   {"-a", "metal", "nul.txt"}};
  for (Args args : cases) {
    const Result scan = Grep(dir, args);
    args.insert(args.begin(), "--index");
    const Result index = Grep(dir, args);
    EXPECT_EQ(index.status, scan.status) << Shown(args);
    EXPECT_TRUE(index.out == scan.out) << Shown(args);
    EXPECT_EQ(index.err, scan.err) << Shown(args);
  }
}

// The builder replaces an index, but nothing else; it writes under a
// temporary name, so nothing but the index is left in the folder.
TEST(Index, BuildReplacesOnlyAnIndex) {
  Scratch dir;
  WriteFile(dir / "in.txt", "metal\n");
  WriteFile(dir / "notes", "mine\n");
  Result r = Index(dir, {"in.txt", "-o", "notes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brisalma-index: notes: exists and is not an index; not replaced\n");
  EXPECT_EQ(ReadFile(dir / "notes"), "mine\n");
  EXPECT_EQ(Index(dir, {"in.txt"}).status, 0);
  WriteFile(dir / "in.txt", "metal\nmetal\n");
  EXPECT_EQ(Index(dir, {"in.txt"}).status, 0);
  EXPECT_EQ(Grep(dir, {"--index", "-c", "metal", "in.txt"}).out, "2\n");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"in.txt", "in.txt.bidx", "notes"}));
  r = Index(dir, {"in.txt", "-o", "in.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(dir / "in.txt"), "metal\nmetal\n");
  // Its head is the identity, as text, then the index's own line.
  const std::string head = ReadFile(dir / "in.txt.bidx").substr(0, 200);
  EXPECT_EQ(head.rfind("brisalma-identity 1\nsize 12\nmtime ", 0), 0u) << head;
  EXPECT_NE(head.find("\nctime "), std::string::npos);
  EXPECT_NE(head.find("\nsampled 1 12\ncrc32 "), std::string::npos);
  EXPECT_NE(head.find("\nbrisalma-index 1\n"), std::string::npos);
}

// CRC-32 as zlib computes it (reflected, 0xEDB88320, initial value 0), bit
// by bit: nothing shared with the program's.
uint32_t Crc32(uint32_t crc, const std::string& bytes) {
  crc = ~crc;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Hex8(uint32_t v) {
  char s[9];
  std::snprintf(s, sizeof s, "%08x", v);
  return s;
}

// The head of an index is the identity the scale-out runs write: the whole
// file's CRC-32 when it is small (the check value of "123456789"), else 64
// blocks of 4096 bytes, block i at floor(i (size - 4096) / 63).
TEST(Index, HeadIsTheSharedIdentity) {
  Scratch dir;
  WriteFile(dir / "small.txt", "123456789");
  ASSERT_EQ(Crc32(0, "123456789"), 0xcbf43926u);
  std::string big;
  Rng rng(51);
  while (big.size() < 300001) big += static_cast<char>(rng.Below(256));
  WriteFile(dir / "big.txt", big);
  uint32_t crc = 0;
  for (uint64_t i = 0; i < 64; ++i)
    crc = Crc32(crc, big.substr(i * (big.size() - 4096) / 63, 4096));
  for (const auto& [name, sampled, sum] :
       std::vector<std::tuple<std::string, std::string, uint32_t>>{
           {"small.txt", "1 9", 0xcbf43926u}, {"big.txt", "64 4096", crc}}) {
    ASSERT_EQ(Index(dir, {name}).status, 0) << name;
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    auto ns = [](const timespec& t) {
      char s[64];
      std::snprintf(s, sizeof s, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
      return std::string(s);
    };
    const std::string want = "brisalma-identity 1\nsize " + std::to_string(st.st_size) +
                             "\nmtime " + ns(st.st_mtim) + "\nctime " + ns(st.st_ctim) +
                             "\nsampled " + sampled + "\ncrc32 " + Hex8(sum) + "\ndevice " +
                             std::to_string(st.st_dev) + "\ninode " + std::to_string(st.st_ino) +
                             "\nbrisalma-index 1\n";
    EXPECT_EQ(ReadFile(dir / (name + ".bidx")).substr(0, want.size()), want) << name;
  }
}

// The options as one reader sees them in roff: \- a hyphen, fonts gone.
std::set<std::string> OptionsIn(const std::string& text) {
  std::string plain;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == '-') {
      plain += '-';
      ++k;
    } else if (text[k] == '\\' && k + 2 < text.size() && text[k + 1] == 'f') {
      k += 2;
    } else {
      plain += text[k];
    }
  }
  std::set<std::string> named;
  for (size_t k = 0; k + 1 < plain.size(); ++k) {
    if (plain[k] != '-' ||
        (k > 0 && (std::isalnum(static_cast<unsigned char>(plain[k - 1])) || plain[k - 1] == '-')))
      continue;
    size_t e = k + 1;
    if (plain[e] == '-') ++e;
    const size_t from = e;
    while (e < plain.size() &&
           (std::isalnum(static_cast<unsigned char>(plain[e])) || plain[e] == '-'))
      ++e;
    if (e == from || (e - from > 1 && from == k + 1)) continue;  // "-x" alone, or "--long"
    named.insert(plain.substr(k, e - k));
  }
  return named;
}

// --help, the man page and the bash completion of brisalma-index name the
// same options; brisalma-grep's name --index.
TEST(Index, HelpManPageAndCompletionNameTheSameOptions) {
  Scratch dir;
  const Result help = Index(dir, {"--help"});
  ASSERT_EQ(help.status, 0);
  const std::set<std::string> in_help = OptionsIn(help.out);
  const std::set<std::string> in_man =
      OptionsIn(ReadFile(std::string(BRISALMA_SOURCE_DIR) + "/man/brisalma-index.1.in"));
  Invocation inv;
  inv.argv = {"/bin/bash", "-c",
              std::string("source /usr/share/bash-completion/bash_completion; source '") +
                  BRISALMA_SOURCE_DIR +
                  "/completion/brisalma-index'; COMP_WORDS=(brisalma-index -); COMP_CWORD=1; "
                  "COMP_LINE='brisalma-index -'; COMP_POINT=${#COMP_LINE}; _brisalma_index; "
                  "printf '%s\\n' \"${COMPREPLY[@]}\""};
  inv.cwd = dir.path();
  const Result words = RunProgram(inv);
  std::set<std::string> completed;
  for (std::string w : LinesOf(words.out)) {
    if (!w.empty() && w.back() == '=') w.pop_back();
    completed.insert(w);
  }
  EXPECT_EQ(in_help, (std::set<std::string>{"-o", "--output", "--verify", "--index", "-j",
                                            "--threads", "--help", "-V", "--version"}));
  EXPECT_EQ(in_man, in_help);
  EXPECT_EQ(completed, in_help);
  const Result grep_help = Grep(dir, {"--help"});
  EXPECT_NE(grep_help.out.find("--index[=PATH]"), std::string::npos);
}

}  // namespace
}  // namespace grep_test
