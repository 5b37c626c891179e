// brisalma-grep as scripts see it: exit codes and messages, a pipe that
// stays open, a reader that quits early, the line limits of the regimes,
// and the same output whatever the number of threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "grep/inputs.h"
#include "grep/run_util.h"

namespace grep_test {
namespace {

using Args = std::vector<std::string>;

Invocation Ours(const Scratch& dir, const Args& args) {
  Invocation inv;
  inv.argv = {BRISALMA_GREP_EXE};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = dir.path();
  return inv;
}

// Writes DATA into a new file NAME of the directory AT.
bool PutFile(int at, const char* name, const std::string& data) {
  const int fd = openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

// Makes ROOT and DEPTH levels of "d" below it, each relative to the one
// above (mkdirat, as the path soon passes PATH_MAX); FILL(at, level) fills
// level LEVEL (0: ROOT), open on AT, before the next is made in it.  The
// last level holds last.txt, with a line "metal".
bool MakeChain(const std::string& root, int depth, const std::function<bool(int, int)>& fill) {
  if (mkdir(root.c_str(), 0755) != 0) return false;
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = at >= 0;
  for (int level = 0; ok && level < depth; ++level) {
    ok = fill(at, level) && mkdirat(at, "d", 0755) == 0;
    const int next = ok ? openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(at);
    at = next;
    ok = ok && at >= 0;
  }
  ok = ok && PutFile(at, "last.txt", "metal at the bottom\n");
  if (at >= 0) close(at);
  return ok;
}

// PROGRAM run on ARGS in DIR as a shell would run it, with no limit of
// ours on its descriptors.
Result Unlimited(const Scratch& dir, const char* program, const Args& args) {
  Invocation inv;
  inv.argv = {program};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.cwd = dir.path();
  return RunProgram(inv);
}

// Ours, with soft and hard RLIMIT_NOFILE at LIMIT and a team of THREADS,
// and INHERITED open as a parent may leave descriptors.
Result Limited(const Scratch& dir, const Args& args, rlim_t limit, int threads,
               const std::vector<int>& inherited = {}) {
  Invocation inv = Ours(dir, args);
  inv.env = {"OMP_NUM_THREADS=" + std::to_string(threads)};
  inv.open_files = limit;
  inv.inherited = inherited;
  return RunProgram(inv);
}

#if !GREP_PARALLEL_SUITE

struct ErrorCase {
  const char* name;
  Args args;
  int status;
  std::string err;  // exact text; "*" prefix: the first line only
  bool has_output;
};

class ExitAndMessage : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExitAndMessage, StatusAndStandardErrorAreGreps) {
  const ErrorCase& c = GetParam();
  Scratch dir;
  WriteFile(dir / "in.txt", "heavy metal\nband\n");
  mkdir((dir / "sub").c_str(), 0755);
  const Result r = RunProgram(Ours(dir, c.args));
  EXPECT_EQ(r.status, c.status);
  if (!c.err.empty() && c.err[0] == '*') {
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err.substr(1));
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(!r.out.empty(), c.has_output) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitAndMessage,
    ::testing::Values(
        ErrorCase{"Selected", {"metal", "in.txt"}, 0, "", true},
        ErrorCase{"NoMatch", {"zinc", "in.txt"}, 1, "", false},
        ErrorCase{"MissingFile",
                  {"metal", "nope.txt"},
                  2,
                  "brisalma-grep: nope.txt: No such file or directory\n",
                  false},
        // A match elsewhere does not hide the error, except under -q.
        ErrorCase{"MissingAndMatch",
                  {"metal", "nope.txt", "in.txt"},
                  2,
                  "brisalma-grep: nope.txt: No such file or directory\n",
                  true},
        ErrorCase{"QuietMissingAndMatch",
                  {"-q", "metal", "nope.txt", "in.txt"},
                  0,
                  "brisalma-grep: nope.txt: No such file or directory\n",
                  false},
        ErrorCase{"NoMessages", {"-s", "metal", "nope.txt"}, 2, "", false},
        ErrorCase{"DirectoryWithoutRecursion",
                  {"metal", "sub"},
                  2,
                  "brisalma-grep: sub: Is a directory\n",
                  false},
        // As grep: the message, and the directory's count (or its name for
        // -L) among the files'.
        ErrorCase{"DirectoryCountedWithoutRecursion",
                  {"-c", "metal", "sub", "in.txt"},
                  2,
                  "brisalma-grep: sub: Is a directory\n",
                  true},
        ErrorCase{"MissingPatternFile",
                  {"-f", "nope.txt", "in.txt"},
                  2,
                  "brisalma-grep: nope.txt: No such file or directory\n",
                  false},
        ErrorCase{"NoThreads",
                  {"-j", "0", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid number of threads '0': -j takes 1 to 4096\n",
                  false},
        ErrorCase{"HugeMaxCountIsNoLimit",
                  {"-m", "99999999999999999999999", "metal", "in.txt"},
                  0,
                  "",
                  true},
        // Readable as a file, unreadable as bytes, even for root.
        ErrorCase{"UnreadableFile",
                  {"metal", "/proc/self/mem"},
                  2,
                  "brisalma-grep: /proc/self/mem: Input/output error\n",
                  false},
        ErrorCase{"BadOption",
                  {"-Y", "metal", "in.txt"},
                  2,
                  "*brisalma-grep: invalid option -- 'Y'\n",
                  false},
        ErrorCase{"BadLongOption",
                  {"--bogus", "metal", "in.txt"},
                  2,
                  "*brisalma-grep: unrecognized option '--bogus'\n",
                  false},
        ErrorCase{"MissingArgument",
                  {"metal", "in.txt", "-m"},
                  2,
                  "*brisalma-grep: option requires an argument -- 'm'\n",
                  false},
        ErrorCase{"NoPattern", {}, 2, "*brisalma-grep: no PATTERN given\n", false},
        ErrorCase{"BadDistance",
                  {"-k", "x", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid distance 'x': -k takes a whole number from 0 up\n",
                  false},
        ErrorCase{"NegativeDistance",
                  {"-k", "-1", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid distance '-1': -k takes a whole number from 0 up\n",
                  false},
        ErrorCase{"HugeDistance",
                  {"-k", "99999999999", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid distance '99999999999': -k takes a whole number from 0 "
                  "up\n",
                  false},
        ErrorCase{"BadMaxCount",
                  {"-m", "many", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid max count 'many'\n",
                  false},
        ErrorCase{"FixedStringsAndWildcards",
                  {"-F", "-g", "metal", "in.txt"},
                  2,
                  "brisalma-grep: -F and -g cannot be combined\n",
                  false},
        ErrorCase{"TwoRegimes",
                  {"-g", "-k", "1", "metal", "in.txt"},
                  2,
                  "brisalma-grep: -g and -k cannot be combined\n",
                  false},
        ErrorCase{"WildcardPatternTooLong",
                  {"-g", std::string(127, 'a'), "in.txt"},
                  2,
                  "brisalma-grep: PATTERN too long for -g (at most 126 bytes)\n",
                  false},
        // No line may be selected: nothing is opened or read, as grep does;
        // only -L still names the files, none of which holds a selected line.
        ErrorCase{
            "MaxCountZeroReadsNothing", {"-m", "0", "metal", "nope.txt", "in.txt"}, 1, "", false},
        ErrorCase{"MaxCountZeroCountsNothing", {"-c", "-m", "0", "metal", "in.txt"}, 1, "", false},
        ErrorCase{
            "MaxCountZeroListsFilesWithout", {"-L", "-m", "0", "metal", "in.txt"}, 1, "", true},
        // What grep has and this does not: refused in a word on what is
        // searched instead, never with the usage text.
        ErrorCase{"ExtendedRegexpRefused",
                  {"-E", "metal", "in.txt"},
                  2,
                  "brisalma-grep: -E, --extended-regexp: no regular expressions; PATTERN is "
                  "fixed bytes (the default), -g wildcards or -k N distance\n",
                  false},
        ErrorCase{"BasicRegexpRefused",
                  {"--basic-regexp", "metal", "in.txt"},
                  2,
                  "brisalma-grep: -G, --basic-regexp: no regular expressions; PATTERN is fixed "
                  "bytes (the default), -g wildcards or -k N distance\n",
                  false},
        ErrorCase{"PerlRegexpRefusedInACluster",
                  {"-inP", "metal", "in.txt"},
                  2,
                  "brisalma-grep: -P, --perl-regexp: no regular expressions; PATTERN is fixed "
                  "bytes (the default), -g wildcards or -k N distance\n",
                  false},
        // grep's words for a -d it cannot take; its status, 1, would read as
        // "no line selected".
        ErrorCase{"DirectoriesInvalid",
                  {"-d", "follow", "metal", "in.txt"},
                  2,
                  "brisalma-grep: invalid argument 'follow' for '--directories'\nValid arguments "
                  "are:\n  - 'read'\n  - 'recurse'\n  - 'skip'\nUsage: brisalma-grep "
                  "[OPTION]... PATTERN [FILE]...\nTry 'brisalma-grep --help' for more "
                  "information.\n",
                  false},
        ErrorCase{"DirectoriesAmbiguous",
                  {"--directories=re", "metal", "in.txt"},
                  2,
                  "*brisalma-grep: ambiguous argument 're' for '--directories'\n",
                  false},
        // -u warns where it stands among the options, before what follows.
        ErrorCase{"UnixByteOffsetsWarnsFirst",
                  {"-u", "--bogus", "metal", "in.txt"},
                  2,
                  "*brisalma-grep: warning: --unix-byte-offsets (-u) is obsolete\n",
                  false},
        ErrorCase{"Help", {"--help"}, 0, "", true},
        ErrorCase{"Version", {"--version"}, 0, "", true}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// Messages name the program; the rest of each must agree.
std::string AsOurs(const std::string& err) {
  std::string out;
  const std::string gnu_name = std::string(kGnuGrep) + ": ";
  for (size_t pos = 0; pos < err.size();) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(pos, end - pos);
    if (line.rfind(gnu_name, 0) == 0) line = "brisalma-grep: " + line.substr(gnu_name.size());
    out += line;
    pos = end;
  }
  return out;
}

// A tree far deeper than a path may be long, searched with few
// descriptors: every file in it is found, as grep finds it when nothing
// limits it, and no name is ever opened whole.
TEST(DeepWalk, TreeThousandsDeepUnderFewDescriptors) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  // 3,000 levels of "d/" make 6,000 bytes of path below "deep"; each
  // quarter of the way down, two files beside the next level.
  ASSERT_TRUE(MakeChain(dir / "deep", 3000, [](int at, int level) {
    if (level % 750 != 0) return true;
    return PutFile(at, "a.txt", "metal at " + std::to_string(level) + "\n") &&
           PutFile(at, "z.txt", "no\nmetal " + std::to_string(level) + "\n");
  }));
  for (const Args& args : {Args{"-r", "-c", "metal", "deep"}, Args{"-rn", "metal", "deep"},
                           Args{"-r", "-c", "metal"}}) {
    const Result want = Unlimited(dir, kGnuGrep, args);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(std::count(want.out.begin(), want.out.end(), '\n'), 9);  // 4 levels of 2, the last
    for (const rlim_t limit : {rlim_t{16}, rlim_t{64}}) {
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(limit) + " descriptors, " + std::to_string(threads) +
                     " threads: " + args[0] + " " + args[1]);
        const Result got = Limited(dir, args, limit, threads);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, "");
        EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, grep's " << want.out.size();
      }
    }
  }
}

// -R deep in such a tree: a link back up to an ancestor is a loop, warned
// of as grep warns; a link out of the tree is followed, and the walk comes
// back from it to the level it left, reopened from above, whose files are
// all still found.  -r leaves both links out.
TEST(DeepWalk, LinksDeepInTheTreeUnderFewDescriptors) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  WriteFile(dir / "outside/x/y/t.txt", "metal outside\n");
  WriteFile(dir / "outside/t0.txt", "metal near\n");
  const std::string outside = dir / "outside";
  ASSERT_TRUE(MakeChain(dir / "loop", 2000, [&](int at, int level) {
    bool ok = true;
    if (level == 1200) ok = symlinkat("../../..", at, "up") == 0;
    if (level == 800) {
      ok = symlinkat(outside.c_str(), at, "out") == 0;
      // Some of these follow "out" in the directory's order.
      for (int k = 0; k < 20 && ok; ++k)
        ok = PutFile(at, ("f" + std::to_string(k) + ".txt").c_str(), "metal f\n");
    }
    if (level % 500 == 0) ok = ok && PutFile(at, "a.txt", "metal\n");
    return ok;
  }));
  struct Case {
    Args args;
    long lines;  // what the tree holds for them
    bool loop;   // warned of
  };
  const Case cases[] = {
      {{"-R", "-c", "metal", "loop"}, 4 + 20 + 2 + 1, true},
      {{"-r", "-c", "metal", "loop"}, 4 + 20 + 1, false},
  };
  for (const Case& c : cases) {
    const Result want = Unlimited(dir, kGnuGrep, c.args);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(std::count(want.out.begin(), want.out.end(), '\n'), c.lines) << c.args[0];
    ASSERT_EQ(want.err.find("/up: warning: recursive directory loop\n") != std::string::npos,
              c.loop)
        << want.err;
    for (const rlim_t limit : {rlim_t{16}, rlim_t{64}}) {
      SCOPED_TRACE(std::to_string(limit) + " descriptors: " + c.args[0]);
      const Result got = Limited(dir, c.args, limit, 2);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.err, AsOurs(want.err));
      EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, grep's " << want.out.size();
    }
  }
}

// ---- What the help, the man page and the completion name ----

// The options a text names: "-x" and "--name" standing as words (after a
// line's start, a space, a comma, a parenthesis, a bracket, or Markdown's
// backquote and the slash of `-H`/`-h`), and -NUM.
std::set<std::string> OptionsNamed(const std::string& text) {
  std::set<std::string> named;
  auto alnum = [&](size_t k) {
    return k < text.size() && std::isalnum(static_cast<unsigned char>(text[k]));
  };
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] != '-' || (k > 0 && std::string(" \n,([`/").find(text[k - 1]) == std::string::npos))
      continue;
    if (text[k + 1] == '-' && k + 2 < text.size() &&
        std::islower(static_cast<unsigned char>(text[k + 2]))) {
      size_t end = k + 2;
      while (alnum(end) || (end < text.size() && text[end] == '-' && alnum(end + 1))) ++end;
      named.insert(text.substr(k, end - k));
    } else if (strncasecmp(text.c_str() + k + 1, "num", 3) == 0 && !alnum(k + 4)) {
      named.insert("-NUM");
    } else if (alnum(k + 1) && !alnum(k + 2)) {
      named.insert(text.substr(k, 2));
    }
  }
  return named;
}

