// A scanner under test: run settings prepared the way the command line does,
// a heap worker state, the plain walks' own state, counters, and a dump
// stream on an unnamed temporary file (it survives a forked death-test child,
// unlike a memory stream).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/pattern.h"
#include "reference/plain_walk.h"
#include "reference/run_model.h"
#include "scan/scanner.h"

namespace brisalma {
namespace testing_util {

// The settings of the model's query Q as the command line prepares them,
// naming Q's input (they point into it); the dump is the caller's to set.
inline RunSettings QuerySettings(const reference::Query& q) {
  RunSettings st;
  st.input_name = q.input.c_str();
  const std::string limit = std::to_string(q.limit);
  EXPECT_EQ(PreparePattern(q.pattern.c_str(),
                           q.regime == reference::Regime::kFuzzy ? limit.c_str() : nullptr, st),
            PatternCheck::kOk);
  return st;
}

class ScanHarness {
 public:
  // TWO-ARG form with PATTERN (exact or wildcards), or the fuzzy form when
  // LIMIT is given.
  explicit ScanHarness(const std::string& pattern, const char* limit = nullptr)
      : worker_(new WorkerState()), plain_(new PlainWalkState()) {
    // Junk in the matrix cells: none may be read before it is computed.
    std::memset(plain_->fuzzy.matrix, 0xA5, sizeof plain_->fuzzy.matrix);
    FuzzySetBorder(plain_->fuzzy);
    st_.input_name = "words.txt";
    const PatternCheck check = PreparePattern(pattern.c_str(), limit, st_);
    EXPECT_EQ(check, PatternCheck::kOk);
    st_.dump = std::tmpfile();
    EXPECT_NE(st_.dump, nullptr);
  }
  ~ScanHarness() {
    if (st_.dump != nullptr) std::fclose(st_.dump);
  }
  ScanHarness(const ScanHarness&) = delete;
  ScanHarness& operator=(const ScanHarness&) = delete;

  // Scans DATA[FIRST..LAST] of a heap copy sized exactly to DATA, so that a
  // read outside the data is an overrun a sanitizer build reports.
  void Scan(const std::string& data, uint32_t first, uint32_t last) {
    ScanWith(st_, data, first, last);
  }
  // The same with other settings, on this harness's worker state, counters
  // and dump.
  void ScanWith(const RunSettings& st, const std::string& data, uint32_t first, uint32_t last) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[data.size() + (data.empty() ? 1 : 0)]);
    std::memcpy(buf.get(), data.data(), data.size());
    RunSettings with_dump = st;
    with_dump.dump = st_.dump;
    brisalma::Scan(with_dump, buf.get(), first, last, *worker_, counters_);
  }
  // The whole of DATA, as the serial scan does.
  void Scan(const std::string& data) {
    ASSERT_FALSE(data.empty());
    Scan(data, 0, static_cast<uint32_t>(data.size() - 1));
  }

  // Everything written to the dump so far.
  // Read with pread, so the stream's own position is left alone.
  std::string Dump() {
    std::fflush(st_.dump);
    std::string out;
    char chunk[65536];
    for (;;) {
      const ssize_t n =
          pread(fileno(st_.dump), chunk, sizeof chunk, static_cast<off_t>(out.size()));
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  const RunSettings& settings() const { return st_; }
  RunSettings& settings() { return st_; }
  WorkerState& worker() { return *worker_; }
  // For the plain walks of tests/reference, whose records go to worker().
  PlainWalkState& plain() { return *plain_; }
  const WorkerCounters& counters() const { return counters_; }

 private:
  RunSettings st_;
  std::unique_ptr<WorkerState> worker_;
  std::unique_ptr<PlainWalkState> plain_;
  WorkerCounters counters_;
};

// The record of the exact and wildcards regimes.
inline std::string Record(const std::string& pattern, const std::string& xgram) {
  return "[" + pattern + "] " + xgram + " /words.txt/\r\n";
}

}  // namespace testing_util
}  // namespace brisalma
