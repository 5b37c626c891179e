// Many exact patterns searched at once: an Aho-Corasick automaton over
// classes of bytes, which reads each byte of the text once whatever the
// number of patterns, and a hash set of the patterns for whole lines.
//
// Use: one PatternSet per run, prepared from every pattern before the first
// search and only read afterwards, by any number of threads; no scratch, no
// allocation while searching.
//
// Memory stays bounded for any set: the states nearest the root, where a
// search spends nearly all its time, get a full row of transitions, one
// per byte class, as long as the rows fit kDenseBudget; the deeper states
// keep only their children (sorted, in one array for all states) and
// their failure link, which a step follows back to a state with a row.
// Besides the rows a state takes 17 bytes (a pattern byte makes at most
// one state): 100,000 dictionary words make about 480,000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisalma {

// Bytes of the rows of transitions, at most.
constexpr size_t kDenseBudget = size_t{32} << 20;

class PatternSet {
 public:
  // Builds the set of COUNT patterns, BYTES[k] of LENS[k] bytes; with
  // IGNORE_CASE A-Z and a-z are one (the patterns may be given in either
  // case).  Empty patterns and duplicates are dropped: an empty pattern is
  // in every line, which is the caller's case.  DENSE_BUDGET caps the
  // transition rows (tests make it small to reach the sparse states).
  void Prepare(const unsigned char* const* bytes, const size_t* lens, size_t count,
               bool ignore_case, size_t dense_budget = kDenseBudget);

  // No pattern is left (all were empty): nothing is ever found.
  bool empty() const { return states_ <= 1; }
  size_t longest() const { return longest_; }

  // A hit of some pattern in BEGIN .. END: the start of the one that ends
  // first (the longest of those that end there), or nullptr.  What a scan
  // that only needs a hit's line asks.
  const unsigned char* FindAny(const unsigned char* begin, const unsigned char* end) const;

  // The leftmost hit in BEGIN .. END, the longest of the patterns that start
  // there, its length in *LEN; nullptr when there is none.
  const unsigned char* FindFirst(const unsigned char* begin, const unsigned char* end,
                                 size_t* len) const;

  // FindFirst among the hits at or after FROM that stand as words in B .. E:
  // no letter, digit or '_' right before or after them.  A neighbour outside
  // B .. E is the line's start or end where B_STARTS or E_ENDS says so, else
  // it is unknown and the hit is not taken.  With FIRST_ONLY any such hit
  // will do (the first found; *LEN its length).
  const unsigned char* FindFirstWord(const unsigned char* from, const unsigned char* b,
                                     const unsigned char* e, bool b_starts, bool e_ends,
                                     bool first_only, size_t* len) const;

  // Whether LINE (LEN bytes) is one of the patterns whole.
  bool IsOne(const unsigned char* line, size_t len) const;

  // Memory the set holds, in bytes.
  size_t bytes() const;

 private:
  template <bool kWords, bool kFirstOnly>
  const unsigned char* Leftmost(const unsigned char* from, const unsigned char* b,
                                const unsigned char* e, bool b_starts, bool e_ends,
                                size_t* len) const;
  // The transition of a state without a row: its child on CLS, else the
  // failure link's transition.  Returns the next state's code.
  uint32_t SparseStep(uint32_t code, uint8_t cls) const;
  uint32_t StateOf(uint32_t code) const {
    return code < dense_end_ ? code / classes_ : code - dense_end_ + dense_states_;
  }
  uint64_t Hash(const unsigned char* p, size_t n) const;

  bool ignore_case_ = false;
  uint32_t classes_ = 1;
  uint8_t class_of_[256] = {};
  // State codes: a state with a row is coded by the row's offset in
  // rows_ (state times classes_), the others by dense_end_ plus their
  // number among the sparse states, so that a step from a state with a
  // row is one load.  kHit marks a code whose state ends a pattern.
  static constexpr uint32_t kHit = uint32_t{1} << 31;
  std::vector<uint32_t> rows_;
  uint32_t dense_states_ = 0;
  uint32_t dense_end_ = 0;  // dense_states_ * classes_
  uint32_t states_ = 0;
  // Per state (in breadth-first order, the root 0): its depth, failure
  // link (a state number), the nearest state on its failure chain, itself
  // included, that ends a pattern (0: none), and its children: the
  // states first_child_[s] .. first_child_[s + 1], their classes in label_.
  std::vector<uint32_t> depth_;
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> out_;
  std::vector<uint32_t> first_child_;
  std::vector<uint8_t> label_;
  // The distinct patterns (folded with IGNORE_CASE), end to end, and the
  // hash table of their numbers plus one (0: an empty slot).
  std::vector<unsigned char> text_;
  std::vector<size_t> start_;  // pattern k is text_[start_[k] .. start_[k + 1])
  std::vector<uint32_t> slots_;
  size_t shortest_ = 0;
  size_t longest_ = 0;
};

}  // namespace brisalma