// The man page as its reader sees the option names: roff's \- a hyphen,
// the font changes gone.
std::string ManPageText() {
  const std::string roff = ReadFile(std::string(BRISALMA_SOURCE_DIR) + "/man/brisalma-grep.1.in");
  std::string text;
  for (size_t k = 0; k < roff.size(); ++k) {
    if (roff[k] == '\\' && k + 1 < roff.size() && roff[k + 1] == '-') {
      text += '-';
      ++k;
    } else if (roff[k] == '\\' && k + 2 < roff.size() && roff[k + 1] == 'f') {
      k += 2;
    } else {
      text += roff[k];
    }
  }
  return text;
}

// What the bash completion offers after TYPED, one word a line, with
// bash-completion loaded; WORDS are TYPED as bash splits it (at "=" too).
std::string Completed(const Scratch& dir, const std::string& typed, const std::string& words) {
  const std::string script =
      std::string("source /usr/share/bash-completion/bash_completion; source '") +
      BRISALMA_SOURCE_DIR + "/completion/brisalma-grep'; COMP_WORDS=(brisalma-grep " + words +
      "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE='brisalma-grep " + typed +
      "'; COMP_POINT=${#COMP_LINE}; _brisalma_grep 2>/dev/null; printf '%s\\n' "
      "\"${COMPREPLY[@]}\"";
  Invocation inv;
  inv.argv = {"/bin/bash", "-c", script};
  inv.cwd = dir.path();
  const Result r = RunProgram(inv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string Listed(const std::set<std::string>& options) {
  std::string s;
  for (const std::string& o : options) s += " " + o;
  return s;
}

// The options of one that the other does not name.
std::set<std::string> Missing(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::set<std::string> missing;
  for (const std::string& o : from)
    if (in.count(o) == 0) missing.insert(o);
  return missing;
}

// --help, the man page and the bash completion name the same options: one
// added to or dropped from any of them shows here.  (-NUM is no word to
// complete, and the options refused are not offered.)
TEST(Documentation, HelpManPageAndCompletionNameTheSameOptions) {
  Scratch dir;
  const Result help = RunProgram(Ours(dir, {"--help"}));
  ASSERT_EQ(help.status, 0);
  const std::set<std::string> in_help = OptionsNamed(help.out);
  const std::set<std::string> in_man = OptionsNamed(ManPageText());
  std::set<std::string> completed;
  const std::string words = Completed(dir, "-", "-");
  for (size_t at = 0, lf; (lf = words.find('\n', at)) != std::string::npos; at = lf + 1) {
    std::string w = words.substr(at, lf - at);
    if (!w.empty() && w.back() == '=') w.pop_back();
    completed.insert(w);
  }
  EXPECT_GT(in_help.size(), 80u);
  EXPECT_EQ(Listed(Missing(in_help, in_man)), "") << "in --help, not in the man page";
  EXPECT_EQ(Listed(Missing(in_man, in_help)), "") << "in the man page, not in --help";
  std::set<std::string> completable = in_help;
  for (const char* o :
       {"-NUM", "-E", "--extended-regexp", "-G", "--basic-regexp", "-P", "--perl-regexp"})
    completable.erase(o);
  EXPECT_EQ(Listed(Missing(completable, completed)), "") << "in --help, not completed";
  EXPECT_EQ(Listed(Missing(completed, completable)), "") << "completed, not in --help";
  // An argument's values are offered after the '='.
  EXPECT_EQ(Completed(dir, "--directories=", "--directories = ''"), "read\nrecurse\nskip\n");
  EXPECT_EQ(Completed(dir, "--devices=s", "--devices = s"), "skip\n");
  EXPECT_EQ(Completed(dir, "--binary-files=w", "--binary-files = w"), "without-match\n");
}

// The README names every option of the help by one of its names: those on
// one line of the help's option column name one option.
TEST(Documentation, ReadmeNamesEveryOption) {
  Scratch dir;
  const Result help = RunProgram(Ours(dir, {"--help"}));
  ASSERT_EQ(help.status, 0);
  const std::string readme = ReadFile(std::string(BRISALMA_SOURCE_DIR) + "/README.md");
  const size_t from = readme.find("\n## brisalma-grep");
  ASSERT_NE(from, std::string::npos);
  const std::set<std::string> in_readme =
      OptionsNamed(readme.substr(from, readme.find("\n## ", from + 1) - from));
  size_t lines = 0;
  for (size_t at = 0, lf; (lf = help.out.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string line = help.out.substr(at, lf - at);
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] != '-' || first > 6) continue;
    const std::set<std::string> names = OptionsNamed(line.substr(0, line.find("  ", first)));
    if (names.empty()) continue;
    ++lines;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const std::string& o) { return in_readme.count(o) != 0; }))
        << "the README names none of" << Listed(names);
  }
  EXPECT_GT(lines, 45u);
}

