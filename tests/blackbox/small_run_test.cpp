// Complete runs over inputs smaller than one block: whole standard output,
// dump and counts in each regime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/expect.h"
#include "blackbox/harness.h"

namespace blackbox {
namespace {

struct SmallCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string dump;
  std::string report;  // as after MaskFigures
};

void ExpectSmallRuns(const std::vector<SmallCase>& cases) {
  for (const Program& prog : kPrograms) {
    for (const SmallCase& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + c.name);
      ScratchDir dir;
      WriteFile(dir / c.args.back(), c.input);
      const RunResult res = RunIn(dir.path(), prog, c.args);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + c.report));
      // Under 1,024 bytes the size is 0 KB, whatever the clock did.
      EXPECT_EQ(KilobytesPerClock(res.out), 0u);
      EXPECT_TRUE(SameText(res.dump.value_or("(no dump)"), c.dump));
    }
  }
}

TEST(SmallRun, OneRunInEachRegime) {
  ExpectSmallRuns({
      {"exact",
       {"metal", "words.txt"},
       "heavy metal band\nmetal\r\nno match\nMetal\nmetal fatigue metal\n\nmetal",
       "[metal] heavy metal band /words.txt/\r\n[metal] metal /words.txt/\r\n"
       "[metal] metal fatigue metal /words.txt/\r\n",
       ExactReport(3)},
      // An empty xgram is only counted; a CR-only one is checked as empty.
      {"wildcards",
       {"Out*", "words.txt"},
       "Outsize\noutside\nOUT\nbout\n\n\r\nout\r\nout",
       "[out*] Outsize /words.txt/\r\n[out*] outside /words.txt/\r\n[out*] OUT /words.txt/\r\n"
       "[out*] out /words.txt/\r\n",
       LineReport(7, 6, 4)},
      // Sorted words sharing prefixes, with a line passed over by the length
      // test between two checked ones.
      {"fuzzy",
       {"1", "cat", "words.txt"},
       "at\nbat\nbath\ncart\ncast\ncat\ncats\ncattle\ndog\ndogs\n",
       "at\r\nbat\r\ncart\r\ncast\r\ncat\r\ncats\r\n",
       LineReport(10, 9, 6)},
  });
}

// The team waits in its own way, whatever the user set for the OpenMP
// runtime: the run is the same.
TEST(SmallRun, UsersOwnWaitSettingGivesTheSameRun) {
  const std::string input = "heavy metal band\nmetal\r\nno match\nmetal fatigue\n";
  const std::vector<std::string> args{"*metal*", "words.txt"};
  ScratchDir base_dir;
  WriteFile(base_dir / "words.txt", input);
  const RunResult base = RunIn(base_dir.path(), kParallel, args);
  ASSERT_EQ(base.exit_code, 0);
  ASSERT_TRUE(SameText(MaskFigures(base.out), Prelude(kParallel) + LineReport(4, 4, 3)));
  for (const char* setting :
       {"OMP_WAIT_POLICY=ACTIVE", "OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=1000"}) {
    SCOPED_TRACE(setting);
    ScratchDir dir;
    WriteFile(dir / "words.txt", input);
    RunOptions opt;
    opt.extra_env = {setting};
    const RunResult res = RunIn(dir.path(), kParallel, args, opt);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(SameText(MaskFigures(res.out), MaskFigures(base.out)));
    EXPECT_EQ(res.dump, base.dump);
  }
}

// Started by the dynamic loader, as valgrind and similar tools start a
// program, Brisalma runs as itself: it never starts anything else, so a
// pattern that names a program stays a pattern.
TEST(SmallRun, RunsUnderTheDynamicLoader) {
  const char* const loaders[] = {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"};
  const char* loader = nullptr;
  for (const char* l : loaders)
    if (access(l, X_OK) == 0) loader = l;
  if (loader == nullptr) GTEST_SKIP() << "no dynamic loader at a known path";
  const Program under_loader{"Brisalma under the loader", loader, true};
  ScratchDir dir;
  WriteFile(dir / "in.txt", "say hello\n/bin/echo\n");
  const RunResult res = RunIn(dir.path(), under_loader, {kParallel.exe, "/bin/echo", "in.txt"});
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(kParallel) + ExactReport(1)));
  EXPECT_TRUE(SameText(res.dump.value_or("(no dump)"), "[/bin/echo] /bin/echo /in.txt/\r\n"));
}

