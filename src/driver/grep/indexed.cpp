#include "driver/grep/indexed.h"

#include <algorithm>
#include <cstring>

#include "common/fail.h"
#include "driver/index/identity.h"
#include "driver/index/index_file.h"
#include "match/wildcard_bits.h"
#include "scan/line_index.h"

namespace brisalma {
namespace grep {

bool IndexServes(const Options& o) {
  return o.use_index && !o.invert && o.listing != Listing::kNonMatching && !o.null_data &&
         !o.decompress && !o.recursive && !o.stats && o.files.size() == 1 && o.files[0] != "-" &&
         !o.patterns.empty();
}

namespace {

// The blocks the patterns' candidates lie in, or false when one pattern
// gives the index nothing to go by (it would take every block).
bool CandidateBlocks(const Options& o, const std::vector<LinePattern>& patterns,
                     const IndexView& view, std::vector<uint32_t>* blocks) {
  std::vector<uint32_t> groups;
  auto take_groups = [&] {
    for (uint32_t g : groups)
      for (uint32_t b = view.groups[g]; b < view.groups[g + 1]; ++b) blocks->push_back(b);
  };
  for (const LinePattern& pat : patterns) {
    switch (pat.regime) {
      case Regime::kExact:
        // Three bytes make a trigram; -i is no matter, the trigrams are caseless.
        if (pat.len < 3) return false;
        GramCandidates(view, pat.bytes, pat.len, &groups);
        take_groups();
        break;
      case Regime::kWildcards: {
        uint32_t at = 0, n = 0;
        WildcardLiteral(pat.bytes, static_cast<uint32_t>(pat.len), &at, &n);
        // A leading '*' leaves the distinct lines' prefixes nothing to
        // prune: the literal goes to the trigrams instead.
        if (pat.len > 0 && pat.bytes[0] == '*' && n >= 3) {
          GramCandidates(view, pat.bytes + at, n, &groups);
          take_groups();
        } else {
          if (pat.matchers == nullptr) return false;
          WildcardCandidates(view, pat.matchers->wildcard, blocks);
        }
        break;
      }
      case Regime::kFuzzy:
        if (pat.matchers == nullptr) return false;
        FuzzyCandidates(view, pat.matchers->distance, blocks);
        break;
    }
  }
  (void)o;
  std::sort(blocks->begin(), blocks->end());
  blocks->erase(std::unique(blocks->begin(), blocks->end()), blocks->end());
  return true;
}

}  // namespace

IndexAnswer IndexStretches(const Options& o, const std::vector<LinePattern>& patterns, int fd,
                           const std::string& name, const struct stat& info, bool check_encoding,
                           uint64_t max_stretch, std::vector<Stretch>* stretches) {
  stretches->clear();
  const std::string path = o.index_path.empty() ? name + ".bidx" : o.index_path;
  IndexFile index;
  std::string error;
  if (!index.Open(path, &error)) {
    Warn("%s: cannot use the index %s (%s), searching the file\n", name.c_str(), path.c_str(),
         error.c_str());
    return IndexAnswer::kWarned;
  }
  FileIdentity id;
  if (!IdentityOf(fd, info, &id)) return IndexAnswer::kScan;  // the scan tells the read error
  if (!SameFile(id, index.identity())) {
    Warn("%s: index is stale, searching the file\n", name.c_str());
    return IndexAnswer::kWarned;
  }
  const IndexView& view = index.view();
  const IndexHead& head = *view.head;
  // A NUL makes the file binary from grep's block of reads that holds it
  // (-a takes it for a byte like any other), and a line kept out for an
  // encoding error moves the trailing context to where grep's buffer of
  // reads begins: such files are the scan's.  Without context, a line kept
  // out is only not printed, wherever it lies.
  const bool context = o.before >= 0 || o.after >= 0;
  if ((head.first_nul != UINT64_MAX && o.binary_files != BinaryFiles::kText) ||
      (check_encoding && head.high_bytes && context))
    return IndexAnswer::kScan;
  std::vector<uint32_t> blocks;
  if (!CandidateBlocks(o, patterns, view, &blocks)) return IndexAnswer::kScan;
  const uint64_t count = head.block_count;
  const uint64_t before = o.before > 0 ? static_cast<uint64_t>(o.before) : 0;
  const uint64_t after = o.after > 0 ? static_cast<uint64_t>(o.after) : 0;
  const IndexBlock* b = view.blocks;
  // Runs of blocks, widened by whole blocks to take the context along.
  uint64_t from = 0, to = 0;
  bool open = false;
  auto flush = [&] {
    if (!open) return true;
    // Cut at block boundaries so that no stretch passes MAX_STRETCH.
    uint64_t s = from;
    while (s < to) {
      uint64_t e = s + 1;
      if (b[e].offset - b[s].offset > max_stretch) return false;
      while (e < to && b[e + 1].offset - b[s].offset <= max_stretch) ++e;
      stretches->push_back({b[s].offset, b[e].offset, b[s].line});
      s = e;
    }
    return true;
  };
  for (uint32_t k : blocks) {
    uint64_t s = k;
    while (s > 0 && b[k].line - b[s].line < before) --s;
    uint64_t e = k + 1;
    while (e < count && b[e].line - b[k + 1].line < after) ++e;
    if (open && s <= to) {
      to = std::max(to, e);
      continue;
    }
    if (!flush()) return IndexAnswer::kScan;
    from = s;
    to = e;
    open = true;
  }
  if (!flush()) return IndexAnswer::kScan;
  return IndexAnswer::kStretches;
}

}  // namespace grep
}  // namespace brisalma