// Every option the help names is one the program takes: none is refused
// as unknown, whatever else its use asks for.
TEST(Documentation, EveryOptionNamedIsTaken) {
  Scratch dir;
  WriteFile(dir / "in.txt", "heavy metal\n");
  const Result help = RunProgram(Ours(dir, {"--help"}));
  ASSERT_EQ(help.status, 0);
  for (const std::string& option : OptionsNamed(help.out)) {
    const Result r = RunProgram(Ours(dir, {option == "-NUM" ? "-2" : option, "metal", "in.txt"}));
    EXPECT_EQ(r.err.find("invalid option"), std::string::npos) << option << ": " << r.err;
    EXPECT_EQ(r.err.find("unrecognized option"), std::string::npos) << option << ": " << r.err;
  }
}

// Every option grep's own --help names is named in ours: taken, or refused
// in a word of its own (-E, -G, -P).
TEST(Documentation, EveryOptionOfGrepIsNamed) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  const Result ours = RunProgram(Ours(dir, {"--help"}));
  Invocation inv;
  inv.argv = {kGnuGrep, "--help"};
  inv.cwd = dir.path();
  const Result gnu = RunProgram(inv);
  ASSERT_EQ(gnu.status, 0);
  const std::set<std::string> greps = OptionsNamed(gnu.out);
  EXPECT_GT(greps.size(), 70u);
  EXPECT_EQ(Listed(Missing(greps, OptionsNamed(ours.out))), "");
}

