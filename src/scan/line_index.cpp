/*
 * Builds the parts of an index over a text's lines and finds in a finished index the places where
 * a match may lie. BuildIndexPart cuts a stretch into blocks of whole lines and groups of blocks,
 * and records which trigrams each group holds and which blocks each distinct line is in.
 * EncodeLineRun writes sorted distinct lines with shared prefixes left out, the form that
 * WalkLines reads back. IndexViewOf lays typed pointers over the stored bytes; GramCandidates then
 * narrows to groups, while WildcardCandidates and FuzzyCandidates run an automaton over the
 * distinct lines and yield blocks.
 */
#include "scan/line_index.h"

#include <algorithm>
#include <cstring>

namespace brisalma {

namespace {

using Word = unsigned __int128;

// Whether COUNT items of T at offset AT lie inside SIZE bytes. Testing AT first keeps the
// subtraction from wrapping, and dividing instead of multiplying keeps a huge COUNT from
// overflowing. With SIZE 100 and AT 96 one uint32_t fits, two do not. Alignment is tested on the
// offset, so the data itself must start aligned.
template <typename T>
bool Within(uint64_t at, uint64_t count, uint64_t size) {
  return at <= size && count <= (size - at) / sizeof(T) && at % alignof(T) == 0;
}

uint32_t Lcp(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return static_cast<uint32_t>(k);
}

// Must agree with PutVarint byte for byte, because EncodeLineRun adds up record sizes before it
// writes them.
size_t VarintLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// A line's blocks: the length of their deltas in bytes, then the deltas,
// so that a walk passes over them in one step.
void PutBlocks(std::string* out, const std::vector<uint32_t>& blocks) {
  std::string deltas;
  uint32_t last = 0;
  for (uint32_t b : blocks) {
    // Blocks must come in ascending order, or the difference wraps. Blocks 3, 5, 9 give the deltas
    // 3, 2, 4, stored after their length as 3 3 2 4.
    PutVarint(&deltas, b - last);
    last = b;
  }
  PutVarint(out, deltas.size());
  out->append(deltas);
}

}  // namespace

// Checks the magic and the place of each section, not what the sections hold. The view owns
// nothing: its pointers lead into DATA, which must outlive it. On failure *VIEW is left as it was.
bool IndexViewOf(const unsigned char* data, uint64_t size, uint64_t head_at, IndexView* view) {
  if (!Within<IndexHead>(head_at, 1, size)) return false;
  const IndexHead* h = reinterpret_cast<const IndexHead*>(data + head_at);
  if (std::memcmp(h->magic, kIndexMagic, sizeof kIndexMagic) != 0) return false;
  // Blocks, groups and grams must have room for one entry more than their count.
  if (!Within<IndexBlock>(h->blocks_at, h->block_count + 1, size) ||
      !Within<uint32_t>(h->groups_at, h->group_count + 1, size) ||
      !Within<IndexGram>(h->grams_at, h->gram_count + 1, size) ||
      !Within<unsigned char>(h->postings_at, h->postings_len, size) ||
      !Within<unsigned char>(h->lines_at, h->lines_len, size) ||
      !Within<uint32_t>(h->empty_at, h->empty_count, size) ||
      !Within<uint32_t>(h->long_at, h->long_count, size))
    return false;
  view->head = h;
  view->blocks = reinterpret_cast<const IndexBlock*>(data + h->blocks_at);
  view->groups = reinterpret_cast<const uint32_t*>(data + h->groups_at);
  view->grams = reinterpret_cast<const IndexGram*>(data + h->grams_at);
  view->postings = data + h->postings_at;
  view->lines = data + h->lines_at;
  view->empty = reinterpret_cast<const uint32_t*>(data + h->empty_at);
  view->long_blocks = reinterpret_cast<const uint32_t*>(data + h->long_at);
  return true;
}

// Seven bits a byte, the lowest first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02. Zero still takes one byte.
void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// 2^18 words of 64 bits make one bit for each of the 2^24 trigrams.
IndexScratch::IndexScratch() : seen(size_t{1} << 18, 0) {}

// Fills PART, which should come in fresh since its lists are appended to. BASE is added to byte
// offsets only; block and group numbers start at 0 in each part. SCRATCH may serve one part after
// another: close_group leaves seen all zero and fresh empty again.
void BuildIndexPart(const unsigned char* begin, const unsigned char* end, uint64_t base,
                    IndexScratch* scratch, IndexPart* part) {
  struct Entry {
    uint64_t key;  // the first eight bytes, the first highest (zeros past the end)
    const unsigned char* p;
    uint32_t len;
    uint32_t block;
  };
  std::vector<Entry> entries;
  IndexScratch& s = *scratch;
  s.pairs.clear();
  const void* nul = std::memchr(begin, 0, static_cast<size_t>(end - begin));
  if (nul != nullptr)
    part->first_nul = base + static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - begin);
  uint32_t block = 0;
  uint64_t group = 0;
  uint32_t in_group = 0;
  uint64_t lfs = 0;
  bool high = false;
  const unsigned char* block_start = begin;
  // Turns the group's trigrams into pairs, the gram in the high 32 bits and the group in the low.
  // Only the bits listed in fresh are cleared, which spares wiping the whole 2 MB bitmap for each
  // group.
  auto close_group = [&] {
    for (uint32_t g : s.fresh) {
      s.pairs.push_back(uint64_t{g} << 32 | group);
      s.seen[g >> 6] &= ~(uint64_t{1} << (g & 63));
    }
    s.fresh.clear();
    ++group;
    in_group = 0;
  };
  for (const unsigned char* p = begin; p < end;) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    // A last line without an LF ends at END and is indexed like the others.
    const unsigned char* e = lf != nullptr ? static_cast<const unsigned char*>(lf) : end;
    const size_t len = static_cast<size_t>(e - p);
    part->longest_line = std::max<uint64_t>(part->longest_line, len);
    uint32_t g = 0;
    unsigned char any = 0;
    for (size_t k = 0; k < len; ++k) {
      any |= p[k];
      // Rolls one byte in and the oldest out. G starts afresh on each line, so no trigram spans an
      // LF, and the value must equal GramOf over the three bytes, by which GramCandidates looks it
      // up.
      g = ((g << 8) | GramOf(0, 0, p[k])) & 0xffffff;
      if (k >= 2 && !(s.seen[g >> 6] >> (g & 63) & 1)) {
        s.seen[g >> 6] |= uint64_t{1} << (g & 63);
        s.fresh.push_back(g);
      }
    }
    high = high || (any & 0x80) != 0;
    if (len == 0) {
      // Block numbers only rise here, so comparing with the last one entered is enough to list
      // each block once.
      if (part->empty.empty() || part->empty.back() != block) part->empty.push_back(block);
    } else if (len <= kIndexLineMax) {
      uint64_t key = 0;
      for (size_t k = 0; k < 8; ++k) key = key << 8 | (k < len ? p[k] : 0);
      entries.push_back({key, p, static_cast<uint32_t>(len), block});
    } else if (part->long_blocks.empty() || part->long_blocks.back() != block) {
      part->long_blocks.push_back(block);
    }
    p = lf != nullptr ? e + 1 : end;
    if (lf != nullptr) ++lfs;
    // A block closes only after a whole line, so it may run past kIndexBlock bytes; only the last
    // may fall short of it.
    if (static_cast<uint64_t>(p - block_start) >= kIndexBlock || p == end) {
      part->block_ends.push_back(base + static_cast<uint64_t>(p - begin));
      part->block_lines.push_back(lfs);
      lfs = 0;
      block_start = p;
      ++block;
      if (++in_group == kIndexGroup || p == end) close_group();
    }
  }
  part->groups = group;
  part->high_bytes = high;

  // The trigram run, gram by gram: the pairs come group after group, so a
  // stable sort by gram alone (three passes of a byte) orders them by both.
  {
    std::vector<uint64_t>& a = s.pairs;
    std::vector<uint64_t>& b = s.sorted;
    b.resize(a.size());
    for (int shift = 32; shift < 56; shift += 8) {
      // Counts sit one slot up, so that after the running sum count[v] is the place of the first
      // pair with byte v. Each pass swaps the buffers, which leaves the result in s.pairs.
      size_t count[257] = {};
      for (uint64_t v : a) ++count[((v >> shift) & 0xff) + 1];
      for (int k = 0; k < 256; ++k) count[k + 1] += count[k];
      for (uint64_t v : a) b[count[(v >> shift) & 0xff]++] = v;
      a.swap(b);
    }
  }
  std::string& grams = part->grams;
  uint32_t cut = 0;
  // Range r lies between cuts r and r + 1. A cut is set when the first gram of its range or a
  // later one comes up, so a range without grams gets two equal cuts. The line cuts work the same
  // way.
  part->gram_cuts.assign(kIndexRanges + 1, 0);
  part->line_cuts.assign(kIndexRanges + 1, 0);
  for (size_t k = 0; k < s.pairs.size();) {
    const uint32_t g = static_cast<uint32_t>(s.pairs[k] >> 32);
    while (cut <= GramRange(g)) part->gram_cuts[cut++] = static_cast<uint32_t>(grams.size());
    size_t j = k;
    while (j < s.pairs.size() && s.pairs[j] >> 32 == g) ++j;
    // One record: the four bytes of the gram, the number of groups, then the groups as deltas.
    // Groups 2, 5, 6 are stored as 3 and then 2 3 1.
    grams.append(reinterpret_cast<const char*>(&g), sizeof g);
    PutVarint(&grams, j - k);
    uint32_t last = 0;
    for (; k < j; ++k) {
      const uint32_t grp = static_cast<uint32_t>(s.pairs[k]);
      PutVarint(&grams, grp - last);
      last = grp;
    }
  }
  while (cut <= kIndexRanges) part->gram_cuts[cut++] = static_cast<uint32_t>(grams.size());

  // The distinct lines, each with its blocks.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The key orders lines as memcmp would on their first eight bytes, without touching the text.
    // Its zero padding makes a line tie with the same line plus a NUL, so bytes and then length
    // must still be compared. Block comes last, to leave the blocks of equal lines ascending.
    if (a.key != b.key) return a.key < b.key;
    const int c = std::memcmp(a.p, b.p, std::min(a.len, b.len));
    if (c != 0) return c < 0;
    if (a.len != b.len) return a.len < b.len;
    return a.block < b.block;
  });
  std::string& lines = part->lines;
  cut = 0;
  std::vector<uint32_t> blocks;
  for (size_t k = 0; k < entries.size();) {
    const Entry& a = entries[k];
    while (cut <= LineRange(a.p, a.len))
      part->line_cuts[cut++] = static_cast<uint32_t>(lines.size());
    blocks.clear();
    size_t j = k;
    for (; j < entries.size() && entries[j].len == a.len &&
           std::memcmp(entries[j].p, a.p, a.len) == 0;
         ++j)
      if (blocks.empty() || blocks.back() != entries[j].block) blocks.push_back(entries[j].block);
    // Lines are written whole here; EncodeLineRun is what leaves out shared prefixes.
    PutVarint(&lines, a.len);
    lines.append(reinterpret_cast<const char*>(a.p), a.len);
    PutBlocks(&lines, blocks);
    k = j;
  }
  while (cut <= kIndexRanges) part->line_cuts[cut++] = static_cast<uint32_t>(lines.size());
}