// Every table of a matcher is built once per run in static storage: a stack
// of 64 KB, for the main thread and each thread the run creates, is enough
// in every regime, with patterns long enough for the exact search's widest
// tables and many hits.
TEST(SmallRun, SmallStackIsEnough) {
  const std::string phrase = "heavy metal thunder";
  std::string input, exact_dump, wild_dump, fuzzy_dump;
  for (int k = 0; k < 300; ++k) {
    const std::string hit = phrase + " " + std::to_string(k);
    input += hit + "\n" + "light metal\n";
    exact_dump += "[" + phrase + "] " + hit + " /in.txt/\r\n";
    wild_dump += "[*metal*thunder*] " + hit + " /in.txt/\r\n";
    fuzzy_dump += hit + "\r\n";
  }
  const std::string fuzzy_pattern = phrase + " 00";
  RunOptions opt;
  opt.stack_bytes = 64 * 1024;
  const struct {
    std::vector<std::string> args;
    const std::string& dump;
    std::string report;
  } cases[] = {
      {{phrase, "in.txt"}, exact_dump, ExactReport(300)},
      {{"*METAL*thunder*", "in.txt"}, wild_dump, LineReport(600, 600, 300)},
      {{"3", fuzzy_pattern, "in.txt"}, fuzzy_dump, LineReport(600, 300, 300)},
  };
  for (const Program& prog : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + c.args[c.args.size() - 2]);
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      const RunResult res = RunIn(dir.path(), prog, c.args, opt);
      EXPECT_EQ(res.signal, 0);
      EXPECT_EQ(res.exit_code, 0);
      EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog) + c.report));
      EXPECT_TRUE(SameText(res.dump.value_or("(no dump)"), c.dump));
    }
  }
}

TEST(SmallRun, FuzzyLimitIsTakenLikeAtoi) {
  // Distances to "cat": 0, 1, 2, 3, 4, 4.
  const std::string input = "cat\nCat\nc\nxyz\nwxyz\ncatalog\n";
  ExpectSmallRuns({
      {"x", {"x", "cat", "in.txt"}, input, "cat\r\n", LineReport(6, 3, 1)},
      {"1", {"1", "cat", "in.txt"}, input, "cat\r\nCat\r\n", LineReport(6, 4, 2)},
      {"3abc", {"3abc", "cat", "in.txt"}, input, "cat\r\nCat\r\nc\r\nxyz\r\n", LineReport(6, 5, 4)},
      // Compared unsigned: no limit at all.
      {"-1",
       {"-1", "cat", "in.txt"},
       input,
       "cat\r\nCat\r\nc\r\nxyz\r\nwxyz\r\ncatalog\r\n",
       LineReport(6, 6, 6)},
  });
}

TEST(SmallRun, EmptyFuzzyPatternMatchesShortLines) {
  // The distance is the line's length; the CR-only line is an empty xgram.
  ExpectSmallRuns({{"empty pattern",
                    {"2", "", "in.txt"},
                    "a\nab\nabc\n\r\n\nabcd\n",
                    "a\r\nab\r\n\r\n",
                    LineReport(6, 3, 3)}});
}

TEST(SmallRun, EmptyInputEmptiesTheDumpAndCountsNothing) {
  const std::string zero_line =
      "\nBrisalma: Total/Checked/Dumped xgrams: 0/0/0\n"
      "Brisalma: Performance: 0 KB/clock\n"
      "Brisalma: Performance: 0 xgrams/clock\nBrisalma: Done.\n";
  const std::string zero_exact =
      "\nBrisalma: Dumped xgrams: 0\nBrisalma: Performance: 0 KB/clock\nBrisalma: Done.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"metal", "in.txt"}, zero_exact},
      {{"met*", "in.txt"}, zero_line},
      {{"3", "metal", "in.txt"}, zero_line},
  };
  for (const Program& prog : kPrograms) {
    for (const auto& [args, report] : cases) {
      SCOPED_TRACE(std::string(prog.name) + " " + args.end()[-2]);
      ScratchDir dir;
      WriteFile(dir / "in.txt", "");
      WriteFile(dir / kDump, "[metal] metal /in.txt/\r\n");
      const RunResult res = RunIn(dir.path(), prog, args);
      EXPECT_EQ(res.exit_code, 0);
      // Nothing is scanned, so even the figures are known.
      EXPECT_TRUE(SameText(res.out, Prelude(prog) + report));
      EXPECT_EQ(res.dump, "");
    }
  }
}

}  // namespace
}  // namespace blackbox