TEST(ExitAndMessage, UnreadableByPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Scratch dir;
  WriteFile(dir / "secret.txt", "metal\n");
  chmod((dir / "secret.txt").c_str(), 0);
  const Result r = RunProgram(Ours(dir, {"metal", "secret.txt"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brisalma-grep: secret.txt: Permission denied\n");
}

TEST(ExitAndMessage, OutputFileIsNotSearched) {
  Scratch dir;
  WriteFile(dir / "in.txt", "metal\n");
  // The shell's "> out.txt" while out.txt is among the inputs.
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(127);
    execl(BRISALMA_GREP_EXE, BRISALMA_GREP_EXE, "metal", "in.txt", "out.txt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "in.txt:metal\n");
  EXPECT_EQ(ReadFile(dir / "err.txt"), "brisalma-grep: out.txt: input file is also the output\n");
}

// A FIFO named on the command line is read to its end, in pieces as the
// writer sends them, and the last line without LF is printed with one.
TEST(Pipes, NamedFifoIsReadToItsEnd) {
  Scratch dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open((dir / "fifo").c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    for (int k = 0; k < 2000; ++k) {
      const std::string line = (k % 7 == 0 ? "metal " : "band ") + std::to_string(k) + "\n";
      if (write(fd, line.data(), line.size()) < 0) _exit(1);
    }
    if (write(fd, "last metal", 10) < 0) _exit(1);
    _exit(0);
  }
  const Result r = RunProgram(Ours(dir, {"-c", "metal", "fifo"}));
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "287\n");  // every seventh of 2000 lines, and the last
  EXPECT_EQ(r.err, "");
}

// Standard input from a file: whatever reads it next goes on after the
// last selected line under -m, after the end otherwise, as with grep.
TEST(Pipes, StandardInputFileIsLeftWhereGrepLeavesIt) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  WriteFile(dir / "in.txt", "band\nheavy metal\nmore\nmetal 2\nend\n");
  // P stands for the program; the second -m run starts where the first
  // left the file, and leaves it where grep would.
  for (const char* args :
       {"P -m 1 metal", "P -m 2 -n metal", "P -c metal", "P -m 1 metal; P -m 1 -n metal"}) {
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      const std::string program = k == 0 ? BRISALMA_GREP_EXE : kGnuGrep;
      std::string runs = args;
      for (size_t p = 0; (p = runs.find('P', p)) != std::string::npos; p += program.size() + 2)
        runs.replace(p, 1, "'" + program + "'");
      Invocation inv;
      inv.argv = {"/bin/sh", "-c", "{ " + runs + "; echo ---; cat; } < in.txt"};
      inv.cwd = dir.path();
      const Result r = RunProgram(inv);
      EXPECT_EQ(r.status, 0) << args;
      outputs[k] = r.out;
    }
    EXPECT_EQ(outputs[0], outputs[1]) << args;
  }
}

// Starts brisalma-grep with ARGS, its standard input the pipe IN and its
// standard output the pipe OUT, of which the test keeps IN[1] and OUT[0].
// Returns its process id, or -1.
pid_t StartOnPipes(const Args& args, int in[2], int out[2]) {
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv = {const_cast<char*>(BRISALMA_GREP_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return pid;
}

// The writer keeps the pipe open: once -m or -q has its line, the program
// ends without waiting for more input.
TEST(Pipes, EnoughLinesEndTheRunWhileThePipeStaysOpen) {
  for (const Args& args : {Args{"-m", "1", "metal"}, Args{"-q", "metal"}, Args{"-l", "metal"}}) {
    int fds[2], out[2];
    const pid_t pid = StartOnPipes(args, fds, out);
    ASSERT_GT(pid, 0);
    const std::string lines = "band\nheavy metal\nmore\n";
    ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    int status = 0;
    pid_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      poll(nullptr, 0, 10);
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_NE(done, 0) << "still waiting for input with" << args[0];
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
    const std::string want = args[0] == "-m"   ? "heavy metal\n"
                             : args[0] == "-l" ? "(standard input)\n"
                                               : "";
    EXPECT_EQ(got, want) << args[0];
  }
}

// Too little memory is a message and status 2, as in grep, at whatever
// point the run runs out: never an abort.  The limits climb from one where
// even the loader fails to one where the run completes.
TEST(ExitAndMessage, TooLittleMemoryIsAMessageNotAnAbort) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space limit";
#endif
  Scratch dir;
  WriteFile(dir / "words.txt", "metal\nheavy metal\nband\n");
  int exhausted = 0;
  bool completed = false;
  for (rlim_t mb = 4; mb <= 256 && !completed; mb += 2) {
    Invocation inv = Ours(dir, {"-c", "metal", "words.txt"});
    inv.address_space_bytes = mb << 20;
    const Result r = RunProgram(inv);
    SCOPED_TRACE(std::to_string(mb) + " MB");
    ASSERT_EQ(r.signal, 0) << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.out, "2\n");
      completed = true;
    } else if (r.err == "brisalma-grep: memory exhausted\n") {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      ++exhausted;
    } else {
      // Below what the dynamic loader needs, the program never starts.
      EXPECT_EQ(r.status, 127) << r.err;
      EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(exhausted, 0);
}

// A writer that stays open and writes a line now and then, as `tail -f`
// does: each selected line must reach the reader while the writer waits,
// not when the input ends.  With and without --line-buffered, and with -n,
// whose numbers must go on across the waits.
TEST(Pipes, LinesFoundAreWrittenBeforeWaitingForMore) {
  for (const Args& args : {Args{"metal"}, Args{"-n", "metal"}, Args{"--line-buffered", "metal"}}) {
    SCOPED_TRACE(args[0]);
    int in[2], out[2];
    const pid_t pid = StartOnPipes(args, in, out);
    ASSERT_GT(pid, 0);
    std::string got;
    auto read_until = [&](const std::string& want) { return ReadUntil(out[0], want, &got); };
    const bool numbered = args[0] == "-n";
    const std::string first = "band\nheavy metal\n", second = "no\nmetal fatigue\nno\n";
    ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_TRUE(read_until(numbered ? "2:heavy metal\n" : "heavy metal\n"))
        << "the first line was held back; written so far: '" << got << "'";
    ASSERT_EQ(write(in[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    EXPECT_TRUE(read_until(numbered ? "4:metal fatigue\n" : "metal fatigue\n"))
        << "the second line was held back; written so far: '" << got << "'";
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    read_until("\n\n");  // whatever is left, up to the end
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, numbered ? "2:heavy metal\n4:metal fatigue\n" : "heavy metal\nmetal fatigue\n");
  }
}

// --line-buffered: each line goes out as it is printed, not when the run
// next waits for a pipe.  Here the run then waits in the open of a FIFO
// named after the file, for a writer that comes only once the file's line
// is out: grep shows it, and so must we, on a team of one or of four.
TEST(Pipes, LineBufferedLinesAreOutBeforeAFifoOperandWaitsForItsWriter) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  signal(SIGPIPE, SIG_IGN);
  Scratch dir;
  WriteFile(dir / "in.txt", "heavy metal\nno\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const std::string first = "in.txt:heavy metal\n";
  for (const char* program : {kGnuGrep, BRISALMA_GREP_EXE}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(program) + " on " + threads + " threads");
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        close(out[0]);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>("--line-buffered"),
                        const_cast<char*>("metal"), const_cast<char*>("in.txt"),
                        const_cast<char*>("fifo"),  nullptr};
        // The rest of the environment as the test's (a sanitizer stage's
        // settings among it).
        setenv("LC_ALL", "C", 1);
        setenv("OMP_NUM_THREADS", threads, 1);
        execv(argv[0], argv);
        _exit(127);
      }
      close(out[1]);
      std::string got;
      auto read_until = [&](const std::string& want) { return ReadUntil(out[0], want, &got); };
      EXPECT_TRUE(read_until(first))
          << "the line waits with the FIFO; written so far: '" << got << "'";
      // The run waits in its open for reading, so a writer may open it
      // without waiting (never before the run has it open, or it fails).
      int fifo = -1;
      for (int k = 0; k < 2000 && fifo < 0; ++k) {
        fifo = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0) poll(nullptr, 0, 10);
      }
      ASSERT_GE(fifo, 0) << "the run never opened the FIFO";
      const std::string line = "metal from the fifo\n";
      EXPECT_EQ(write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      close(fifo);
      int status = 0;
      waitpid(pid, &status, 0);
      read_until("\n\n");  // the rest, to the end
      close(out[0]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(got, first + "fifo:" + line);
    }
  }
}

// -m with trailing context, on a pipe whose writer sends the lines after
// the -m-th selected one only later: the run waits for them, prints them as
// context from as many reads as they take, and ends; what it prints in all
// is what grep prints for the whole input.  Each piece but the last is sent
// once the output shows what the one before printed.
TEST(Pipes, TrailingContextAfterMaxCountComesFromLaterReads) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  signal(SIGPIPE, SIG_IGN);  // a run that ended too soon has closed the pipe
  struct Case {
    Args args;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {{"-m", "1", "-A", "1", "a"}, {"a\n", "b\nc\n"}},
      {{"-m", "2", "-A", "3", "-n", "a"}, {"x\na\na\n", "b\n", "c\n", "a\nd\ne\n"}},
      {{"-m", "1", "-C", "1", "-n", "a"}, {"z\na\n", "a\nb\n"}},
  };
  for (const Case& c : cases) {
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
    Scratch dir;
    Invocation gnu;
    gnu.argv = {kGnuGrep};
    gnu.argv.insert(gnu.argv.end(), c.args.begin(), c.args.end());
    gnu.cwd = dir.path();
    gnu.stdin_kind = Stdin::kPipe;
    gnu.input = whole;
    const Result want = RunProgram(gnu);
    ASSERT_EQ(want.status, 0);
    int in[2], out[2];
    const pid_t pid = StartOnPipes(c.args, in, out);
    ASSERT_GT(pid, 0);
    std::string got;
    // Reads what the run writes, until it holds more than SHOWN bytes, or
    // to its end (SHOWN npos), within 20 seconds.
    auto read_past = [&](size_t shown) {
      const auto start = std::chrono::steady_clock::now();
      while ((shown == std::string::npos || got.size() <= shown) &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      return shown == std::string::npos || got.size() > shown;
    };
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      const size_t shown = got.size();
      // EPIPE, when the run has ended too soon: the output tells.
      if (write(in[1], c.pieces[k].data(), c.pieces[k].size()) < 0) break;
      if (k + 1 < c.pieces.size()) {
        EXPECT_TRUE(read_past(shown)) << "nothing printed of piece " << k;
      }
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    read_past(std::string::npos);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, want.out);
  }
}

