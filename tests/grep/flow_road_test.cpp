// brisalma-grep's flow road in-process, with blocks of a few kilobytes read
// in pieces as small as one byte, on teams of every size: what it prints
// and counts must be what one serial scan of the same lines prints and
// counts, over exactly the bytes the road says it has done (all of the
// file, or up to the block a line longer than a block or a NUL stops it
// at); and for the exact regime, what grep -F prints for those bytes.

#include "driver/grep/flow_road.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/grep/binary.h"
#include "driver/grep/options.h"
#include "driver/grep/output.h"
#include "driver/grep/patterns.h"
#include "driver/grep/printer.h"

namespace brisalma {
namespace grep {
namespace {

// The last one counts a block of more than 300 bytes of output as dense,
// after which the road hands the rest of the file back.
const BlockGeometry kSmall[] = {
    {4096, 256, 299, 97},
    {2048, 128, 128, 1},
    {4096, 256, 299, 64, 300},
};
constexpr int kTeamSizes[] = {1, 2, 3, 16};

struct Row {
  const char* name;
  std::function<void(Options&)> set;
  const char* grep_flags;  // for grep -F on the same bytes; null: no such grep
};

// Lines of short words, CRs and high bytes, now and then one longer than
// a block; NULs where asked for.
std::string Generate(std::mt19937& rng, const BlockGeometry& g, bool nuls, bool long_lines) {
  static const char* const kWords[] = {"metal", "Metal", "heavy", "x",   "metalwork", "a_metal",
                                       "\r",    "\xe9",  "",      "met", "al"};
  std::string s;
  const size_t size =
      std::uniform_int_distribution<size_t>(g.block_size / 2, 9 * g.block_size)(rng);
  while (s.size() < size) {
    if (long_lines && rng() % 80 == 0) {
      s.append(std::uniform_int_distribution<size_t>(g.block_size, 2 * g.block_size)(rng), 'y');
    } else {
      const int words = static_cast<int>(rng() % 9);
      for (int w = 0; w < words; ++w) {
        if (w > 0) s += ' ';
        s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      }
    }
    if (nuls && rng() % 200 == 0) s += '\0';
    s += '\n';
  }
  s.resize(size);  // the last line may lose its LF
  return s;
}

// A pattern cut out of the text itself, within one line.
std::string CutPattern(std::mt19937& rng, const std::string& text) {
  for (int tries = 0; tries < 50; ++tries) {
    const size_t at = rng() % text.size();
    const size_t len = 2 + rng() % 6;
    const std::string p = text.substr(at, len);
    if (p.size() == len && p.find('\n') == std::string::npos && p.find('\0') == std::string::npos)
      return p;
  }
  return "metal";
}

// One serial scan of BYTES under O, printed as the flow prints its lines.
std::string SerialPrint(const Options& o, const RunPatterns& patterns, const LineShape& shape,
                        const std::string& bytes, uint64_t* selected) {
  std::string out;
  struct Emit {
    const LineShape* shape;
    const unsigned char* buf;
    std::string* out;
  } emit{&shape, reinterpret_cast<const unsigned char*>(bytes.data()), &out};
  ScanRequest rq = RequestFor(o, patterns.all());
  rq.max_selected = o.max_count;
  rq.context = &emit;
  rq.callback = [](void* to, const SelectedLine& line) {
    const Emit& e = *static_cast<const Emit*>(to);
    FormatLine(*e.shape, line, static_cast<uint64_t>(line.begin - e.buf), ':',
               [&](const void* d, size_t n) { e.out->append(static_cast<const char*>(d), n); });
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  *selected = ScanLines(rq, p, p + bytes.size(), 0).selected;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

class FlowRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/brisalma-flow-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FlowRoadTest, PrintsWhatOneSerialScanOfItsBytesPrints) {
  const std::vector<Row> rows = {
      {"plain", [](Options&) {}, ""},
      {"count", [](Options& o) { o.count = true; }, "-c"},
      {"numbers", [](Options& o) { o.line_numbers = true; }, "-n"},
      {"numbers, offsets, only matching, tab",
       [](Options& o) { o.line_numbers = o.byte_offsets = o.only_matching = o.initial_tab = true; },
       "-n -b -o -T"},
      {"numbers, inverted", [](Options& o) { o.line_numbers = o.invert = true; }, "-n -v"},
      {"max count", [](Options& o) { o.max_count = 3; }, "-m 3"},
      {"max count, numbers, only matching",
       [](Options& o) {
         o.max_count = 40;
         o.line_numbers = o.only_matching = true;
       },
       "-m 40 -n -o"},
      {"max count, counted",
       [](Options& o) {
         o.max_count = 25;
         o.count = true;
       },
       "-c -m 25"},
      {"invert", [](Options& o) { o.invert = true; }, "-v"},
      {"words", [](Options& o) { o.whole_words = true; }, "-w"},
      {"whole line", [](Options& o) { o.whole_line = true; }, "-x"},
      {"only matching, offsets", [](Options& o) { o.only_matching = o.byte_offsets = true; },
       "-o -b"},
      {"caseless, offsets", [](Options& o) { o.ignore_case = o.byte_offsets = true; }, "-i -b"},
      {"listing", [](Options& o) { o.listing = Listing::kMatching; }, nullptr},
      {"wildcards",
       [](Options& o) {
         o.regime = Regime::kWildcards;
         o.patterns = {"*metal*"};
       },
       nullptr},
      {"fuzzy",
       [](Options& o) {
         o.regime = Regime::kFuzzy;
         o.patterns = {"metal"};
         o.distance = 1;
       },
       nullptr},
      {"fuzzy, numbers",
       [](Options& o) {
         o.regime = Regime::kFuzzy;
         o.patterns = {"metal"};
         o.distance = 2;
         o.line_numbers = true;
       },
       nullptr},
  };
  std::mt19937 rng(2027);
  const bool have_grep = std::system("grep -V >/dev/null 2>&1") == 0;
  uint64_t partial = 0, whole = 0, by_grep = 0;
  for (const int size : kTeamSizes) {
    Team team(size);
    for (const BlockGeometry& g : kSmall) {
      for (size_t r = 0; r < rows.size() * 3; ++r) {
        const Row& row = rows[r % rows.size()];
        const bool nuls = r % 4 == 1, long_lines = r % 5 == 2;
        const std::string data = Generate(rng, g, nuls, long_lines);
        Options o;
        o.patterns = {r % 2 == 0 ? CutPattern(rng, data) : std::string("metal")};
        row.set(o);
        RunPatterns patterns(o);
        LineShape shape;
        shape.o = &o;
        shape.patterns = &patterns.all();
        SetPrefixes(shape, "f", false);
        shape.number_width = NumberWidth(o, true, data.size());
        SCOPED_TRACE(testing::Message() << row.name << ", team of " << size << ", block "
                                        << g.block_size << ", " << data.size() << " bytes, '"
                                        << o.patterns[0] << "'" << (nuls ? ", NULs" : ""));
        const std::string path = dir_ + "/in.txt";
        WriteFile(path, data);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The road's standard output, into a file.
        const std::string out_path = dir_ + "/out.txt";
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int saved = dup(1);
        ASSERT_TRUE(out_fd >= 0 && saved >= 0 && dup2(out_fd, 1) == 1);
        FlowRoad::End end;
        Found found;
        {
          Stdout out(1 << 16, false);
          FlowRoad road(o, patterns.all(), shape, team, out, g);
          std::vector<unsigned char> master(g.block_size);
          if (data.size() >= road.MinimumSize())
            end = road.Search(fd, data.size(), master.data(), true, found);
          out.Flush();
        }
        dup2(saved, 1);
        close(saved);
        close(out_fd);
        close(fd);
        if (data.size() < 2 * uint64_t{BlockFlow::PieceFor(g, size)}) continue;
        ASSERT_LE(end.done_to, data.size());
        const std::string done = data.substr(0, end.done_to);
        // grep takes every line that ends in or after the read that holds
        // the first NUL for binary: none of them is done as text.
        const size_t nul = data.find('\0');
        if (nul != std::string::npos) {
          ASSERT_LE(end.done_to, nul / kBinaryBlock * kBinaryBlock);
        }
        // No NUL, no line longer than a block, no dense block: the whole file.
        if (!nuls && !long_lines && g.dense_output == kDenseBlockOutput) {
          ASSERT_TRUE(end.whole || end.quit);
        }
        if (end.whole) {
          ASSERT_EQ(end.done_to, data.size());
        } else {
          ++partial;
        }
        whole += end.whole;
        uint64_t want_selected = 0;
        const std::string want = SerialPrint(o, patterns, shape, done, &want_selected);
        const std::string got = ReadFile(out_path);
        if (o.listing != Listing::kNone) {
          ASSERT_EQ(got, "");
          ASSERT_EQ(found.selected > 0, want_selected > 0);
          ASSERT_EQ(end.quit, want_selected > 0);
          continue;
        }
        ASSERT_EQ(found.selected, want_selected);
        ASSERT_TRUE(got == want) << "got " << got.size() << " bytes, want " << want.size();
        // The whole file only: -T pads to the digits of the file's size.
        if (have_grep && row.grep_flags != nullptr && !o.count && end.whole) {
          // grep -F on the same bytes: independent of the line scan.
          WriteFile(path, done);
          const std::string grep_out = dir_ + "/grep.txt";
          const std::string cmd = std::string("LC_ALL=C grep -a -F ") + row.grep_flags + " -e '" +
                                  o.patterns[0] + "' '" + path + "' > '" + grep_out + "'";
          if (o.patterns[0].find('\'') == std::string::npos &&
              o.patterns[0].find('\r') == std::string::npos) {
            std::system(cmd.c_str());
            ASSERT_TRUE(ReadFile(grep_out) == got) << cmd;
            ++by_grep;
          }
        }
      }
    }
  }
  // The road ends early and runs to the end, many times over.
  EXPECT_GT(partial, 20u);
  EXPECT_GT(whole, 100u);
  if (have_grep) {
    EXPECT_GT(by_grep, 40u);
  }
}

}  // namespace
}  // namespace grep
}  // namespace brisalma