// Appends one record per line: shared prefix length, suffix length, suffix, skip, blocks. LINES
// must be sorted and distinct. The first record shares nothing, and no skip reaches past the run's
// end, so runs can be put one after another.
void EncodeLineRun(const std::vector<DistinctLine>& lines, std::string* out) {
  const size_t n = lines.size();
  if (n == 0) return;
  std::vector<uint32_t> lcp(n, 0);
  for (size_t k = 1; k < n; ++k) lcp[k] = Lcp(lines[k - 1].bytes, lines[k].bytes);
  // Sizes from the back: a record's skip reaches the next record whose
  // shared prefix is not longer than its own, all of them after it.
  std::vector<uint64_t> after(n + 1, 0);  // bytes of records k .. n-1
  std::vector<uint64_t> skip(n, 0);
  std::vector<size_t> stack;  // records after k, lcp increasing from the bottom
  std::string body;
  for (size_t k = n; k-- > 0;) {
    while (!stack.empty() && lcp[stack.back()] > lcp[k]) stack.pop_back();
    const size_t next = stack.empty() ? n : stack.back();
    // The bytes of the records between this one and NEXT, which all share more than lcp[k] bytes
    // with their predecessors. With ab, abc, abcd, ax the prefixes are 0, 2, 3, 1, so the skip of
    // abc covers abcd and leads to ax.
    skip[k] = after[k + 1] - after[next];
    const DistinctLine& d = lines[k];
    body.clear();
    PutBlocks(&body, d.blocks);
    // The skip's own length is part of the size, which works because a skip counts later records
    // only, whose sizes are already known.
    const uint64_t size = VarintLen(lcp[k]) + VarintLen(d.bytes.size() - lcp[k]) +
                          (d.bytes.size() - lcp[k]) + VarintLen(skip[k]) + body.size();
    after[k] = after[k + 1] + size;
    stack.push_back(k);
  }
  for (size_t k = 0; k < n; ++k) {
    const DistinctLine& d = lines[k];
    PutVarint(out, lcp[k]);
    PutVarint(out, d.bytes.size() - lcp[k]);
    out->append(d.bytes, lcp[k], std::string::npos);
    PutVarint(out, skip[k]);
    PutBlocks(out, d.blocks);
  }
}