#else  // the runs over several blocks, and those of the walk beside the team

// Many files in each of many nested levels, and large ones (kept open until
// printed) in some, searched by a team larger than the descriptors left for
// its opens: the output is grep's.  Then descriptors inherited from the
// parent, far up where the run does not count them, take most of the room:
// opens that meet the limit wait for their turn to print rather than fail.
TEST(DeepWalk, WideAndDeepTreeWithTheTeamPressingOnTheLimit) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  const std::string big = "metal first\n" + std::string(300000, 'x') + "\nmetal last\n";
  int files = 0;
  ASSERT_TRUE(MakeChain(dir / "wide", 40, [&](int at, int level) {
    bool ok = mkdirat(at, "s", 0755) == 0;
    for (int k = 0; k < 50 && ok; ++k) {
      const std::string line = (k % 7 == 0 ? "metal " : "band ") + std::to_string(level);
      ok = PutFile(at, ("f" + std::to_string(k) + ".txt").c_str(), line + "\n" + line + "\n");
    }
    ok = ok && PutFile(at, "s/in.txt", "metal s\n");
    for (int k = 0; k < 6 && ok && level % 8 == 0; ++k)
      ok = PutFile(at, ("big" + std::to_string(k) + ".txt").c_str(), big);
    files += 51 + (level % 8 == 0 ? 6 : 0);
    return ok;
  }));
  ++files;  // last.txt
  std::vector<int> inherited;
  for (int fd = 64; fd < 1022; ++fd) inherited.push_back(fd);
  struct Run {
    rlim_t limit;
    int threads;
    std::vector<int> inherited;
  };
  const Run runs[] = {{16, 2, {}}, {16, 15, {}}, {1024, 15, inherited}};
  for (const Args& args : {Args{"-r", "-c", "metal", "wide"}, Args{"-rn", "metal", "wide"},
                           Args{"-rl", "metal", "wide"}}) {
    const Result want = Unlimited(dir, kGnuGrep, args);
    ASSERT_EQ(want.status, 0) << want.err;
    if (args[1] == "-c") {
      ASSERT_EQ(std::count(want.out.begin(), want.out.end(), '\n'), files);
    }
    for (const Run& run : runs) {
      SCOPED_TRACE(std::to_string(run.limit) + " descriptors, " +
                   std::to_string(run.inherited.size()) + " inherited, " +
                   std::to_string(run.threads) + " threads: " + args[0] + " " + args[1]);
      const Result got = Limited(dir, args, run.limit, run.threads, run.inherited);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.err, "");
      EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, grep's " << want.out.size();
    }
  }
}

