/*
 * Builds an Aho-Corasick automaton and a hash table from one list of patterns, then searches text
 * with them. Prepare sorts the patterns into a trie, renumbers its nodes breadth-first, derives
 * failure links and outputs from shallower states, and last fills the transition rows and hash
 * slots, each stage reading the ones before. The scans carry one state code from byte to byte: a
 * row load where the state has a row, SparseStep where it has none. IsOne leaves the automaton
 * alone and probes the hash slots.
 */
#include "match/pattern_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "common/ascii.h"
#include "common/contract.h"

namespace brisalma {
namespace {

// The first state among FIRST .. LAST whose class is CLS (the classes
// ascend), or UINT32_MAX.
uint32_t ChildOn(const std::vector<uint8_t>& label, uint32_t first, uint32_t last, uint8_t cls) {
  const uint8_t* b = label.data() + first;
  const uint8_t* e = label.data() + last;
  // A short run is scanned in order, a longer one halved, which relies on the classes ascending. A
  // state without children gives an empty range and so UINT32_MAX.
  if (last - first <= 8) {
    for (const uint8_t* p = b; p < e; ++p)
      if (*p == cls) return first + static_cast<uint32_t>(p - b);
    return UINT32_MAX;
  }
  const uint8_t* p = std::lower_bound(b, e, cls);
  return p != e && *p == cls ? first + static_cast<uint32_t>(p - b) : UINT32_MAX;
}

}  // namespace

uint64_t PatternSet::Hash(const unsigned char* p, size_t n) const {
  uint64_t h = 14695981039346656037ull;
  for (size_t k = 0; k < n; ++k) {
    // FNV-1a over the folded bytes, so a line in either case hashes like the stored lower-case
    // pattern.
    h ^= ignore_case_ ? ToLowerAscii(p[k]) : p[k];
    h *= 1099511628211ull;
  }
  // The slot index is taken from the low bits, so higher bits are mixed into them.
  return h ^ (h >> 29);
}

void PatternSet::Prepare(const unsigned char* const* bytes, const size_t* lens, size_t count,
                         bool ignore_case, size_t dense_budget) {
  ignore_case_ = ignore_case;
  // The patterns as they are searched for, in byte order, each once: the
  // trie is then built in one pass, each pattern sharing its prefix with
  // the one before.
  std::vector<std::string> pats;
  pats.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    if (lens[k] == 0) continue;
    std::string p(reinterpret_cast<const char*>(bytes[k]), lens[k]);
    if (ignore_case)
      for (char& c : p) c = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(c)));
    pats.push_back(std::move(p));
  }
  // std::string orders chars as unsigned bytes, the same order in which classes are numbered
  // below; ChildOn's binary search depends on the two agreeing.
  std::sort(pats.begin(), pats.end());
  pats.erase(std::unique(pats.begin(), pats.end()), pats.end());

  // Bytes that stand in no pattern share class 0; the others have one each,
  // numbered in byte order so that the order of classes is that of bytes.
  bool seen[256] = {};
  for (const std::string& p : pats)
    for (char c : p) seen[static_cast<unsigned char>(c)] = true;
  uint8_t cls[256];
  // When all 256 byte values occur there is no shared class, and numbering starts at 0: starting
  // at 1 would need a class 256, which a uint8_t cannot hold.
  const bool all = std::all_of(seen, seen + 256, [](bool b) { return b; });
  uint32_t next = all ? 0 : 1;
  for (int c = 0; c < 256; ++c) cls[c] = seen[c] ? static_cast<uint8_t>(next++) : 0;
  classes_ = next;
  // A capital gets its small letter's class here, so the automaton scans never fold the text.
  for (int c = 0; c < 256; ++c)
    class_of_[c] = cls[ignore_case ? ToLowerAscii(static_cast<unsigned char>(c)) : c];

  // The trie in depth-first order.
  std::vector<uint32_t> parent{0}, depth{0};
  std::vector<uint8_t> label{0};
  std::vector<bool> ends{false};
  std::vector<uint32_t> path{0};  // the nodes of the previous pattern's prefixes
  const std::string* prev = nullptr;
  text_.clear();
  start_.assign(1, 0);
  shortest_ = SIZE_MAX;
  longest_ = 0;
  for (const std::string& p : pats) {
    size_t common = 0;
    if (prev != nullptr)
      while (common < prev->size() && common < p.size() && (*prev)[common] == p[common]) ++common;
    // Keeps the root and the nodes of the shared prefix. After "he", the pattern "hers" has common
    // = 2, keeps three nodes and adds only those for "r" and "s".
    path.resize(common + 1);
    for (size_t k = common; k < p.size(); ++k) {
      const uint32_t node = static_cast<uint32_t>(parent.size());
      parent.push_back(path.back());
      depth.push_back(static_cast<uint32_t>(k + 1));
      label.push_back(cls[static_cast<unsigned char>(p[k])]);
      ends.push_back(false);
      path.push_back(node);
    }
    ends[path.back()] = true;
    text_.insert(text_.end(), p.begin(), p.end());
    start_.push_back(text_.size());
    shortest_ = std::min(shortest_, p.size());
    longest_ = std::max(longest_, p.size());
    prev = &p;
  }
  if (pats.empty()) shortest_ = 0;
  const size_t n = parent.size();
  // Every state code must stay below bit 31, which kHit occupies.
  BRISALMA_EXPECTS(n + dense_budget / sizeof(uint32_t) < kHit);
  states_ = static_cast<uint32_t>(n);

  // Breadth-first numbers: by depth, and in depth-first order within a
  // depth, which keeps each node's children together and in class order.
  std::vector<uint32_t> at_depth(longest_ + 2, 0);
  for (size_t v = 0; v < n; ++v) ++at_depth[depth[v] + 1];
  std::partial_sum(at_depth.begin(), at_depth.end(), at_depth.begin());
  std::vector<uint32_t> id(n);
  for (size_t v = 0; v < n; ++v) id[v] = at_depth[depth[v]]++;
  depth_.assign(n, 0);
  label_.assign(n, 0);
  std::vector<uint32_t> up(n, 0);
  std::vector<bool> end(n, false);
  for (size_t v = 0; v < n; ++v) {
    depth_[id[v]] = depth[v];
    label_[id[v]] = label[v];
    up[id[v]] = id[parent[v]];
    end[id[v]] = ends[v];
  }
  // Breadth-first numbering puts the children of successive states in successive ranges, so child
  // counts alone give the borders. For "ab" and "b" they become 1, 3, 4, 4, 4: the root has states
  // 1 and 2, state 1 has state 3.
  first_child_.assign(n + 1, 0);
  for (size_t s = 1; s < n; ++s) ++first_child_[up[s] + 1];
  for (size_t s = 0; s < n; ++s) first_child_[s + 1] += first_child_[s];
  for (size_t s = 0; s <= n; ++s) ++first_child_[s];  // the root is no one's child
  first_child_[n] = static_cast<uint32_t>(n);

  // Failure links and outputs, a depth at a time.
  fail_.assign(n, 0);
  out_.assign(n, 0);
  // Ascending numbers mean ascending depth, so the links and outputs of all shallower states are
  // final when read here.
  for (size_t s = 1; s < n; ++s) {
    const uint32_t p = up[s];
    uint32_t f = 0;
    // A child of the root must fail to the root; the search below would find the state itself and
    // link it to itself.
    if (p != 0) {
      for (uint32_t x = fail_[p];; x = fail_[x]) {
        const uint32_t c = ChildOn(label_, first_child_[x], first_child_[x + 1], label_[s]);
        if (c != UINT32_MAX) {
          f = c;
          break;
        }
        if (x == 0) break;
      }
    }
    fail_[s] = f;
    out_[s] = end[s] ? static_cast<uint32_t>(s) : out_[f];
  }

  // Rows for the states nearest the root, as many as the budget holds.
  size_t dense = dense_budget / (sizeof(uint32_t) * classes_);
  // The root has a row whatever the budget, and SparseStep needs it to end its walk.
  dense = std::max<size_t>(1, std::min(dense, n));
  dense_states_ = static_cast<uint32_t>(dense);
  dense_end_ = dense_states_ * classes_;
  auto code_of = [&](uint32_t s) {
    // With 3 classes and 2 rows, states 0 to 3 get the codes 0, 3, 6 and 7.
    const uint32_t code = s < dense_states_ ? s * classes_ : dense_end_ + (s - dense_states_);
    return out_[s] != 0 ? code | kHit : code;
  };
  rows_.assign(dense_end_, 0);
  for (uint32_t s = 0; s < dense_states_; ++s) {
    uint32_t* row = rows_.data() + static_cast<size_t>(s) * classes_;
    // The failure state is shallower, so its number is lower and its row already complete. Copying
    // it supplies the transitions for classes without a child; the children then overwrite their
    // own entries. The root's missing transitions stay 0, the root's own code.
    if (s != 0) std::memcpy(row, rows_.data() + size_t{fail_[s]} * classes_, classes_ * 4);
    for (uint32_t c = first_child_[s]; c < first_child_[s + 1]; ++c) row[label_[c]] = code_of(c);
  }

  // The whole-line set: open addressing, at most half full.
  size_t slots = 16;
  while (slots < 2 * pats.size()) slots *= 2;
  slots_.assign(slots, 0);
  for (size_t k = 0; k < pats.size(); ++k) {
    size_t at = Hash(text_.data() + start_[k], start_[k + 1] - start_[k]) & (slots - 1);
    while (slots_[at] != 0) at = (at + 1) & (slots - 1);
    slots_[at] = static_cast<uint32_t>(k + 1);
  }
}

