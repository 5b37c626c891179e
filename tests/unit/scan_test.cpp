// The portion scanner in its three regimes: dump records, counters, line
// limits and the bounds of a scan range.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reference/plain_walk.h"
#include "reference/run_model.h"
#include "scan/printer.h"
#include "scan/stop.h"
#include "scan_util.h"

namespace brisalma {
namespace {

using testing_util::Record;
using testing_util::ScanHarness;

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

struct Expected {
  std::string dump;
  uint64_t total, checked, dumped;
};

void ExpectScan(ScanHarness& h, const Expected& e) {
  EXPECT_EQ(h.Dump(), e.dump);
  EXPECT_EQ(h.counters().total, e.total);
  EXPECT_EQ(h.counters().checked, e.checked);
  EXPECT_EQ(h.counters().dumped, e.dumped);
}

// ---------------------------------------------------------------- exact

TEST(ScanExactTest, Records) {
  const struct {
    const char* name;
    std::string pattern, data, dump;
  } cases[] = {
      {"basic", "metal", "heavy metal band\n", Record("metal", "heavy metal band")},
      {"pattern as typed", "MeTal", "heavy metal\nheavy MeTal\n", Record("MeTal", "heavy MeTal")},
      {"two hits, one record", "metal", "metal and metal\nno\nmetal\n",
       Record("metal", "metal and metal") + Record("metal", "metal")},
      {"CR LF removed", "metal", "a\r\nheavy metal\r\nb\r\n", Record("metal", "heavy metal")},
      {"hit touching the ends", "metal", "metal\r\nxmetal\nmetalx\n",
       Record("metal", "metal") + Record("metal", "xmetal") + Record("metal", "metalx")},
      {"file order", "metal", "1 metal\nnone\n2 metal\r\n\n\nmetal 3\nx\n",
       Record("metal", "1 metal") + Record("metal", "2 metal") + Record("metal", "metal 3")},
      {"with a space", "metal fatigue", "metal\nmetal fatigue test\n",
       Record("metal fatigue", "metal fatigue test")},
      {"no hit", "metal", "METAL\nmeta l\n", ""},
      // Bytes after the last LF are never reported, in any regime.
      {"final fragment", "metal", "metal\nheavy metal", Record("metal", "metal")},
      {"fragment only", "metal", "heavy metal", ""},
      {"NUL cuts the record", "metal", Bytes("ab\0cd metal\n", 12), Record("metal", "ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h(c.pattern);
    ASSERT_EQ(h.settings().regime, Regime::kExact);
    h.Scan(c.data);
    size_t records = 0;
    for (size_t k = c.dump.find("\r\n"); k != std::string::npos; k = c.dump.find("\r\n", k + 1))
      ++records;
    // Only the dumped counter is ever raised in this regime.
    ExpectScan(h, {c.dump, 0, 0, records});
  }
}

TEST(ScanExactTest, LongXgrams) {
  // Bytes before the LF, a CR counted: 21167 are written, 21168 passed over
  // without a count.  The search goes on behind a passed-over xgram.
  const struct {
    uint32_t len;
    bool cr;
  } cases[] = {{21167, false}, {21167, true}, {21168, false}, {21168, true}, {30000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << (c.cr ? " with CR" : ""));
    const std::string text = std::string(c.len - 5 - (c.cr ? 1 : 0), 'x') + "metal";
    const std::string line = text + (c.cr ? "\r\n" : "\n");
    ScanHarness h("metal");
    h.Scan("a\n" + line + "b metal\n");
    const bool written = c.len < 21168;
    ExpectScan(h, {(written ? Record("metal", text) : "") + Record("metal", "b metal"), 0, 0,
                   written ? 2u : 1u});
  }
}

// Every xgram holding the pattern, found by the run model's plain substring
// search.
std::string ReferenceExact(const std::string& pattern, const std::string& data) {
  return reference::Reference({reference::Regime::kExact, pattern, 0, "words.txt"}, data).Dump();
}

TEST(ScanExactTest, AgreesWithSubstringSearch) {
  // Pattern lengths 2, 3, 4, 8 and 13 over a text of several kilobytes, so
  // that each of the search's strategies meets long and short rests.
  const std::string patterns[] = {"ab", "cab", "abca", "ab cabab", "abcabcabcabca"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    std::string data;
    for (int line = 0; line < 400; ++line) {
      const uint32_t len = next() % 40;
      std::string text;
      for (uint32_t k = 0; k < len; ++k) text += "abc a"[next() % 5];
      if (line % 7 == 3) text.insert(next() % (text.size() + 1), pattern);
      data += text + (next() % 3 == 0 ? "\r\n" : "\n");
    }
    ScanHarness h(pattern);
    ASSERT_EQ(h.settings().regime, Regime::kExact);
    h.Scan(data);
    const std::string want = ReferenceExact(pattern, data);
    ASSERT_GT(want.size(), 0u);
    EXPECT_EQ(h.Dump(), want);
  }
}

// ------------------------------------------------------- every regime

struct RegimeSetup {
  const char* name;
  const char* pattern;
  const char* limit;
};
const RegimeSetup kRegimes[] = {
    {"exact", "Out", nullptr}, {"wildcards", "out*", nullptr}, {"fuzzy", "Outer", "3"}};

TEST(ScanRangeTest, EmptyAndOneByteRanges) {
  const std::string data = "Outsize\nOuter\n";
  for (const RegimeSetup& r : kRegimes) {
    SCOPED_TRACE(r.name);
    ScanHarness h(r.pattern, r.limit);
    h.Scan(data, 8, 7);    // empty: first one past last
    h.Scan(data, 14, 13);  // empty at the very end
    ExpectScan(h, {"", 0, 0, 0});
  }
  // A single byte holds no hit of a pattern of two bytes or more, and a
  // single LF is one empty xgram.
  for (const RegimeSetup& r : kRegimes) {
    SCOPED_TRACE(r.name);
    ScanHarness h(r.pattern, r.limit);
    h.Scan(data, 7, 7);
    const bool walks = h.settings().regime != Regime::kExact;
    ExpectScan(h, {"", walks ? 1u : 0u, 0, 0});
  }
}

TEST(ScanRangeTest, ReadsOnlyItsOwnRange) {
  // Hits before and after the range are not reported.
  const std::string data = "Outsize\nOuter\nOutline\n";
  for (const RegimeSetup& r : kRegimes) {
    SCOPED_TRACE(r.name);
    ScanHarness h(r.pattern, r.limit);
    h.Scan(data, 8, 13);
    const Regime regime = h.settings().regime;
    const std::string dump = regime == Regime::kFuzzy       ? "Outer\r\n"
                             : regime == Regime::kWildcards ? Record("out*", "Outer")
                                                            : Record("Out", "Outer");
    const uint64_t walked = regime == Regime::kExact ? 0 : 1;
    ExpectScan(h, {dump, walked, walked, 1});
  }
}

// ---------------------------------------------------------- wildcards

TEST(ScanWildcardsTest, RecordsAndCounters) {
  const struct {
    const char* name;
    std::string pattern, data;
    Expected want;
  } cases[] = {
      {"lowered pattern, case kept", "Out*", "Outsize\n", {Record("out*", "Outsize"), 1, 1, 1}},
      {"LF and CR LF",
       "Out*",
       "Outsize\nOUTER\r\nin\n\r\nout\n",
       {Record("out*", "Outsize") + Record("out*", "OUTER") + Record("out*", "out"), 5, 5, 3}},
      {"empty xgrams, total only", "**", "\n\n\n", {"", 3, 0, 0}},
      {"CR alone is an empty xgram", "**", "\r\n", {Record("**", ""), 1, 1, 1}},
      {"CR alone is no byte", "#*", "\r\n", {"", 1, 1, 0}},
      {"two CRs, one removed", "ab~", "ab\r\r\nab\r\n", {Record("ab~", "ab\r"), 2, 2, 1}},
      {"tail after the last LF", "out*", "Outsize\nOutside", {Record("out*", "Outsize"), 1, 1, 1}},
      {"tail only", "out*", "Outside", {"", 0, 0, 0}},
      {"NUL cuts the record", "out*", Bytes("out\0side\n", 9), {Record("out*", "out"), 1, 1, 1}},
      // Only A to Z are lowered: 0xC4 must not become 0xE4.
      {"high bytes not folded", "\xE4*", "\xC4x\n\xE4x\n", {Record("\xE4*", "\xE4x"), 2, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h(c.pattern);
    ASSERT_EQ(h.settings().regime, Regime::kWildcards);
    h.Scan(c.data);
    ExpectScan(h, c.want);
  }
}

TEST(ScanWalkTest, EveryLineLengthAgreesWithLineSplit) {
  // Lines of every length from 0 to 140 bytes, LF or CR LF, any byte but NUL
  // and LF (CRs inside included), then an unterminated tail.  Patterns that
  // accept every xgram handed over make the records show exactly which
  // xgrams were examined and what their copies held.
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::vector<std::string> lines;
  std::vector<bool> crlf;
  for (int round = 0; round < 2; ++round) {
    for (uint32_t len = 0; len <= 140; ++len) {
      std::string text;
      for (uint32_t k = 0; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(next() % 256);
        if (b == 0 || b == '\n') b = 'Q';
        text += static_cast<char>(b);
      }
      // A trailing CR of its own would be taken as the line end's.
      if (!text.empty() && text.back() == '\r') text.back() = 'R';
      lines.push_back(text);
      crlf.push_back((len + round) % 2 == 1);
    }
  }
  std::string data;
  for (size_t k = 0; k < lines.size(); ++k) data += lines[k] + (crlf[k] ? "\r\n" : "\n");
  data += std::string(40, 'T');

  for (const bool fuzzy : {false, true}) {
    SCOPED_TRACE(fuzzy ? "fuzzy" : "wildcards");
    // Fuzzy: a 127-byte line without CR would stop the run; keep those CR LF.
    std::string input;
    Expected want{"", 0, 0, 0};
    for (size_t k = 0; k < lines.size(); ++k) {
      const bool cr = crlf[k] || (fuzzy && lines[k].size() == 127);
      input += lines[k] + (cr ? "\r\n" : "\n");
      ++want.total;
      const size_t before_lf = lines[k].size() + (cr ? 1 : 0);
      const size_t limit = fuzzy ? 128 : 21170;
      if (before_lf == 0 || before_lf >= limit) continue;
      ++want.checked;
      ++want.dumped;
      want.dump += fuzzy ? lines[k] + "\r\n" : Record("**", lines[k]);
    }
    input += std::string(40, 'T');
    ScanHarness h(fuzzy ? "x" : "**", fuzzy ? "-1" : nullptr);
    // Start off the buffer's alignment, as a portion may.
    h.Scan("\n\n\n" + input, 3, static_cast<uint32_t>(input.size() + 2));
    ExpectScan(h, want);
  }
}

TEST(ScanWildcardsTest, OnlyAsciiLettersFold) {
  // Every byte of a line against every literal pattern byte: they match when
  // equal, or when both are letters of the same name.  Each byte is met in a
  // range too short for a 16-byte step, and deep in a long xgram of a long
  // range.  The records show the bytes as read.
  const std::string wildcards = "*@#^$|~";
  auto plain = [&](int v) {
    return v != 0 && v != '\n' && v != '\r' &&
           wildcards.find(static_cast<char>(v)) == std::string::npos;
  };
  auto letter = [](int v) { return (v | 0x20) >= 'a' && (v | 0x20) <= 'z'; };
  for (int x = 1; x < 256; ++x) {
    if (!plain(x)) continue;
    SCOPED_TRACE(testing::Message() << "pattern byte " << x);
    const char filler = (x | 0x20) == 'k' ? 'j' : 'k';
    const std::string pattern = "*" + std::string(1, static_cast<char>(x)) + "*";
    ScanHarness h(pattern);
    std::string long_data, short_want, long_want;
    for (int v = 1; v < 256; ++v) {
      if (v == '\n' || v == '\r') continue;
      const bool match = v == x || (letter(v) && letter(x) && (v | 0x20) == (x | 0x20));
      const std::string short_line = std::string(2, filler) + static_cast<char>(v) + filler;
      h.Scan(short_line + "\n");
      if (match) short_want += Record(LowerAscii(pattern), short_line);
      const std::string long_line =
          std::string(37, filler) + static_cast<char>(v) + std::string(37, filler);
      long_data += long_line + "\n";
      if (match) long_want += Record(LowerAscii(pattern), long_line);
    }
    h.Scan(long_data);
    EXPECT_EQ(h.Dump(), short_want + long_want);
  }
}

TEST(ScanWildcardsTest, LineCopyLimit) {
  // Bytes before the LF, a CR counted: up to 21169 the xgram is examined,
  // from 21170 it counts in the total only.  The next xgram is unharmed.
  const struct {
    uint32_t len;
    bool cr;
  } cases[] = {{21169, false}, {21169, true}, {21170, false}, {21170, true}, {40000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << (c.cr ? " with CR" : ""));
    const std::string text = "a" + std::string(c.len - 1 - (c.cr ? 1 : 0), 'b');
    ScanHarness h("a*");
    h.Scan(text + (c.cr ? "\r\n" : "\n") + "ab\n");
    const bool examined = c.len < 21170;
    ExpectScan(h, {(examined ? Record("a*", text) : "") + Record("a*", "ab"), 2, examined ? 2u : 1u,
                   examined ? 2u : 1u});
  }
}

TEST(ScanRecordTest, LargeRecordsKeepTheirOrder) {
  // The longest pattern and xgrams of each two-argument regime, short and
  // long hits mixed, with input names from tiny to larger than everything a
  // worker may hold back before writing: the records come out whole and in
  // file order.
  const struct {
    const char* name;
    std::string pattern, small, big;
  } cases[] = {
      {"exact", std::string(121, 'p') + "metal", std::string(121, 'p') + "metal",
       std::string(21167 - 126, 'x') + std::string(121, 'p') + "metal"},
      {"wildcards", std::string(126, '*'), "a", std::string(21169, 'w')},
  };
  for (const auto& c : cases) {
    for (size_t name_len : {size_t{1}, size_t{4096}, size_t{4097}, size_t{50000}, size_t{70000}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", input name of " << name_len);
      ScanHarness h(c.pattern);
      const std::string name(name_len, 'n');
      h.settings().input_name = name.c_str();
      const std::string* order[] = {&c.small, &c.big, &c.small, &c.big, &c.big, &c.small};
      std::string data, want;
      for (const std::string* x : order) {
        data += *x + "\n";
        want += "[" + c.pattern + "] " + *x + " /" + name + "/\r\n";
      }
      h.Scan(data);
      EXPECT_EQ(h.Dump(), want);
      EXPECT_EQ(h.counters().dumped, 6u);
    }
  }
}

TEST(ScanRecordTest, ManyRecordsInOneRange) {
  // Far more records than a worker holds back at once.
  std::string data, exact_want, fuzzy_want;
  for (int k = 0; k < 20000; ++k) {
    const std::string line = "heavy metal " + std::to_string(k);
    data += line + (k % 2 ? "\r\n" : "\n") + std::string(25, 'z') + "\n";
    exact_want += Record("metal", line);
    fuzzy_want += line + "\r\n";
  }
  ScanHarness exact("metal");
  exact.Scan(data);
  EXPECT_EQ(exact.Dump(), exact_want);
  // Within 6 of every "heavy metal N", further from the filler.
  ScanHarness fuzzy("heavy metal", "6");
  fuzzy.Scan(data);
  EXPECT_EQ(fuzzy.Dump(), fuzzy_want);
}

// -------------------------------------------------------------- fuzzy

TEST(ScanFuzzyTest, RecordsAndCounters) {
  const std::string b126(126, 'b');
  const struct {
    const char* name;
    std::string pattern;
    const char* limit;
    std::string data;
    Expected want;
  } cases[] = {
      // A sorted list where rows are reused, abandoned and recomputed.
      {"sorted list",
       "cat",
       "1",
       "at\nbat\nbath\r\ncart\ncast\ncat\ncats\r\ncattle\ndog\ndogs\n",
       {"at\r\nbat\r\ncart\r\ncast\r\ncat\r\ncats\r\n", 10, 9, 6}},
      // The argument as typed, not the lowered copy.
      {"case kept", "Cat", "0", "cat\nCat\n", {"Cat\r\n", 2, 2, 1}},
      {"prefilter rejections not checked",
       "cat",
       "0",
       "cats\ncat\nca\ncut\n",
       {"cat\r\n", 4, 2, 1}},
      // A limit of -1 accepts every xgram handed over, so the records show
      // which lengths are examined.
      {"line lengths",
       "b",
       "-1",
       b126 + "\n" + b126 + "\r\n" + b126 + "b\r\n" + b126 + "bb\n" + std::string(500, 'b') +
           "\n\nb\n",
       {b126 + "\r\n" + b126 + "\r\nb\r\n", 7, 3, 3}},
      {"CR alone, P <= K", "ab", "2", "\r\n\n", {"\r\n", 2, 1, 1}},
      {"CR alone, P > K", "ab", "1", "\r\n", {"", 1, 0, 0}},
      {"tail after the last LF", "cat", "1", "cat\ncat", {"cat\r\n", 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h(c.pattern, c.limit);
    ASSERT_EQ(h.settings().regime, Regime::kFuzzy);
    h.Scan(c.data);
    ExpectScan(h, c.want);
  }
}

TEST(ScanFuzzyTest, PortionResetForgetsThePreviousRange) {
  // Without the reset, "abcd" at the start of the second range would share
  // its whole prefix with the first range's last xgram and take that
  // xgram's distance (0, under the other pattern) without computing a row.
  ScanHarness h("abcd", "0");
  h.Scan("zzzz\nabcd\n");
  ASSERT_EQ(h.Dump(), "abcd\r\n");

  RunSettings st = h.settings();
  std::memcpy(st.pattern, "wxyz", 5);
  h.ScanWith(st, "abcd\nwxyz\n", 0, 9);
  EXPECT_EQ(h.Dump(), "abcd\r\nwxyz\r\n");
}

// A stop, asked for by the fuzzy regime's 127-byte line or from outside
// (the driver's interrupt), ends the scan at the next xgram: whatever was
// queued before is handed over whole, nothing after is examined.
TEST(ScanStopTest, StopsAtTheNextXgram) {
  const std::string x127(127, 'z');
  struct Case {
    const char* name;
    const char* pattern;
    const char* limit;  // fuzzy only
    std::string data;
    bool asked_before;  // the stop was requested before the scan began
    ScanStop reason;    // afterwards
    std::string dump;
    uint64_t checked;
  };
  const Case cases[] = {
      // The stop comes before the length prefilter, which would reject the line.
      {"fuzzy, 127-byte line", "abc", "1", "abc\n" + x127 + "\nabd\n", false,
       ScanStop::kFuzzyTooLong, "abc\r\n", 1},
      {"fuzzy, 127-byte line first", "abc", "1", x127 + "\nabc\n", false, ScanStop::kFuzzyTooLong,
       "", 0},
      {"fuzzy, asked before", "abc", "1", "abc\nabd\n", true, ScanStop::kInterrupted, "", 0},
      {"wildcards without a literal, asked before", "#*", nullptr, "abc\nabd\n", true,
       ScanStop::kInterrupted, "", 0},
      {"wildcards, asked before", "ab*", nullptr, "abc\nabd\n", true, ScanStop::kInterrupted, "",
       0},
      {"exact, asked before", "ab", nullptr, "abc\nabd\n", true, ScanStop::kInterrupted, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool plain : {false, true}) {
      if (plain && c.limit == nullptr && std::string(c.pattern).find('*') == std::string::npos)
        continue;  // the exact regime has no plain walk
      SCOPED_TRACE(plain ? "plain walk" : "scan");
      ClearScanStop();
      if (c.asked_before) RequestScanStop(ScanStop::kInterrupted);
      ScanHarness h(c.pattern, c.limit);
      if (plain) {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[c.data.size()]);
        std::memcpy(buf.get(), c.data.data(), c.data.size());
        WorkerCounters counters;
        const uint32_t last = static_cast<uint32_t>(c.data.size() - 1);
        if (c.limit != nullptr)
          WalkFuzzyPlain(h.settings(), buf.get(), 0, last, h.plain(), h.worker(), counters);
        else
          WalkWildcardsPlain(h.settings(), buf.get(), 0, last, h.plain(), h.worker(), counters);
        FlushRecords(h.settings(), h.worker().records);
        EXPECT_EQ(counters.checked, c.checked);
      } else {
        h.Scan(c.data);
        EXPECT_EQ(h.counters().checked, c.checked);
      }
      EXPECT_EQ(ScanStopReason(), c.reason);
      EXPECT_EQ(h.Dump(), c.dump);
      ClearScanStop();
    }
  }
}

}  // namespace
}  // namespace brisalma