// "| head": the reader leaves after the first line while the program still
// has megabytes to print.  With SIGPIPE in its default state the signal
// ends the program, as it ends grep; with SIGPIPE ignored the run ends
// quietly with status 2.  No message either way.
TEST(Pipes, ReaderThatQuitsEarlyEndsTheRunQuietly) {
  Scratch dir;
  WriteFile(dir / "big.txt", TextOf(9, 2 * kBlock, true));
  for (bool ignore : {false, true}) {
    const std::string script = std::string(ignore ? "trap '' PIPE; " : "") + "'" +
                               BRISALMA_GREP_EXE +
                               "' -n e big.txt 2>err.txt | head -n 1 >/dev/null; "
                               "echo ${PIPESTATUS[0]} > status.txt";
    Invocation inv;
    inv.argv = {"/bin/bash", "-c", script};
    inv.cwd = dir.path();
    const Result r = RunProgram(inv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "status.txt"), ignore ? "2\n" : "141\n");
    EXPECT_EQ(ReadFile(dir / "err.txt"), "");
  }
}

#endif
#if !GREP_PARALLEL_SUITE

// Past a file-size limit (ulimit -f) the output's write fails with EFBIG:
// a message and status 2, where grep dies of SIGXFSZ without a word.
TEST(ExitAndMessage, FileSizeLimitIsAWriteError) {
  Scratch dir;
  const std::string text = TextOf(12, 1 << 20, true);
  WriteFile(dir / "big.txt", text);
  Invocation inv;
  inv.argv = {"/bin/bash", "-c",
              "ulimit -f 8; '" + std::string(BRISALMA_GREP_EXE) +
                  "' -n e big.txt > out.txt 2> err.txt; echo $? > status.txt"};
  inv.cwd = dir.path();
  const Result r = RunProgram(inv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "status.txt"), "2\n");
  EXPECT_EQ(ReadFile(dir / "err.txt"), "brisalma-grep: write error: File too large\n");
  inv.argv = {BRISALMA_GREP_EXE, "-n", "e", "big.txt"};
  const Result whole = RunProgram(inv);
  const std::string cut = ReadFile(dir / "out.txt");
  // The output holds more than the limit lets through, which is all written.
  ASSERT_GT(whole.out.size(), 8192u);
  EXPECT_EQ(cut, whole.out.substr(0, 8192));
}