// CODE must come without kHit, or StateOf would misread it. Each failure link leads to a shallower
// state, so the loop ends at a child or at a row, whose entry already carries its kHit.
uint32_t PatternSet::SparseStep(uint32_t code, uint8_t cls) const {
  for (uint32_t s = StateOf(code);;) {
    if (s < dense_states_) return rows_[size_t{s} * classes_ + cls];
    const uint32_t c = ChildOn(label_, first_child_[s], first_child_[s + 1], cls);
    if (c != UINT32_MAX) {
      const uint32_t next = c < dense_states_ ? c * classes_ : dense_end_ + (c - dense_states_);
      return out_[c] != 0 ? next | kHit : next;
    }
    s = fail_[s];
  }
}

const unsigned char* PatternSet::FindAny(const unsigned char* begin,
                                         const unsigned char* end) const {
  if (empty()) return nullptr;
  const uint32_t* const rows = rows_.data();
  const uint32_t dense_end = dense_end_;
  uint32_t code = 0;
  for (const unsigned char* p = begin; p < end;) {
    const uint8_t c = class_of_[*p++];
    const uint32_t t = code < dense_end ? rows[code + c] : SparseStep(code, c);
    // The state may be longer than the hit: with "he" and "shed", the text "she" reaches a state
    // of depth 3 whose output is "he", so the start is p - 2.
    if ((t & kHit) != 0) return p - depth_[out_[StateOf(t & ~kHit)]];
    code = t;
  }
  return nullptr;
}

