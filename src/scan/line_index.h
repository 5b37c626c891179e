// The index of one file's lines, as brisalma-index writes it and
// brisalma-grep --index reads it: the layout of its sections, the pieces a
// builder makes of a stretch of the file, and the walks that turn a query
// into candidate blocks.
//
// The file is cut into blocks of whole lines (at least kIndexBlock bytes,
// ending at an LF or at the file's end); blocks go in groups of
// kIndexGroup, each group within one part of the build.  Two structures
// point at them:
//
// - trigrams: for every three bytes within a line (ASCII letters lowered),
//   the groups that hold them.  Every line that holds a string of three
//   bytes or more lies in a group of each of its trigrams, in either case.
// - distinct lines: every line of at most kIndexLineMax bytes (without its
//   LF), once, in byte order, front-coded, with the blocks that hold it.
//   Lines come in runs that share their first two bytes; within a run each
//   record carries the distance to the next record whose shared prefix is
//   not longer than its own, so a walk that finds a prefix hopeless passes
//   over all the lines that share it in a few hops.  The empty line, and
//   blocks with a longer line, are lists of their own.
//
// Candidates are always a superset of the lines a query selects: the
// answer is decided afterwards by the same matchers the scan runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/levenshtein_bits.h"
#include "match/wildcard_bits.h"

