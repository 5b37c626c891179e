// The command line: usage text, start-up lines, pattern checks and the
// choice of regime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

// Runs the programs in kPrograms with chosen arguments, each run in a fresh ScratchDir, and checks
// exit code, console text and what is left in the directory. Argument count is judged first, then
// the pattern, then the input is opened, and the tests pin down what a stop at each stage prints.
// Where a search does run, the expected dump is written out by hand or cut from the usage text
// rather than taken from the reference model. The listing made here is sorted because directory
// iteration has no fixed order.
std::vector<std::string> DirEntries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  return Sorted(names);
}

TEST(CommandLine, OtherArgumentCountsPrintUsageAndCreateNoDump) {
  // These lists hold 0, 1, 4 and 5 arguments; the searches in the other tests use two (pattern,
  // input) or three (a number first).
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {"in.txt"}, {"1", "ab", "in.txt", "in.txt"}, {"1", "ab", "in.txt", "x", "y"}};
  for (const Program& prog : kPrograms) {
    for (const auto& args : arg_lists) {
      SCOPED_TRACE(std::string(prog.name) + " with " + std::to_string(args.size()) + " arguments");
      ScratchDir dir;
      WriteFile(dir / "in.txt", "ab\n");
      const RunResult res = RunIn(dir.path(), prog, args);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(res.out, kBanner + kUsage));
      // Comparing the whole listing catches a stray file of any name, not just a dump.
      EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"in.txt"});
    }
  }
}

TEST(CommandLine, StartUpLinesNameTheBuildAndTheThreadCounts) {
  for (const Program& prog : kPrograms) {
    // The empty optional leaves the thread count unset. Prelude gets the same options as the run,
    // so the expected lines follow the count.
    for (const std::optional<int> threads : {std::optional<int>(), std::optional<int>(3)}) {
      SCOPED_TRACE(std::string(prog.name) + (threads ? " OMP_NUM_THREADS=3" : ""));
      ScratchDir dir;
      WriteFile(dir / "in.txt", "ab\n");
      RunOptions opt;
      opt.omp_threads = threads;
      const RunResult res = RunIn(dir.path(), prog, {"ab", "in.txt"}, opt);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog, opt) + ExactReport(1)));
    }
  }
}

// The limit covers the whole pattern, wildcards included: 126 letters plus "*" make 127 bytes and
// are refused just as 127 letters are.
TEST(CommandLine, RefusedPatternsStopBeforeAnyFileIsOpened) {
  const std::string too_long = "Brisalma: Incoming xgram exceeding the limit.\n";
  const std::string too_short = "Brisalma: Incoming xgram should be longer than 1 char.\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The input does not exist: the pattern is judged first.
  const Case cases[] = {
      {{std::string(127, 'a'), "missing.txt"}, too_long},
      {{std::string(126, 'a') + "*", "missing.txt"}, too_long},
      {{"0", std::string(127, 'a'), "missing.txt"}, too_long},
      {{"", "missing.txt"}, too_short},
      {{"a", "missing.txt"}, too_short},
      {{"*", "missing.txt"}, too_short},
  };
  for (const Program& prog : kPrograms) {
    for (const Case& c : cases) {
      // Counting from the end finds the pattern in both argument forms, because the input name
      // comes last.
      SCOPED_TRACE(std::string(prog.name) + " pattern of " +
                   std::to_string(c.args.end()[-2].size()) + " bytes, " +
                   std::to_string(c.args.size()) + " arguments");
      ScratchDir dir;
      const RunResult res = RunIn(dir.path(), prog, c.args);
      EXPECT_EQ(res.exit_code, 1);
      EXPECT_TRUE(SameText(res.out, kBanner + c.message));
      EXPECT_TRUE(DirEntries(dir).empty());
    }
  }
}

