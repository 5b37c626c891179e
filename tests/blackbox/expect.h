// Checks shared by the black-box tests: whole-run expectations against the
// reference model, with short failure messages even for megabyte dumps.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/harness.h"
#include "blackbox/reference.h"

namespace blackbox {

inline std::string Visible(std::string_view s, size_t at, size_t width = 60) {
  const size_t from = at > width / 2 ? at - width / 2 : 0;
  std::string out;
  for (unsigned char c : s.substr(from, width)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 32 || c > 126)
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Equal texts, or where they part.
inline ::testing::AssertionResult SameText(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t n = std::min(actual.size(), expected.size());
  size_t at = 0;
  while (at < n && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "texts differ at byte " << at << " (sizes " << actual.size() << " and "
         << expected.size() << ")\n  actual:   ..." << Visible(actual, at) << "...\n  expected: ..."
         << Visible(expected, at) << "...";
}

inline ::testing::AssertionResult SameRecords(const std::vector<std::string>& actual,
                                              const std::vector<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto show = [](const std::vector<std::string>& v, size_t k) {
    return k < v.size() ? Visible(v[k], 0, 200) : std::string("(none)");
  };
  return ::testing::AssertionFailure()
         << "record lists differ at index " << at << " (counts " << actual.size() << " and "
         << expected.size() << ")\n  actual:   " << show(actual, at)
         << "\n  expected: " << show(expected, at);
}

// Records of one block may interleave in any order; blocks come in order and
// the records of the last part (less than a block) last, in file order.
inline ::testing::AssertionResult SameRecordsPerBlock(std::string_view dump, const Blocks& blocks,
                                                      const std::vector<Record>& expected,
                                                      std::string_view end = "\n") {
  const std::vector<std::string> got = SplitRecords(dump, end);
  const auto groups = blocks.Group(expected);
  size_t from = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const size_t n = std::min(groups[g].size(), got.size() - from);
    std::vector<std::string> part(got.begin() + from, got.begin() + from + n);
    const bool last_part = g >= blocks.starts.size();
    auto same =
        last_part ? SameRecords(part, groups[g]) : SameRecords(Sorted(part), Sorted(groups[g]));
    if (!same)
      return same << "\n  in the records of "
                  << (g < blocks.starts.size() ? "block " + std::to_string(g + 1)
                                               : std::string("the serial scan"));
    from += n;
  }
  if (from != got.size())
    return ::testing::AssertionFailure() << got.size() - from << " records more than expected";
  return ::testing::AssertionSuccess();
}

// What ends each record of Q in the dump, for SplitRecords.
inline std::string RecordEnd(const Query& q) {
  return q.regime == Regime::kFuzzy ? "\n" : " /" + q.input + "/\r\n";
}

// True when the program writes its records in file order for these options.
inline bool InFileOrder(const Program& prog, const RunOptions& opt) {
  return !prog.parallel || opt.omp_threads == 1;
}

// Runs Q over its input (already stored in DIR) to its end and checks the
// whole standard output, the exit code and the dump against the model.
inline RunResult ExpectCompleteRun(const ScratchDir& dir, const Program& prog, const Query& q,
                                   const Expected& exp, const Blocks& blocks,
                                   const RunOptions& opt = {}) {
  SCOPED_TRACE(std::string(prog.name) + " " + q.Name() +
               (opt.omp_threads ? " OMP_NUM_THREADS=" + std::to_string(*opt.omp_threads) : ""));
  RunResult res = RunIn(dir.path(), prog, q.Args(), opt);
  EXPECT_FALSE(res.timed_out);
  EXPECT_EQ(res.exit_code, 0) << res.out;
  EXPECT_TRUE(SameText(MaskFigures(res.out), Prelude(prog, opt) + Progress(blocks.starts.size()) +
                                                 ReportText(exp, q.regime)));
  EXPECT_TRUE(res.dump.has_value());
  const std::string dump = res.dump.value_or("");
  if (InFileOrder(prog, opt)) {
    EXPECT_TRUE(SameText(dump, exp.Dump()));
  } else {
    EXPECT_TRUE(SameRecordsPerBlock(dump, blocks, exp.records, RecordEnd(q)));
  }
  return res;
}

// How a run is given its input.  A pipe or a FIFO carries the same bytes as
// the file and must give the same run; only the name in the records differs.
enum class Source { kFile, kPipe, kFifo };
inline const Source kAllSources[] = {Source::kFile, Source::kPipe, Source::kFifo};

inline const char* SourceName(Source s) {
  return s == Source::kFile ? "file" : s == Source::kPipe ? "pipe on /dev/stdin" : "FIFO";
}

// Q and OPT set up to read DATA from SOURCE in DIR.  The file in.txt is
// written here; DATA must outlive the runs.
inline void ReadFrom(Source source, const ScratchDir& dir, const std::string& data, Query& q,
                     RunOptions& opt) {
  switch (source) {
    case Source::kFile:
      WriteFile(dir / "in.txt", data);
      q.input = "in.txt";
      break;
    case Source::kPipe:
      q.input = "/dev/stdin";
      opt.feed = &data;
      break;
    case Source::kFifo:
      if (access((dir / "fifo").c_str(), F_OK) != 0 && mkfifo((dir / "fifo").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
      q.input = "fifo";
      opt.feed = &data;
      opt.feed_path = dir / "fifo";
      break;
  }
}

// Every regime's corpus query, by both programs, from each of SOURCES,
// checked against the model.
inline void ExpectAllRegimesMatchModel(const ScratchDir& dir, const std::string& data,
                                       std::initializer_list<Source> sources = {Source::kFile}) {
  const Blocks blocks = BlockLayout(data);
  for (const Source source : sources) {
    SCOPED_TRACE(SourceName(source));
    for (Query q : kCorpusQueries) {
      RunOptions opt;
      ReadFrom(source, dir, data, q, opt);
      const Expected exp = Reference(q, data);
      for (const Program& prog : kPrograms) ExpectCompleteRun(dir, prog, q, exp, blocks, opt);
    }
  }
}

}  // namespace blackbox