// Intersects the group lists of the literal's trigrams. A group left over holds every trigram but
// not necessarily the literal itself. A literal under three bytes has no trigram and yields no
// groups, just like one that occurs nowhere, so the caller has to tell the two apart.
void GramCandidates(const IndexView& view, const unsigned char* literal, size_t n,
                    std::vector<uint32_t>* groups) {
  groups->clear();
  std::vector<uint32_t> grams;
  for (size_t k = 2; k < n; ++k)
    grams.push_back(GramOf(literal[k - 2], literal[k - 1], literal[k]));
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  // The shortest postings first, so the intersection stays small.
  struct List {
    const unsigned char* p;
    uint64_t count;
  };
  std::vector<List> lists;
  const IndexGram* first = view.grams;
  const IndexGram* last = view.grams + view.head->gram_count;
  for (uint32_t g : grams) {
    // The search relies on the grams being stored in ascending order.
    const IndexGram* at =
        std::lower_bound(first, last, g, [](const IndexGram& e, uint32_t v) { return e.gram < v; });
    if (at == last || at->gram != g) return;  // some trigram occurs nowhere
    const unsigned char* p = view.postings + at->postings;
    const uint64_t count = GetVarint(&p);
    lists.push_back({p, count});
  }
  std::sort(lists.begin(), lists.end(),
            [](const List& a, const List& b) { return a.count < b.count; });
  std::vector<uint32_t> have, next;
  for (size_t l = 0; l < lists.size(); ++l) {
    const unsigned char* p = lists[l].p;
    uint32_t v = 0;
    if (l == 0) {
      for (uint64_t k = 0; k < lists[l].count; ++k)
        have.push_back(v += static_cast<uint32_t>(GetVarint(&p)));
      continue;
    }
    next.clear();
    size_t h = 0;
    // Merges two ascending lists: 2, 5, 9 against 5, 7, 9 leaves 5, 9. The walk stops as soon as
    // nothing in HAVE is left to meet.
    for (uint64_t k = 0; k < lists[l].count && h < have.size(); ++k) {
      v += static_cast<uint32_t>(GetVarint(&p));
      while (h < have.size() && have[h] < v) ++h;
      if (h < have.size() && have[h] == v) next.push_back(v);
    }
    have.swap(next);
    if (have.empty()) break;
  }
  groups->swap(have);
}

