// The whole portion scanner, Scan(), against the run model of the dump
// records and counters of each regime: the range is smaller than a block, so
// the model searches it as one buffer, as the serial scan does, and an exact
// pattern may match across its lines.
//
// Input:
//   byte 0            regime (% 3: exact, wildcards, fuzzy); the rest of the
//                     byte is not used
//   fuzzy only        the limit K as a signed byte (0x80: the next four bytes)
//   1 byte            pattern length; then the pattern bytes
//   the rest          the scan range.  0xFB n0 n1 b stands for the byte b
//                     repeated n0 + 256 * n1 times, so that short inputs reach
//                     the line-length limits.
// The pattern is made acceptable to the chosen regime the way a user would
// type it (no NUL; exact: no wildcard; wildcards: at least one
// wildcard) and prepared by PreparePattern as the driver does.  The scan range
// is an allocation of exactly its size, so a read beyond it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/settings.h"
#include "common/sizes.h"
#include "driver/pattern.h"
#include "input.h"
#include "reference/run_model.h"
#include "scan/scanner.h"
#include "scan/worker.h"

namespace {

using brisalma::RunSettings;

constexpr size_t kRangeMax = 64 * 1024;
constexpr unsigned char kRun = 0xFB;
constexpr char kInputName[] = "words.txt";

bool IsWildcard(unsigned char c) { return c != 0 && std::strchr("*@#^$|~", c) != nullptr; }

// The run model of tests/reference over the scan range, as the dump and the
// counters it predicts.
struct Expected {
  std::string dump;
  brisalma::WorkerCounters counters;
};

Expected Model(int regime, const std::string& pattern, int32_t limit, const unsigned char* buf,
               size_t size) {
  const reference::Regime regimes[] = {reference::Regime::kExact, reference::Regime::kWildcards,
                                       reference::Regime::kFuzzy};
  const reference::Expected e = reference::Reference({regimes[regime], pattern, limit, kInputName},
                                                     reference::View(buf, size));
  Expected out;
  out.dump = e.Dump();
  out.counters.total = e.total;
  out.counters.checked = e.checked;
  out.counters.dumped = e.dumped;
  return out;
}

brisalma::WorkerState g_worker;  // reused like one worker's state

// Shows where GOT and WANT part, with a little context: records can be 21 KB.
[[noreturn]] void Mismatch(const char* what, const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = at > 60 ? at - 60 : 0;
  auto excerpt = [from](const std::string& s) {
    std::string e = s.substr(from < s.size() ? from : s.size(), 160);
    for (char& c : e)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
    return e;
  };
  std::fprintf(stderr,
               "Scan: %s differs at byte %zu (got %zu bytes, want %zu)\n"
               "  got  [%zu..]: %s\n  want [%zu..]: %s\n",
               what, at, got.size(), want.size(), from, excerpt(got).c_str(), from,
               excerpt(want).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size < 2) return 0;
  const int regime = data[at] % 3;
  ++at;

  int32_t K = 0;
  if (regime == 2) {
    if (!fuzz_input::ReadLimit(data, size, at, K)) return 0;
  }
  if (size - at < 1) return 0;
  size_t pl = data[at++] % (brisalma::kPatternMax + 1);
  if (pl > size - at) pl = size - at;
  std::string pattern(reinterpret_cast<const char*>(data + at), pl);
  at += pl;
  for (char& c : pattern) {
    if (c == 0) c = 'a';
    if (regime == 0 && IsWildcard(static_cast<unsigned char>(c))) c = 'x';
  }
  if (regime != 2 && pattern.size() < 2) return 0;
  if (regime == 1 && pattern.find_first_of("*@#^$|~") == std::string::npos) pattern.back() = '*';

  // The scan range.
  std::string range;
  while (at < size && range.size() < kRangeMax) {
    if (data[at] == kRun && size - at >= 4) {
      const size_t n = data[at + 1] + 256u * data[at + 2];
      range.append(n < kRangeMax - range.size() ? n : kRangeMax - range.size(),
                   static_cast<char>(data[at + 3]));
      at += 4;
    } else {
      range.push_back(static_cast<char>(data[at++]));
    }
  }
  const size_t n = range.size();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[n]);
  std::memcpy(buf.get(), range.data(), n);

  // A 127-byte xgram without CR stops the run in the fuzzy regime, which the
  // model does not follow (the unit and black-box tests do).
  if (regime == 2) {
    size_t s = 0;
    for (size_t e = 0; e < n; ++e) {
      if (buf[e] != '\n') continue;
      if (e - s == 127 && buf[e - 1] != '\r') return 0;
      s = e + 1;
    }
  }

  // Settings as the driver builds them from the command line.
  RunSettings st;
  st.input_name = kInputName;
  char limit_arg[16];
  std::snprintf(limit_arg, sizeof limit_arg, "%d", K);
  if (brisalma::PreparePattern(pattern.c_str(), regime == 2 ? limit_arg : nullptr, st) !=
      brisalma::PatternCheck::kOk)
    Mismatch("pattern check", "refused", "accepted");
  const brisalma::Regime want_regime[] = {brisalma::Regime::kExact, brisalma::Regime::kWildcards,
                                          brisalma::Regime::kFuzzy};
  if (st.regime != want_regime[regime]) Mismatch("regime", "other", "chosen");

  char* dump_data = nullptr;
  size_t dump_size = 0;
  st.dump = open_memstream(&dump_data, &dump_size);
  if (st.dump == nullptr) std::abort();
  brisalma::WorkerCounters counters;
  if (n == 0)
    brisalma::Scan(st, buf.get(), 1, 0, g_worker, counters);  // first one past last: empty
  else
    brisalma::Scan(st, buf.get(), 0, static_cast<uint32_t>(n - 1), g_worker, counters);
  std::fclose(st.dump);
  const std::string got(dump_data, dump_size);
  std::free(dump_data);

  const Expected want = Model(regime, pattern, K, buf.get(), n);
  if (got != want.dump) Mismatch("dump", got, want.dump);
  auto show = [](const brisalma::WorkerCounters& c) {
    return "total " + std::to_string(c.total) + ", checked " + std::to_string(c.checked) +
           ", dumped " + std::to_string(c.dumped);
  };
  if (counters.total != want.counters.total || counters.checked != want.counters.checked ||
      counters.dumped != want.counters.dumped)
    Mismatch("counters", show(counters), show(want.counters));
  return 0;
}