namespace brisalma {

// A block is at least this many bytes of whole lines: an answer line costs
// the searcher one block, and the block table 16 bytes for each (0.4 %).
constexpr uint64_t kIndexBlock = 4096;
// Blocks per trigram group: the trigram postings of a group of 16 KB are
// about a quarter of those of its four blocks.
constexpr uint32_t kIndexGroup = 1;
// Lines of up to this many bytes are in the set of distinct lines; the
// fuzzy regime never selects a longer one (126 bytes and a CR), and the
// wildcards regime finds the blocks of longer ones in their list.
constexpr uint32_t kIndexLineMax = 256;

// The binary head of the index, after its text lines, at a multiple of 64
// bytes.  Offsets are from the start of the index file.
struct IndexHead {
  char magic[8];  // kIndexMagic
  uint64_t file_size;
  uint64_t lines;         // lines of the file (a last one without LF counts)
  uint64_t block_count;   // blocks; the block table has one entry more
  uint64_t group_count;   // trigram groups; their table has one entry more
  uint64_t first_nul;     // offset of the file's first NUL byte, or UINT64_MAX
  uint64_t high_bytes;    // 1 when a byte of 0x80 to 0xFF occurs
  uint64_t longest_line;  // bytes of the longest line, without its LF
  uint64_t blocks_at;     // IndexBlock[block_count + 1]
  uint64_t groups_at;     // uint32_t[group_count + 1]: each group's first block
  uint64_t grams_at;      // IndexGram[gram_count + 1], by gram
  uint64_t gram_count;
  uint64_t postings_at;  // varint deltas of group numbers, per gram
  uint64_t postings_len;
  uint64_t lines_at;  // the distinct lines' records
  uint64_t lines_len;
  uint64_t empty_at;  // uint32_t[empty_count]: blocks with an empty line
  uint64_t empty_count;
  uint64_t long_at;  // uint32_t[long_count]: blocks with a line longer than kIndexLineMax
  uint64_t long_count;
  uint64_t distinct_lines;
  uint64_t reserved[5];
};
constexpr char kIndexMagic[8] = {'B', 'I', 'D', 'X', 'b', 'i', 'n', '1'};
static_assert(sizeof(IndexHead) % 8 == 0, "the head is read in place");

struct IndexBlock {
  uint64_t offset;  // file offset of its first byte
  uint64_t line;    // lines before it
};

struct IndexGram {
  uint32_t gram;  // three bytes, the first highest
  uint32_t unused;
  uint64_t postings;  // offset of its postings in the postings section
};

// The sections of an index held in memory (mapped), checked for size.
struct IndexView {
  const IndexHead* head = nullptr;
  const IndexBlock* blocks = nullptr;
  const uint32_t* groups = nullptr;
  const IndexGram* grams = nullptr;
  const unsigned char* postings = nullptr;
  const unsigned char* lines = nullptr;
  const uint32_t* empty = nullptr;
  const uint32_t* long_blocks = nullptr;
};

// Takes the sections of DATA[0 .. SIZE) (an index whose binary head starts
// at HEAD_AT); false when one lies outside it or the head is not one.
bool IndexViewOf(const unsigned char* data, uint64_t size, uint64_t head_at, IndexView* view);

// Appends V to OUT as LEB128 bytes.
void PutVarint(std::string* out, uint64_t v);
// Reads one at *P (advanced); the caller knows one is there.
inline uint64_t GetVarint(const unsigned char** p) {
  uint64_t v = 0;
  int shift = 0;
  const unsigned char* q = *p;
  for (;;) {
    const unsigned char c = *q++;
    v |= static_cast<uint64_t>(c & 0x7f) << shift;
    if (c < 0x80) break;
    shift += 7;
  }
  *p = q;
  return v;
}

// A trigram of three bytes, ASCII letters lowered.
inline uint32_t GramOf(unsigned char a, unsigned char b, unsigned char c) {
  auto low = [](unsigned char x) -> uint32_t {
    return x >= 'A' && x <= 'Z' ? static_cast<uint32_t>(x | 0x20) : x;
  };
  return low(a) << 16 | low(b) << 8 | low(c);
}

// What one part of the file gives the build: its blocks, and its sorted
// runs of trigrams and distinct lines with part-local block and group
// numbers, each cut into kIndexRanges ranges by their first twelve bits
// (cuts[r] is where range r begins; entry kIndexRanges the end), which the
// merge takes one at a time on each thread.
struct IndexPart {
  std::vector<uint64_t> block_ends;   // file offsets just after each block
  std::vector<uint64_t> block_lines;  // LFs in each block
  uint64_t groups = 0;
  std::string grams;  // per gram: u32 gram, varint count, varint deltas of groups
  std::string lines;  // per line: varint len, bytes, varint bytes of deltas, varint deltas of blocks
  std::vector<uint32_t> gram_cuts, line_cuts;
  std::vector<uint32_t> empty;        // part-local blocks with an empty line
  std::vector<uint32_t> long_blocks;  // part-local blocks with a line past kIndexLineMax
  uint64_t first_nul = UINT64_MAX;    // file offset
  bool high_bytes = false;
  uint64_t longest_line = 0;
};

// 4096 ranges keep the merge's largest well under a hundredth of its work
// on text (by first bytes alone, 'e' and 't' held a tenth each).
constexpr uint32_t kIndexRanges = 4096;
// The range of a trigram, and of a line of LEN bytes at P (LEN > 0): both
// grow with what they order by.
inline uint32_t GramRange(uint32_t gram) { return gram >> 12; }
inline uint32_t LineRange(const unsigned char* p, size_t len) {
  return static_cast<uint32_t>(p[0]) << 4 | (len > 1 ? p[1] >> 4 : 0);
}

// Scratch a builder thread keeps from part to part (a bit per trigram).
struct IndexScratch {
  std::vector<uint64_t> seen;
  std::vector<uint32_t> fresh;
  std::vector<uint64_t> pairs, sorted;
  IndexScratch();
};

// Builds the part of DATA[BEGIN .. END) at file offset BASE (BEGIN is a
// line's start, END one or the file's end).
void BuildIndexPart(const unsigned char* begin, const unsigned char* end, uint64_t base,
                    IndexScratch* scratch, IndexPart* part);

// Writes the distinct-line records of one run of lines sharing their first
// two bytes (LINES in order, each with its global blocks) to OUT.
struct DistinctLine {
  std::string bytes;
  std::vector<uint32_t> blocks;
};
void EncodeLineRun(const std::vector<DistinctLine>& lines, std::string* out);

// The groups that may hold LITERAL (at least three bytes; ASCII letters in
// either case), in increasing order.
void GramCandidates(const IndexView& view, const unsigned char* literal, size_t n,
                    std::vector<uint32_t>* groups);

// The blocks of the lines the wildcard pattern BITS may match (with or
// without a CR before the LF), and of every line past kIndexLineMax; in
// any order, with repeats.
void WildcardCandidates(const IndexView& view, const WildcardBits& bits,
                        std::vector<uint32_t>* blocks);
// The blocks of the lines within the distance limit of BITS (with or
// without a CR before the LF); in any order, with repeats.
void FuzzyCandidates(const IndexView& view, const LevenshteinBits& bits,
                     std::vector<uint32_t>* blocks);

}  // namespace brisalma
