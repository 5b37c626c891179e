/*
 * Turns the options into what the line scan takes: a prepared array of patterns, and a request
 * that points to it. The array holds raw pointers into the options' strings and into the lowered
 * copies kept here, so neither may change while scans run.
 */
#include "driver/grep/patterns.h"

namespace brisalma {
namespace grep {

RunPatterns::RunPatterns(const Options& o) {
  patterns_.resize(o.patterns.size());
  folded_ = o.patterns;
  for (size_t k = 0; k < patterns_.size(); ++k) {
    // Only ASCII capitals change, 'A' (65) to 'a' (97), byte for byte, so pat.len holds for both
    // copies.
    for (char& c : folded_[k])
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    LinePattern& pat = patterns_[k];
    pat.regime = o.regime;
    pat.bytes = reinterpret_cast<const unsigned char*>(o.patterns[k].data());
    pat.len = o.patterns[k].size();
    pat.folded = reinterpret_cast<const unsigned char*>(folded_[k].data());
    pat.ignore_case = o.ignore_case && o.regime != Regime::kWildcards;
    pat.distance = o.distance;
  }
  LinePatternsPrepare(patterns_.data(), static_cast<uint32_t>(patterns_.size()));
}

RunPatterns::~RunPatterns() {
  LinePatternsRelease(patterns_.data(), static_cast<uint32_t>(patterns_.size()));
}

ScanRequest RequestFor(const Options& o, const std::vector<LinePattern>& patterns, bool binary) {
  ScanRequest rq;
  rq.pattern = patterns.data();
  rq.pattern_count = static_cast<uint32_t>(patterns.size());
  // Quiet and listing runs are tested before the count: one selected line settles their answer,
  // even when a count was asked for too.
  if (o.quiet || o.listing != Listing::kNone) {
    rq.want = Want::kAny;
  } else if (o.count) {
    rq.want = Want::kCount;
  } else if (binary) {
    rq.want = Want::kAny;  // a binary input prints no line: its first one is enough
  }
  rq.number_lines = o.line_numbers;
  rq.invert = o.invert;
  // The other regimes judge whole lines: -w and -x ask nothing more of them.
  rq.whole_words = o.whole_words && o.regime == Regime::kExact;
  rq.whole_line = o.whole_line && o.regime == Regime::kExact;
  return rq;
}

}  // namespace grep
}  // namespace brisalma