namespace {

// Walks the distinct lines with a state per depth: STEP(state, byte) gives
// the state after one more byte, DEAD(state, depth) says no line that goes
// on from it can be selected, ACCEPT(state) that a line ending there is.
template <typename State, typename Step, typename Dead, typename Accept>
void WalkLines(const IndexView& view, State start, Step&& step, Dead&& dead, Accept&& accept,
               std::vector<uint32_t>* blocks) {
  // at[d] is the state after the first d bytes of the current line. A record that shares lcp bytes
  // with its predecessor starts from at[lcp], so shared prefixes are stepped through once.
  std::vector<State> at(kIndexLineMax + 1);
  unsigned char line[kIndexLineMax + 1];
  at[0] = start;
  auto take = [&](const unsigned char* p) {
    const uint64_t n = GetVarint(&p);
    const unsigned char* e = p + n;
    uint32_t b = 0;
    while (p < e) blocks->push_back(b += static_cast<uint32_t>(GetVarint(&p)));
  };
  auto pass_blocks = [](const unsigned char* p) {
    const uint64_t n = GetVarint(&p);
    return p + n;
  };
  // Empty lines are not among the distinct lines; their blocks have a list of their own.
  if (accept(at[0]))
    for (uint64_t k = 0; k < view.head->empty_count; ++k) blocks->push_back(view.empty[k]);
  const unsigned char* p = view.lines;
  const unsigned char* end = view.lines + view.head->lines_len;
  while (p < end) {
    const uint32_t lcp = static_cast<uint32_t>(GetVarint(&p));
    const uint32_t suffix = static_cast<uint32_t>(GetVarint(&p));
    const unsigned char* bytes = p;
    p += suffix;
    GetVarint(&p);  // the skip: only a later record's is taken
    const unsigned char* body = p;
    const uint32_t len = lcp + suffix;
    std::memcpy(line + lcp, bytes, suffix);
    uint32_t d = lcp;
    bool died = false;
    for (; d < len; ++d) {
      at[d + 1] = step(at[d], line[d]);
      if (dead(at[d + 1], d + 1)) {
        died = true;
        break;
      }
    }
    const bool cr = len > 0 && line[len - 1] == '\r';
    // A line ending in CR is also tried without it. That needs at[len - 1], which is filled when
    // the walk got to depth len - 2 or beyond: with len 5 and death at d = 3, at[4] was just
    // written.
    if ((!died && accept(at[len])) || (cr && d + 2 >= len && accept(at[len - 1]))) take(body);
    if (!died) {
      p = pass_blocks(body);
      continue;
    }
    // Every record that shares the first D + 1 bytes is passed over: hop
    // from record to record by their skips while they share that much.
    const uint32_t hopeless = d + 1;
    // This record's own skip would go too far. With a prefix of 1 and death at d = 3 it also
    // passes over a record that shares 2 bytes, which may still match.
    p = pass_blocks(body);
    while (p < end) {
      const unsigned char* q = p;
      const uint32_t l = static_cast<uint32_t>(GetVarint(&q));
      // Every record passed over shares at least HOPELESS bytes with the dead line, so LINE and AT
      // are still right for the shorter prefix this one builds on.
      if (l < hopeless) break;
      const uint32_t sfx = static_cast<uint32_t>(GetVarint(&q));
      q += sfx;
      const uint64_t s = GetVarint(&q);
      // What the skip passes over shares even more than l bytes, so it is dead as well.
      p = pass_blocks(q) + s;
    }
  }
}

// One column of the edit distance table, kept as differences: bit j - 1 of vp says cell j is one
// more than cell j - 1, the same bit of vn that it is one less. Depth counts the line bytes taken.
struct FuzzyState {
  Word vp = 0, vn = 0;
  int32_t score = 0;  // the bottom cell: the distance of the whole pattern
  int32_t depth = 0;
};

}  // namespace