// Scans from the root at FROM, so no hit starts earlier, and keeps the best hit until no better
// one can follow. FROM must not lie before B, since the byte before a hit is read unless the hit
// starts at B.
template <bool kWords, bool kFirstOnly>
const unsigned char* PatternSet::Leftmost(const unsigned char* from, const unsigned char* b,
                                          const unsigned char* e, bool b_starts, bool e_ends,
                                          size_t* len) const {
  *len = 0;
  if (empty()) return nullptr;
  const unsigned char* best = nullptr;
  size_t best_len = 0;
  uint32_t code = 0;
  for (const unsigned char* p = from; p < e;) {
    const uint8_t c = class_of_[*p++];
    const uint32_t t = code < dense_end_ ? rows_[code + c] : SparseStep(code, c);
    code = t & ~kHit;
    if ((t & kHit) != 0) {
      // The patterns that end here, longest first: their starts ascend, so
      // the first one taken is this end's best.
      for (uint32_t o = out_[StateOf(code)]; o != 0; o = out_[fail_[o]]) {
        const size_t n = depth_[o];
        const unsigned char* const start = p - n;
        if (best != nullptr && start > best) break;
        if (kWords) {
          const bool left = start == b ? b_starts : !IsWordByte(start[-1]);
          const bool right = p == e ? e_ends : !IsWordByte(*p);
          // A shorter pattern with the same end may still stand as a word: in "xa-b" the "x" rules
          // out "a-b", but "b" follows "-" and passes.
          if (!left || !right) continue;
        }
        if (best == nullptr || start < best || n > best_len) {
          best = start;
          best_len = n;
        }
        if (kFirstOnly) {
          *len = best_len;
          return best;
        }
        break;
      }
    }
    // A hit yet to end starts no earlier than the text the state stands for.
    if (best != nullptr && p - depth_[StateOf(code)] > best) break;
  }
  *len = best_len;
  return best;
}

const unsigned char* PatternSet::FindFirst(const unsigned char* begin, const unsigned char* end,
                                           size_t* len) const {
  return Leftmost<false, false>(begin, begin, end, true, true, len);
}

const unsigned char* PatternSet::FindFirstWord(const unsigned char* from, const unsigned char* b,
                                               const unsigned char* e, bool b_starts, bool e_ends,
                                               bool first_only, size_t* len) const {
  return first_only ? Leftmost<true, true>(from, b, e, b_starts, e_ends, len)
                    : Leftmost<true, false>(from, b, e, b_starts, e_ends, len);
}

bool PatternSet::IsOne(const unsigned char* line, size_t len) const {
  // In an empty set both lengths are 0 and an empty line would pass them; the last test turns it
  // away, and before Prepare it also keeps the mask from being made from zero slots.
  if (len < shortest_ || len > longest_ || start_.size() < 2) return false;
  const size_t mask = slots_.size() - 1;
  // Equal hashes prove nothing, so length and bytes are compared; the probe ends at an empty slot,
  // which a half-full table always has.
  for (size_t at = Hash(line, len) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const size_t k = slots_[at] - 1;
    if (start_[k + 1] - start_[k] != len) continue;
    const unsigned char* p = text_.data() + start_[k];
    bool same = true;
    for (size_t i = 0; i < len && same; ++i)
      same = (ignore_case_ ? ToLowerAscii(line[i]) : line[i]) == p[i];
    if (same) return true;
  }
  return false;
}

size_t PatternSet::bytes() const {
  // Counts elements, not the spare capacity of the vectors.
  return rows_.size() * 4 + (depth_.size() + fail_.size() + out_.size() + first_child_.size()) * 4 +
         label_.size() + text_.size() + start_.size() * sizeof(size_t) + slots_.size() * 4;
}

}  // namespace brisalma
