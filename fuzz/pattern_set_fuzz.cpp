// PatternSet, the automaton of many exact patterns, against the plain model
// that searches for each pattern on its own (reference/pattern_set_model.h):
// the leftmost-longest hit, the hit that ends first, the hits that stand as
// words, and whole lines.
//
// Input:
//   byte 0            bit 0: ignore case; bit 1: rows for the root only
//                     (every other state sparse); bits 2-3: which ends of
//                     the stretch are a line's ends (-w)
//   byte 1            the number of patterns (% 64, then + 1)
//   per pattern       a length byte (% 200, so past the single needle's 126)
//                     and its bytes; 0xFF as length: a copy of the text from
//                     the next byte's offset, of the following byte's length
//   the rest          the text, an allocation of exactly its size
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "match/pattern_set.h"
#include "reference/pattern_set_model.h"

namespace {

[[noreturn]] void Mismatch(const char* what, const reference::SetHit& got,
                           const reference::SetHit& want) {
  std::fprintf(stderr, "PatternSet %s: %d %zu+%zu, the model: %d %zu+%zu\n", what, got.found,
               got.at, got.len, want.found, want.at, want.len);
  std::abort();
}

reference::SetHit AsHit(const unsigned char* hit, const unsigned char* base, size_t len) {
  return hit == nullptr ? reference::SetHit{}
                        : reference::SetHit{true, static_cast<size_t>(hit - base), len};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool ignore_case = (data[0] & 1) != 0;
  const size_t budget = (data[0] & 2) != 0 ? 1 : brisalma::kDenseBudget;
  const bool b_starts = (data[0] & 4) != 0, e_ends = (data[0] & 8) != 0;
  const size_t count = data[1] % 64 + 1;
  size_t at = 2;
  struct Cut {
    size_t from, len;
  };
  std::vector<std::string> pats;
  std::vector<Cut> cuts;  // patterns copied from the text, once it is known
  for (size_t k = 0; k < count && at < size; ++k) {
    if (data[at] == 0xFF && size - at >= 3) {
      cuts.push_back(Cut{data[at + 1], data[at + 2] % 40u});
      pats.emplace_back();
      at += 3;
      continue;
    }
    size_t len = data[at++] % 200;
    if (len > size - at) len = size - at;
    pats.emplace_back(reinterpret_cast<const char*>(data + at), len);
    at += len;
  }
  const std::string text(reinterpret_cast<const char*>(data + at), size - at);
  size_t c = 0;
  for (std::string& p : pats) {
    if (!p.empty() || c >= cuts.size()) continue;
    const Cut& cut = cuts[c++];
    if (cut.from < text.size()) p = text.substr(cut.from, cut.len);
  }

  std::vector<const unsigned char*> bytes;
  std::vector<size_t> lens;
  for (const std::string& p : pats) {
    bytes.push_back(reinterpret_cast<const unsigned char*>(p.data()));
    lens.push_back(p.size());
  }
  brisalma::PatternSet set;
  set.Prepare(bytes.data(), lens.data(), pats.size(), ignore_case, budget);

  const size_t n = text.size();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[n == 0 ? 1 : n]);
  std::memcpy(buf.get(), text.data(), n);
  const unsigned char* t = buf.get();
  // The whole text, and from a third of it with its first byte as a bound.
  for (size_t from : {size_t{0}, n / 3}) {
    const size_t b = from > 0 ? from - 1 : 0;
    size_t len = 0;
    const unsigned char* hit = set.FindFirst(t + from, t + n, &len);
    const reference::SetHit first =
        reference::SetFirst(pats, text, from, from, n, false, true, true, ignore_case);
    if (!(AsHit(hit, t, len) == first)) Mismatch("first", AsHit(hit, t, len), first);
    const reference::SetHit ends = reference::SetFirstEnd(pats, text, from, n, ignore_case);
    hit = set.FindAny(t + from, t + n);
    if (!(AsHit(hit, t, ends.len) == ends)) Mismatch("any", AsHit(hit, t, ends.len), ends);
    const reference::SetHit word =
        reference::SetFirst(pats, text, from, b, n, true, b_starts, e_ends, ignore_case);
    hit = set.FindFirstWord(t + from, t + b, t + n, b_starts, e_ends, false, &len);
    if (!(AsHit(hit, t, len) == word)) Mismatch("word", AsHit(hit, t, len), word);
    hit = set.FindFirstWord(t + from, t + b, t + n, b_starts, e_ends, true, &len);
    if ((hit != nullptr) != word.found) Mismatch("any word", AsHit(hit, t, len), word);
  }
  for (const std::string& p : pats) {
    const bool want = reference::SetIsOne(pats, p, ignore_case);
    if (set.IsOne(reinterpret_cast<const unsigned char*>(p.data()), p.size()) != want)
      Mismatch("whole line", reference::SetHit{!want, 0, p.size()},
               reference::SetHit{want, 0, p.size()});
  }
  const bool whole = reference::SetIsOne(pats, text, ignore_case);
  if (set.IsOne(t, n) != whole)
    Mismatch("whole text", reference::SetHit{!whole, 0, n}, reference::SetHit{whole, 0, n});
  return 0;
}