// Lines past a regime's limit are skipped and counted, never a stop; the
// exact regime examines them all.
// A line longer than the buffer (one block) is searched in a window as it
// passes, never kept whole, and printed as grep prints it, selected or as
// context: from a file it is read again, from a pipe it is kept in a
// temporary file as it passes.  Memory stays that of the buffer however
// long the line: here, under address spaces that could not hold it.
TEST(LineLimits, LinesLongerThanTheBufferAreSearchedAsTheyPass) {
#ifdef BRISALMA_PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space limit";
#endif
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  const size_t block = 7 * size_t{1} << 20;
  std::string text = "short metal\n";
  text += std::string(block + 3, 'a') + "metal" + std::string(2 * block, 'b') + "\n";
  text += std::string(block * 3 / 2, 'c') + "\nafter metal\n";
  // A hit across the windows' seam: the pattern's head at the end of one.
  text += std::string(block - 2, 'd') + "metal" + std::string(block, 'e');
  WriteFile(dir / "in.txt", text);
  // Ten blocks in one line, more than the address space of its runs.
  const std::string ten = "band\n" + std::string(10 * block, 'f') + "metal\nlast\n";
  ASSERT_GT(ten.size(), size_t{64} << 20);
  WriteFile(dir / "ten.txt", ten);
  struct Case {
    Args args;
    const char* file;
    rlim_t megabytes;  // of address space
  };
  const Case cases[] = {
      {{"-n", "-b", "metal"}, "in.txt", 160}, {{"-c", "metal"}, "in.txt", 160},
      {{"-c", "cccc"}, "in.txt", 160},        {{"-n", "-m", "2", "metal"}, "in.txt", 160},
      {{"-i", "-n", "METAL"}, "in.txt", 160}, {{"-l", "bbbb"}, "in.txt", 160},
      {{"-o", "-b", "metal"}, "in.txt", 160}, {{"-n", "-C", "1", "after"}, "in.txt", 160},
      {{"-c", "metal"}, "ten.txt", 64},       {{"-n", "-A", "1", "metal"}, "ten.txt", 64},
      {{"-B", "1", "last"}, "ten.txt", 64},
  };
  for (const Case& c : cases) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.file + (piped ? " from a pipe" : ""));
      Args args = c.args;
      if (!piped) args.push_back(c.file);
      Invocation inv = Ours(dir, args);
      if (piped) {
        inv.stdin_kind = Stdin::kPipe;
        inv.input = ReadFile(dir / c.file);
      }
      Invocation gnu = inv;
      gnu.argv = {kGnuGrep, "-a", "-F"};
      gnu.argv.insert(gnu.argv.end(), args.begin(), args.end());
      const Result want = RunProgram(gnu);
      ASSERT_NE(want.status, 2) << want.err;
      inv.env = {"OMP_NUM_THREADS=2"};
      inv.address_space_bytes = c.megabytes << 20;
      const Result got = RunProgram(inv);
      EXPECT_EQ(got.status, want.status) << got.err;
      EXPECT_EQ(got.err, "");
      EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, grep's " << want.out.size();
    }
  }
}