// Appends the blocks of matching lines without clearing BLOCKS first. A block comes up once for
// each of its distinct lines that match, so the result is neither sorted nor free of repeats.
void WildcardCandidates(const IndexView& view, const WildcardBits& bits,
                        std::vector<uint32_t>* blocks) {
  const Word settled = bits.settled;
  WalkLines(
      view, bits.start,
      [&](Word s, unsigned char c) {
        // A settled set is frozen: it never dies and it accepts, whatever the rest of the line
        // holds.
        if (s & settled) return s;
        const Word moved = ((s & bits.step[c]) << 1) | (s & bits.star);
        return moved | (((moved & bits.skip) + bits.skip) ^ bits.skip);
      },
      [](Word s, uint32_t) { return s == 0; },
      [&](Word s) { return (s & (bits.accept | settled)) != 0; }, blocks);
  // Lines over kIndexLineMax are not stored, so their blocks are candidates for any pattern.
  for (uint64_t k = 0; k < view.head->long_count; ++k) blocks->push_back(view.long_blocks[k]);
}

void FuzzyCandidates(const IndexView& view, const LevenshteinBits& bits,
                     std::vector<uint32_t>* blocks) {
  const uint32_t P = bits.P;
  const int64_t K = bits.limit;
  // Shifting a 128-bit word by 128 is undefined, so the full width is a case of its own.
  const Word mask = P == 128 ? ~Word{0} : (Word{1} << P) - 1;
  const Word top = P == 0 ? 0 : Word{1} << (P - 1);
  FuzzyState start;
  // The column before any line byte: cell j is j, so each step is up by one and the bottom cell is
  // P.
  start.vp = mask;
  start.score = static_cast<int32_t>(P);
  auto popcount = [](Word w) {
    return __builtin_popcountll(static_cast<uint64_t>(w)) +
           __builtin_popcountll(static_cast<uint64_t>(w >> 64));
  };
  WalkLines(
      view, start,
      [&](const FuzzyState& s, unsigned char c) {
        FuzzyState n = s;
        ++n.depth;
        // An empty pattern has no bits to work with; its distance is the line's length.
        if (P == 0) {
          n.score = n.depth;
          return n;
        }
        const Word eq = bits.eq[c];
        const Word xv = eq | n.vn;
        const Word xh = (((eq & n.vp) + n.vp) ^ n.vp) | eq;
        Word hp = n.vn | ~(xh | n.vp);
        Word hn = n.vp & xh;
        // The bottom cell moves by the horizontal step in the last row, read before the shift
        // below lines the steps up with the next cell.
        n.score += static_cast<int>((hp & top) != 0) - static_cast<int>((hn & top) != 0);
        // The 1 shifted in makes cell 0 grow with each line byte, so that the whole line is
        // measured and not its best part.
        hp = (hp << 1) | 1;
        hn <<= 1;
        // The mask keeps bits past the pattern clear; the popcounts in the test for dead columns
        // would count them as steps.
        n.vp = (hn | ~(xv | hp)) & mask;
        n.vn = (hp & xv) & mask;
        return n;
      },
      [&](const FuzzyState& s, uint32_t) {
        // Dead when every cell of the column passes the limit: cell j is at
        // least |depth - j|, so only the cells within K of the depth count.
        const int64_t i = s.depth;
        const int64_t lo = std::max<int64_t>(0, i - K);
        const int64_t hi = std::min<int64_t>(P, i + K);
        // With P 6, K 2 and depth 10 the window is 8 to 6, empty: the line is already four bytes
        // longer than the pattern.
        if (lo > hi) return true;
        // Cell j is the bottom cell less the vertical steps below it.
        const Word below = hi >= 128 ? 0 : ~Word{0} << hi;
        int64_t cell = s.score - popcount(s.vp & below) + popcount(s.vn & below);
        if (cell <= K) return false;
        // Goes up the column from cell HI to cell LO, undoing one vertical step at a time; one
        // cell within the limit keeps the line alive.
        for (int64_t j = hi; j > lo; --j) {
          const Word bit = Word{1} << (j - 1);
          cell -= ((s.vp & bit) != 0) - ((s.vn & bit) != 0);
          if (cell <= K) return false;
        }
        return true;
      },
      [&](const FuzzyState& s) { return s.score <= K; }, blocks);
}

}  // namespace brisalma
