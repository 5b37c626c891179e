// The printer room on its own: one line through FormatLine under a table
// of options, against the bytes grep's prline puts out for it.
#include "driver/grep/printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/patterns.h"

namespace brisalma {
namespace grep {
namespace {

struct PrintCase {
  const char* name;
  std::function<void(Options&)> set;
  std::string line;  // as the buffer holds it (-z: its line ends swapped)
  char sep;          // ':' a selected line, '-' one of context
  bool show_name;
  std::string want;
};

// Line 7 of a file named "f" of 999 bytes, at offset 40, pattern "ab".
std::string Print(const PrintCase& c, const Escapes* colors = nullptr) {
  Options o;
  o.patterns = {"ab"};
  c.set(o);
  RunPatterns patterns(o);
  LineShape shape;
  shape.o = &o;
  shape.patterns = &patterns.all();
  shape.colors = colors;
  SetPrefixes(shape, "f", c.show_name);
  shape.number_width = NumberWidth(o, true, 999);
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(c.line.data());
  EXPECT_TRUE(
      FormatLine(shape, SelectedLine{p, c.line.size(), true, 7}, 40, c.sep,
                 [&](const void* d, size_t n) { out.append(static_cast<const char*>(d), n); }));
  return out;
}

TEST(PrinterRoom, FormatsLinesAsGrepDoes) {
  const auto none = [](Options&) {};
  const std::vector<PrintCase> cases = {
      {"plain", none, "xxabyy", ':', false, "xxabyy\n"},
      {"numbers", [](Options& o) { o.line_numbers = true; }, "xxabyy", ':', false, "7:xxabyy\n"},
      {"name, number, offset", [](Options& o) { o.line_numbers = o.byte_offsets = true; }, "xxabyy",
       ':', true, "f:7:40:xxabyy\n"},
      {"context", [](Options& o) { o.line_numbers = o.byte_offsets = true; }, "xxabyy", '-', true,
       "f-7-40-xxabyy\n"},
      // -T pads to the digits of the size (999), of one more with -n (1000),
      // and puts a tab before the text.
      {"initial tab", [](Options& o) { o.line_numbers = o.initial_tab = true; }, "xxabyy", ':',
       false, "   7:\txxabyy\n"},
      {"initial tab, offsets", [](Options& o) { o.byte_offsets = o.initial_tab = true; }, "xxabyy",
       ':', false, " 40:\txxabyy\n"},
      {"initial tab, name only", [](Options& o) { o.initial_tab = true; }, "xxabyy", ':', true,
       "f:\txxabyy\n"},
      {"no tab before an empty line", [](Options& o) { o.initial_tab = o.line_numbers = true; }, "",
       '-', false, "   7-\n"},
      // -o: each hit on a line of its own, at its own offset.
      {"only matching", [](Options& o) { o.only_matching = o.byte_offsets = true; }, "xxabyyab",
       ':', false, "42:ab\n46:ab\n"},
      {"only matching, context line", [](Options& o) { o.only_matching = true; }, "xxabyy", '-',
       false, ""},
      {"only matching, inverted context",
       [](Options& o) { o.only_matching = o.invert = o.line_numbers = true; }, "xxab", '-', false,
       "7-ab\n"},
      {"only matching, whole words", [](Options& o) { o.only_matching = o.whole_words = true; },
       "abab ab", ':', false, "ab\n"},
      {"only matching, whole line", [](Options& o) { o.only_matching = o.whole_line = true; }, "ab",
       ':', false, "ab\n"},
      // -z: the buffer's NULs were the input's LFs; the line ends in NUL.
      {"null data", [](Options& o) { o.null_data = true; }, std::string("ab\0c", 4), ':', false,
       std::string("ab\nc\0", 5)},
      {"null after names", [](Options& o) { o.null_after_names = true; }, "ab", ':', true,
       std::string("f\0ab\n", 5)},
  };
  for (const PrintCase& c : cases) EXPECT_EQ(Print(c), c.want) << c.name;
}

TEST(PrinterRoom, ColoursHitsAndLeavesTheEndingCrOutOfTheLineColour) {
  Options o;
  o.palette.selected_line = "1";
  const Escapes e = MakeEscapes(o.palette);
  ASSERT_FALSE(e.selected_match.empty());
  ASSERT_FALSE(e.selected_line.empty());
  const PrintCase c{"colour", [](Options& opt) { opt.color = true; }, "xxaby\r", ':', false, ""};
  const std::string want = e.selected_line + "xx" + e.selected_match + "ab" + e.end +
                           e.selected_line + "y" + e.end + "\r\n";
  EXPECT_EQ(Print(c, &e), want);
}

}  // namespace
}  // namespace grep
}  // namespace brisalma