// A stream's line longer than the buffer that is to be printed needs a
// temporary file, in $TMPDIR: where none can be made there (no other
// folder is tried), the line is left out with a message that says why,
// the status is 2, and the rest is printed.  A line that is never printed
// needs none.
TEST(LineLimits, LongLineOfAStreamWithoutATemporaryFileIsAMessage) {
  Scratch dir;
  const size_t block = 7 * size_t{1} << 20;
  const std::string text = "metal\n" + std::string(block + 10, 'm') + " metal\nband\n";
  WriteFile(dir / "file", "not a folder\n");
  struct Case {
    Args args;
    const char* tmpdir;
    int status;
    std::string out;
    std::string err;
  };
  const std::string why =
      "(" + std::to_string(block + 16) + " bytes) not printed: cannot create a temporary file in '";
  const Case cases[] = {
      {{"-n", "metal"},
       "/nonexistent",
       2,
       "1:metal\n",
       "brisalma-grep: (standard input): line 2 " + why +
           "/nonexistent': No such file or directory\n"},
      {{"-A", "1", "-e", "band", "-e", "metal"},
       "file",
       2,
       "metal\nband\n",
       "brisalma-grep: (standard input): line at byte 6 " + why + "file': Not a directory\n"},
      {{"-s", "-o", "metal"}, "/nonexistent", 2, "metal\n", ""},
      // Counted, or passed over without context: never printed.
      {{"-c", "metal"}, "/nonexistent", 0, "2\n", ""},
      {{"-n", "band"}, "/nonexistent", 0, "3:band\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ", TMPDIR=" + c.tmpdir);
    Invocation inv = Ours(dir, c.args);
    inv.stdin_kind = Stdin::kPipe;
    inv.input = text;
    inv.env = {std::string("TMPDIR=") + c.tmpdir};
    const Result r = RunProgram(inv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Long lines of a stream one after another, each of which may lead the
// next group: the temporary file keeps only those the tail does, and its
// size stays within twice what they take (plus the line passing), here
// under a file-size limit of three of them where the stream brings twelve.
TEST(LineLimits, LongLinesOfAStreamInARowKeepTheTemporaryFileSmall) {
  Scratch dir;
  const size_t line = 7500000;
  std::string text;
  for (int k = 0; k < 12; ++k) text += std::string(line, static_cast<char>('a' + k)) + "\n";
  text += "metal\n";
  ASSERT_GT(line, size_t{7340032});  // each longer than a block
  WriteFile(dir / "in.txt", text);
  const std::string limited = "ulimit -f " + std::to_string(3 * line / 1024) + "; ";
  Invocation inv;
  inv.argv = {"/bin/bash", "-c", limited + "'" + std::string(BRISALMA_GREP_EXE) + "' -B 1 metal"};
  inv.cwd = dir.path();
  inv.stdin_kind = Stdin::kPipe;
  inv.input = text;
  inv.env = {"TMPDIR=" + dir.path()};
  const Result r = RunProgram(inv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == std::string(line, 'l') + "\nmetal\n") << r.out.size() << " bytes";
}

// -w in lines longer than the buffer: a hit is judged as a word where both
// its neighbours are in view, so the window that slides along the line
// keeps the byte before a hit that ends at its end.  The hit (" metal ")
// ends just before, at and after a block's length into its line, from a
// file and from a pipe, each line on its own: what grep counts.
TEST(LineLimits, WordHitsAtTheEndsOfTheWindowsOfALongLine) {
  if (!HaveGnuGrep()) GTEST_SKIP() << "no " << kGnuGrep;
  Scratch dir;
  std::string text;
  for (const size_t end : {kBlock - 1, kBlock, kBlock + 1}) {
    const size_t line = text.size();
    text += std::string(end - 6, 'a') + " metal " + std::string(1000, 'b') + "\n";
    ASSERT_EQ(text.find("metal", line) + 5 - line, end);  // where the hit ends in its line
  }
  WriteFile(dir / "in.txt", text);
  Invocation gnu;
  gnu.argv = {kGnuGrep, "-F", "-w", "-c", "metal", "in.txt"};
  gnu.cwd = dir.path();
  const Result want = RunProgram(gnu);
  ASSERT_EQ(want.out, "3\n");
  for (const bool pipe : {false, true}) {
    Invocation inv = Ours(dir, {"-w", "-c", "metal"});
    if (pipe) {
      inv.stdin_kind = Stdin::kPipe;
      inv.input = text;
    } else {
      inv.argv.push_back("in.txt");
    }
    const Result got = RunProgram(inv);
    EXPECT_EQ(got.status, 0) << (pipe ? "pipe" : "file");
    EXPECT_EQ(got.out, want.out) << (pipe ? "pipe" : "file");
  }
}

TEST(LineLimits, LongLinesAreSkippedAndCountedNotFatal) {
  Scratch dir;
  std::string text = "metal\n";
  text += std::string(126, 'm') + "\n";              // fuzzy: examined
  text += std::string(127, 'm') + "\n";              // fuzzy: skipped, the run goes on
  text += std::string(126, 'm') + "\r\n";            // fuzzy: 126 after the CR
  text += "metal" + std::string(30000, 'x') + "\n";  // wildcards: skipped
  text += "metals\n";
  WriteFile(dir / "in.txt", text);
  struct Case {
    Args args;
    std::string out;
    const char* skipped;
  };
  const Case cases[] = {
      {{"-n", "-k", "1", "metal", "in.txt"}, "1:metal\n6:metals\n", "2 skipped"},
      {{"-c", "-k", "3", std::string(126, 'm'), "in.txt"}, "2\n", "2 skipped"},
      {{"-n", "-g", "metal*", "in.txt"}, "1:metal\n6:metals\n", "1 skipped"},
      {{"-c", "metal", "in.txt"}, "3\n", "3 line(s) selected;"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    args.insert(args.begin(), "--stats");
    const Result r = RunProgram(Ours(dir, args));
    EXPECT_EQ(r.status, 0) << args[2];
    EXPECT_EQ(r.out, c.out) << args[2];
    EXPECT_NE(r.err.find(c.skipped), std::string::npos) << r.err;
  }
}

// A line longer than the buffer is past the limits of -g and -k: skipped
// and counted, so that -v selects it, and printed as context like any other
// line, from a file and from a pipe.
TEST(LineLimits, LinesLongerThanTheBufferArePastThePerLineLimits) {
  Scratch dir;
  const std::string wide(7340032 + 9, 'm');
  const std::string text = "metal\n" + wide + "\nmetals\n";
  WriteFile(dir / "in.txt", text);
  struct Case {
    Args args;
    std::string out;
  };
  const Case cases[] = {
      {{"-k", "1", "-A", "1", "-n", "metal"}, "1:metal\n2-" + wide + "\n3:metals\n"},
      {{"-g", "-B", "1", "metals"}, wide + "\nmetals\n"},
      {{"-g", "-v", "-b", "metal*"}, "6:" + wide + "\n"},
      {{"-k", "2", "-v", "-c", "metal"}, "1\n"},
  };
  for (const Case& c : cases) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + (piped ? " from a pipe" : ""));
      Args args = c.args;
      if (!piped) args.push_back("in.txt");
      Invocation inv = Ours(dir, args);
      if (piped) {
        inv.stdin_kind = Stdin::kPipe;
        inv.input = text;
      }
      const Result r = RunProgram(inv);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes, not " << c.out.size();
    }
  }
}

#else

// The ordered hand-over: the same bytes with one thread as with many, on
// an input of several blocks that selects most lines (portions fill their
// buffers and wait for their turn).
TEST(Parallel, SameOutputForAnyThreadCount) {
  Scratch dir;
  WriteFile(dir / "big.txt", TextOf(12, 2 * kBlock + 777, true));
  std::string first;
  for (const char* threads : {"1", "2", "3", "16"}) {
    Invocation inv = Ours(dir, {"-n", "-b", "e", "big.txt"});
    inv.env = {std::string("OMP_NUM_THREADS=") + threads};
    const Result r = RunProgram(inv);
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(r.out.size(), kBlock) << threads;
    if (first.empty()) {
      first = r.out;
    } else {
      EXPECT_TRUE(r.out == first) << threads << " threads";
    }
  }
}

#endif

}  // namespace
}  // namespace grep_test