TEST(CommandLine, PatternsOf126BytesAndShortFuzzyPatternsAreAccepted) {
  std::string p126;
  // Even positions give 'A' and odd ones 'b', so the text is mixed case and a change of case in
  // the dump shows.
  for (int k = 0; k < 126; ++k) p126 += static_cast<char>(k % 2 ? 'b' : 'A');
  // 125 bytes plus the star make exactly 126, the longest accepted length. The star stands for the
  // final 'b'.
  const std::string wild = p126.substr(0, 125) + "*";
  // The 127-byte line ends in CR LF: the fuzzy regime passes over it.
  const std::string input = p126 + "\n" + "x" + p126 + "\r\n" + p126.substr(1) + "\nc\n";
  // A wildcards record shows the pattern in lower case but keeps the line's own case, so only the
  // bracketed part of the expected text is lowered.
  std::string wild_lower = wild;
  for (char& ch : wild_lower) ch = static_cast<char>(Lower(ch));
  struct Case {
    std::vector<std::string> args;
    std::string dump;
  };
  // The exact search also finds the pattern after the "x" in the second line, while the wildcards
  // pattern must fit from the line's start and so matches only the first. A single "c", too short
  // for the other regimes, is accepted after a leading "0".
  const Case cases[] = {
      {{p126, "in.txt"},
       "[" + p126 + "] " + p126 + " /in.txt/\r\n[" + p126 + "] x" + p126 + " /in.txt/\r\n"},
      {{wild, "in.txt"}, "[" + wild_lower + "] " + p126 + " /in.txt/\r\n"},
      {{"0", p126, "in.txt"}, p126 + "\r\n"},
      {{"0", "c", "in.txt"}, "c\r\n"},
  };
  for (const Program& prog : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + c.args.end()[-2]);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      const RunResult res = RunIn(dir.path(), prog, c.args);
      EXPECT_EQ(res.exit_code, 0) << res.out;
      // Plain equality also fixes the order of the records, for the parallel program too.
      EXPECT_EQ(res.dump, c.dump);
    }
  }
}

TEST(CommandLine, PatternChoosesTheRegime) {
  const std::string input = "ABC\nabx\nMetaL x\nmetal\nheavy metal fatigue\nmetal  fatigue\nab\n";
  struct Case {
    std::string pattern;
    std::string dump;
    bool exact;
  };
  // "AB*" ignores case and its star may match nothing, so "ab" counts. "MetaL" is case-sensitive
  // and skips "metal". A space does not make a pattern a wildcards one, and the line with two
  // spaces is not a match.
  const Case cases[] = {
      {"AB*", "[ab*] ABC /in.txt/\r\n[ab*] abx /in.txt/\r\n[ab*] ab /in.txt/\r\n", false},
      {"MetaL", "[MetaL] MetaL x /in.txt/\r\n", true},
      {"metal fatigue", "[metal fatigue] heavy metal fatigue /in.txt/\r\n", true},
  };
  for (const Program& prog : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + c.pattern);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      const RunResult res = RunIn(dir.path(), prog, {c.pattern, "in.txt"});
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_EQ(res.dump, c.dump);
      // The expected dump supplies the count for the report: three records for "AB*", one for each
      // exact pattern.
      const uint64_t n = SplitRecords(c.dump).size();
      EXPECT_TRUE(SameText(MaskFigures(res.out),
                           Prelude(prog) + (c.exact ? ExactReport(n) : LineReport(7, 7, n))));
    }
    // Any one of the seven wildcard characters makes a wildcards search.
    for (const char w : std::string("*@#^$|~")) {
      SCOPED_TRACE(std::string(prog.name) + " wildcard " + w);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      // No input line contains a 'q', so nothing is found whichever wildcard is used; the line
      // report, in place of the exact one, is what shows the regime.
      const RunResult res = RunIn(dir.path(), prog, {std::string("q") + w + "q", "in.txt"});
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + LineReport(7, 7, 0)));
    }
  }
}

TEST(CommandLine, UsageExampleFindsTheFiveWordsItShows) {
  // The words the usage text shows, among words that the pattern must refuse
  // (a digit, fourteen letters between "out" and "ize", a wrong start).
  const std::string words =
      "out1ize\noutabcdefghijklmnize\noutdoor\nouthyperbolize\noutside\noutsize\noutsized\n"
      "outstrategize\nouttyrannize\nputsize\nsize\n";
  std::string expected;
  const std::string indent(10, ' ');
  // Each example record in the usage text follows ten spaces and opens with a bracket. The loop
  // cuts from the bracket to the line's end and adds CR LF, as the dump ends its records.
  for (size_t at = kUsage.find(indent + "["); at != std::string::npos;
       at = kUsage.find(indent + "[", at + 1)) {
    const size_t end = kUsage.find('\n', at);
    expected += kUsage.substr(at + indent.size(), end - at - indent.size()) + "\r\n";
  }
  // Stops the test if a changed layout of the usage text makes the loop collect the wrong number
  // of records.
  ASSERT_EQ(SplitRecords(expected).size(), 5u);
  for (const Program& prog : kPrograms) {
    SCOPED_TRACE(prog.name);
    ScratchDir dir;
    WriteFile(dir / "DORNVALE.wrd", words);
    // The file name is part of each record, so it must be the one the usage text shows. A "^" may
    // stand for a letter or for nothing: "outsize" fills one of them and "outhyperbolize" eight,
    // while the final star takes the "d" of "outsized".
    const RunResult res = RunIn(dir.path(), prog, {"out^^^^^^^^^^^^^ize*", "DORNVALE.wrd"});
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(SameText(res.dump.value_or(""), expected));
  }
}

}  // namespace
}  // namespace blackbox
