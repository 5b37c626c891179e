/*
 * Lowers the literal once, then finds it in raw bytes in two stages: a vector scan if the needle
 * names an instruction set, then a byte loop over what the scan left. A search trusts the needle
 * as prepared and does not check the CPU again.
 */
#include "match/caseless_search.h"

#include <cstring>

#include "common/ascii.h"
#include "common/sizes.h"

namespace brisalma {

bool CaselessPrepare(const unsigned char* literal, uint32_t n, CaselessNeedle* out,
                     CaselessPath path) {
  if (n < 1 || n > static_cast<uint32_t>(kPatternMax)) return false;
  VectorIsa isa = VectorIsa::kNone;
  switch (path) {
    case CaselessPath::kAuto:
      isa = BestVectorIsa();
      break;
    case CaselessPath::kPortable:
      break;
    case CaselessPath::kSse2:
      isa = VectorIsa::kSse2;
      break;
    case CaselessPath::kAvx2:
      isa = VectorIsa::kAvx2;
      break;
  }
  // Both refusals come before the first write, so a false return leaves *OUT as it was.
  if (!VectorIsaRuns(isa)) return false;
  PairProbe& p = out->probe;
  std::memset(p.needle, 0, sizeof p.needle);
  for (uint32_t k = 0; k < n; ++k) p.needle[k] = ToLowerAscii(literal[k]);
  p.n = n;
  p.fold = true;
  ChooseRarePair(p.needle, n, true, &p.pos1, &p.pos2);
  out->isa = isa;
  return true;
}

const unsigned char* CaselessSearch(const CaselessNeedle& needle, const unsigned char* haystack,
                                    uint32_t L) {
  uint32_t from = 0;
  if (needle.isa != VectorIsa::kNone) {
    const unsigned char* hit = PairScan(needle.isa, needle.probe, haystack, L, &from);
    if (hit != nullptr) return hit;
  }
  // Without a vector set, from is still 0 and this covers the whole haystack.
  return CaselessSearchPlain(haystack + from, L - from, needle.probe.needle, needle.probe.n);
}

const unsigned char* CaselessSearchPlain(const unsigned char* haystack, uint32_t L,
                                         const unsigned char* literal, uint32_t n) {
  // L - n below is unsigned: 3 - 5 would wrap to 4294967294 and run far past the end. With L = 10
  // and n = 4 the last start is 6, reading up to byte 9.
  if (n == 0 || L < n) return nullptr;
  const unsigned char first = literal[0];
  for (uint32_t i = 0; i <= L - n; ++i) {
    if (ToLowerAscii(haystack[i]) != first) continue;
    uint32_t k = 1;
    while (k < n && ToLowerAscii(haystack[i + k]) == literal[k]) ++k;
    if (k == n) return haystack + i;
  }
  return nullptr;
}

}  // namespace brisalma
