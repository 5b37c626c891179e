/*
 * Builds an index of a mapped file in two threaded stages, and opens a finished index for reading.
 * In the first stage threads take parts made of whole lines, index each with BuildIndexPart and
 * append its sorted runs to one spill file. A serial pass then works out where each part's block
 * and group numbers start in the whole file, which the merge needs. In the second stage threads
 * merge the runs of all parts, range by range, into a second spill file. One thread then fixes the
 * layout and writes the sections in that order. Opening maps the result and checks its text head
 * against its binary head.
 */
#include "driver/index/index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace brisalma {

namespace {

constexpr char kIndexLine[] = "brisalma-index 1\n";
// Most distinct lines a thread of the merge holds at once (a few MB).
constexpr size_t kRunMost = size_t{1} << 15;

// Goes on after a short write or an interrupted call until all N bytes are out. A write that
// returns 0 counts as a failure, or the loop might never end. With N of 0 it succeeds without a
// system call, which pad and Append can rely on.
bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Uses pread, so the descriptor's own offset stays where it was. Reaching the end of the file
// before N bytes is a failure, since callers ask only for bytes they know were written.
bool ReadAllAt(int fd, void* data, size_t n, uint64_t at) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += static_cast<uint64_t>(r);
  }
  return true;
}

// An unlinked temporary file that pieces of output are appended to, each
// remembered by where it went.
class Spill {
 public:
  // The name is removed as soon as the file exists, so the space goes back to the file system when
  // the descriptor closes, however the process ends. mkstemp fills in the X's within the string
  // itself, and unlink needs that changed path.
  bool Open(const std::string& dir) {
    std::string path = dir + "/.brisalma-index.XXXXXX";
    fd_ = mkstemp(&path[0]);
    if (fd_ < 0) return false;
    unlink(path.c_str());
    return true;
  }
  ~Spill() {
    if (map_ != nullptr) munmap(map_, mapped_);
    if (fd_ >= 0) close(fd_);
  }
  // Appends DATA; returns its offset, or UINT64_MAX on a write error.
  uint64_t Append(const std::string& data) {
    // The lock covers both the write and the offset, since threads share one file position: a
    // piece must lie in one stretch at the offset returned for it.
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t at = size_;
    if (!data.empty() && !WriteAll(fd_, data.data(), data.size())) return UINT64_MAX;
    size_ += data.size();
    return at;
  }
  // Maps what was written, for reading.
  const unsigned char* Map() {
    // mmap refuses a length of 0, so an empty spill gives a pointer to a static empty string. map_
    // stays null then and the destructor unmaps nothing.
    if (size_ == 0) return reinterpret_cast<const unsigned char*>("");
    void* m = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return nullptr;
    map_ = m;
    // size_ is read without the lock, so this must be called after the writing threads have been
    // joined. The length is kept apart for munmap.
    mapped_ = size_;
    return static_cast<const unsigned char*>(m);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::mutex mutex_;
  void* map_ = nullptr;
  uint64_t mapped_ = 0;
};

// What is kept of a part once its runs went to the spill file.
struct PartMeta {
  // block_ends holds offsets in the whole file, while the block numbers in empty and long_blocks
  // count from the part's first block.
  std::vector<uint64_t> block_ends, block_lines;
  uint64_t groups = 0;
  uint64_t grams_at = 0, lines_at = 0;  // in the spill file
  // Offsets counted from grams_at and lines_at: range r is the bytes from cuts[r] up to cuts[r +
  // 1]. Both stay empty for a part in which no line begins, and the merge skips such a part.
  std::vector<uint32_t> gram_cuts, line_cuts;
  std::vector<uint32_t> empty, long_blocks;
  uint64_t first_nul = UINT64_MAX;
  bool high_bytes = false;
  uint64_t longest_line = 0;
  // Set only after every part is built, since they depend on how many blocks and groups the
  // earlier parts have. The merge adds them to the part's own numbers.
  uint32_t block_base = 0, group_base = 0;
};

// One range of first bytes, merged from every part.
// Where a range's bytes went in the output spill, piece after piece.
struct Pieces {
  std::vector<std::pair<uint64_t, uint64_t>> at;  // offset, length
  uint64_t len = 0;
};

// Threads append to the same spill in whatever order they finish, so a range's bytes may lie
// scattered in it. The piece lists give back the range's own order when the index is written.
struct RangeOut {
  std::vector<IndexGram> grams;  // postings offsets within the range's postings
  Pieces postings, lines;
};

// A range's output on its way to the spill, held a few MB at a time, so
// that a thread of the merge holds no more than that whatever the file.
class RangeSink {
 public:
  static constexpr size_t kHeld = size_t{4} << 20;
  RangeSink(Spill* spill, Pieces* pieces) : spill_(spill), pieces_(pieces) {}
  std::string& buf() { return buf_; }
  // The range's length so far, with the bytes still held in the buffer. With 5000000 bytes sent
  // and 90 held it is 5000090, which is where the next byte will go, so an offset can be recorded
  // before its bytes are flushed.
  uint64_t size() const { return pieces_->len + buf_.size(); }
  // Sends what is held once it is kHeld bytes or more (or, with ALL, any).
  bool Flush(bool all = false) {
    if (buf_.empty() || (!all && buf_.size() < kHeld)) return true;
    const uint64_t at = spill_->Append(buf_);
    if (at == UINT64_MAX) return false;
    pieces_->at.push_back({at, buf_.size()});
    pieces_->len += buf_.size();
    buf_.clear();
    return true;
  }

 private:
  Spill* spill_;
  Pieces* pieces_;
  std::string buf_;
};

// The start of the first line that begins in part K (of PART bytes), or
// UINT64_MAX when a line goes on through the whole part.  Each part looks
// only at its own bytes, so a line of gigabytes costs one pass.
uint64_t PartStart(const unsigned char* data, uint64_t size, uint64_t k) {
  if (k == 0) return 0;
  const uint64_t at = k * kIndexPartBytes;
  if (at >= size) return size;
  const uint64_t end = std::min(size, at + kIndexPartBytes);
  // The search starts one byte before the part, because an LF there means a line begins exactly at
  // the part's first byte. It stops before the part's last byte, because an LF there begins a line
  // in the next part, or none at the end of the file. With parts of 4194304 bytes, part 1 searches
  // offsets 4194303 to 8388606.
  const void* lf = std::memchr(data + at - 1, '\n', end - (at - 1) - 1);
  return lf == nullptr ? UINT64_MAX
                       : static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - data) + 1;
}

// Gives back the whole pages of a read-only file mapping within [FROM, TO).
void DropPages(const unsigned char* from, const unsigned char* to) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so a page shared with a neighbouring range, which
  // another thread may be reading, stays in place. With 4096-byte pages, 5000 to 13000 drops 8192
  // to 12288.
  const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  const uintptr_t b = reinterpret_cast<uintptr_t>(to) / page * page;
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// Merges the trigram runs of range R from every part into OUT.
bool MergeGrams(const std::vector<PartMeta>& parts, const unsigned char* runs, int r,
                RangeSink* postings, RangeOut* out) {
  struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    uint32_t gram;
    size_t part;
  };
  auto load = [](Cursor& c) {
    if (c.p >= c.end) return false;
    std::memcpy(&c.gram, c.p, sizeof c.gram);
    c.p += sizeof c.gram;
    return true;
  };
  // priority_queue keeps its greatest element on top, so the comparison is turned round to bring
  // up the smallest gram. Equal grams come in part order, and as group_base grows with the part,
  // the collected group numbers ascend and the steps below cannot go negative.
  auto later = [](const Cursor& a, const Cursor& b) {
    return a.gram != b.gram ? a.gram > b.gram : a.part > b.part;
  };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
  for (size_t k = 0; k < parts.size(); ++k) {
    const PartMeta& m = parts[k];
    if (m.gram_cuts.empty()) continue;  // a part inside a long line
    Cursor c{runs + m.grams_at + m.gram_cuts[r], runs + m.grams_at + m.gram_cuts[r + 1], 0, k};
    if (load(c)) heap.push(c);
  }
  std::vector<uint32_t> groups;
  while (!heap.empty()) {
    const uint32_t gram = heap.top().gram;
    groups.clear();
    while (!heap.empty() && heap.top().gram == gram) {
      // The cursor is taken out before it moves, since changing its gram inside the heap would
      // break the heap's order. It goes back only if its run has another record.
      Cursor c = heap.top();
      heap.pop();
      const uint64_t n = GetVarint(&c.p);
      uint32_t v = 0;
      for (uint64_t k = 0; k < n; ++k) {
        // v adds up the steps within one part's record and starts from 0 in each. Steps 3, 4, 5 in
        // a part with group_base 100 give groups 103, 107, 112.
        v += static_cast<uint32_t>(GetVarint(&c.p));
        groups.push_back(parts[c.part].group_base + v);
      }
      if (load(c)) heap.push(c);
    }
    // The offset counts from the start of this range's postings; BuildIndex adds the length of the
    // ranges before it when it writes the table. It has to be taken before the list is put into
    // the buffer.
    out->grams.push_back({gram, 0, postings->size()});
    PutVarint(&postings->buf(), groups.size());
    uint32_t last = 0;
    // The first step counts from 0, so groups 103, 107, 112 are stored as 103, 4, 5.
    for (uint32_t g : groups) {
      PutVarint(&postings->buf(), g - last);
      last = g;
    }
    if (!postings->Flush()) return false;
  }
  return true;
}

// Merges the distinct-line runs of range R from every part into LINES.
bool MergeLines(const std::vector<PartMeta>& parts, const unsigned char* runs, int r,
                RangeSink* lines) {
  struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    const unsigned char* bytes;
    uint32_t len;
    size_t part;
  };
  auto load = [](Cursor& c) {
    if (c.p >= c.end) return false;
    c.len = static_cast<uint32_t>(GetVarint(&c.p));
    c.bytes = c.p;
    c.p += c.len;
    return true;
  };
  // Byte order with unsigned bytes, where a line that is the beginning of another comes first:
  // "ab" before "abc". Among equal lines the lower part comes first, which keeps the block numbers
  // ascending.
  auto later = [](const Cursor& a, const Cursor& b) {
    const int x = std::memcmp(a.bytes, b.bytes, std::min(a.len, b.len));
    if (x != 0) return x > 0;
    if (a.len != b.len) return a.len > b.len;
    return a.part > b.part;
  };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
  for (size_t k = 0; k < parts.size(); ++k) {
    const PartMeta& m = parts[k];
    if (m.line_cuts.empty()) continue;
    Cursor c{runs + m.lines_at + m.line_cuts[r], runs + m.lines_at + m.line_cuts[r + 1], nullptr, 0,
             k};
    if (load(c)) heap.push(c);
  }
  std::vector<DistinctLine> run;  // the lines that share their first two bytes
  while (!heap.empty()) {
    DistinctLine d;
    d.bytes.assign(reinterpret_cast<const char*>(heap.top().bytes), heap.top().len);
    while (!heap.empty() && heap.top().len == d.bytes.size() &&
           std::memcmp(heap.top().bytes, d.bytes.data(), d.bytes.size()) == 0) {
      Cursor c = heap.top();
      heap.pop();
      const uint64_t n = GetVarint(&c.p);
      // Here n counts bytes and not entries, unlike in the gram records, so the list is read until
      // its end is reached.
      const unsigned char* e = c.p + n;
      uint32_t v = 0;
      while (c.p < e) {
        v += static_cast<uint32_t>(GetVarint(&c.p));
        d.blocks.push_back(parts[c.part].block_base + v);
      }
      if (load(c)) heap.push(c);
    }
    // A line without a second byte gives 0 and any real one at least 256, so "a" and "a" followed
    // by a NUL byte, which gives 256, are told apart.
    const auto second = [](const std::string& s) {
      return s.size() > 1 ? 256 + (unsigned char)s[1] : 0;
    };
    // A run is also cut after kRunMost lines (the indented lines of source
    // code share their first two bytes by the million): the walk only
    // starts over from the first byte there.
    if (!run.empty() && (second(run.back().bytes) != second(d.bytes) || run.size() >= kRunMost)) {
      EncodeLineRun(run, &lines->buf());
      run.clear();
      if (!lines->Flush()) return false;
    }
    run.push_back(std::move(d));
  }
  EncodeLineRun(run, &lines->buf());
  // The last run goes out here together with whatever the sink still holds, so the caller need not
  // flush the lines as it does the postings.
  return lines->Flush(true);
}

}  // namespace

// OUT must be empty and stand at offset 0, since the section offsets count from the first byte
// written. On failure OUT may hold part of an index, and it is the caller's to discard.
bool BuildIndex(int in, const FileIdentity& id, int out, const std::string& temp_dir, int threads,
                const BuildProgress& progress, std::string* error) {
  const uint64_t size = id.size;
  const unsigned char* data = reinterpret_cast<const unsigned char*>("");
  void* map = nullptr;
  // An empty file cannot be mapped, so it keeps the empty string and a null map, has no parts, and
  // still gets an index with its head and closing entries.
  if (size > 0) {
    map = mmap(nullptr, size, PROT_READ, MAP_SHARED, in, 0);
    if (map == MAP_FAILED) {
      *error = std::string("cannot map the file: ") + std::strerror(errno);
      return false;
    }
    madvise(map, size, MADV_SEQUENTIAL);
    data = static_cast<const unsigned char*>(map);
  }
  struct Unmap {
    void* m;
    uint64_t n;
    ~Unmap() {
      if (m != nullptr) munmap(m, n);
    }
  } unmap{map, size};

  Spill runs, merged;
  if (!runs.Open(temp_dir) || !merged.Open(temp_dir)) {
    *error = "cannot make a temporary file in " + temp_dir + ": " + std::strerror(errno);
    return false;
  }
  // Rounded up, so a file of 9 MiB has three parts of 4, 4 and 1 MiB.
  const uint64_t part_count = size == 0 ? 0 : (size + kIndexPartBytes - 1) / kIndexPartBytes;
  std::vector<PartMeta> parts(part_count);
  std::atomic<uint64_t> next{0}, done_bytes{0};
  std::atomic<bool> failed{false};
  const int members =
      std::max(1, std::min<int>(threads, static_cast<int>(std::max<uint64_t>(part_count, 1))));
  // Each thread takes the next free part number until none is left or some thread has failed. It
  // writes only to parts[k] for the k it took, so the vector needs no lock.
  auto build = [&] {
    IndexScratch scratch;
    for (;;) {
      const uint64_t k = next.fetch_add(1);
      if (k >= part_count || failed.load()) return;
      // The part runs from the first line that begins in it to the first line that begins in a
      // later part, so every line falls to just one part. Parts that lie wholly inside a long line
      // are passed over, and the part where that line begins takes it all. If no later part begins
      // a line, this one reaches to the end of the file.
      const uint64_t from = PartStart(data, size, k);
      uint64_t to = size;
      for (uint64_t j = k + 1; from != UINT64_MAX && j < part_count; ++j) {
        to = PartStart(data, size, j);
        if (to != UINT64_MAX) break;
        to = size;
      }
      PartMeta& m = parts[k];
      if (from != UINT64_MAX && from < to) {
        IndexPart part;
        BuildIndexPart(data + from, data + to, from, &scratch, &part);
        m.block_ends.swap(part.block_ends);
        m.block_lines.swap(part.block_lines);
        m.groups = part.groups;
        m.gram_cuts.swap(part.gram_cuts);
        m.line_cuts.swap(part.line_cuts);
        m.empty.swap(part.empty);
        m.long_blocks.swap(part.long_blocks);
        m.first_nul = part.first_nul;
        m.high_bytes = part.high_bytes;
        m.longest_line = part.longest_line;
        m.grams_at = runs.Append(part.grams);
        m.lines_at = runs.Append(part.lines);
        if (m.grams_at == UINT64_MAX || m.lines_at == UINT64_MAX) failed.store(true);
        // The pages of the part are not needed again: let them go from
        // this process (the page cache keeps them for the next reader).
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        // madvise needs an address on a page boundary, so the start is rounded down. The page it
        // may share with the part before can still be in use there, which does no harm: a dropped
        // page of a file mapping is read again from the file.
        const uint64_t a = from / page * page;
        madvise(static_cast<char*>(map) + a, to - a, MADV_DONTNEED);
      }
      // Counts the part's nominal bytes and not those of its lines, so that the sum over all parts
      // is exactly the file's size, even with parts that had no line to index. The last part of a
      // 9 MiB file adds 1 MiB.
      done_bytes.fetch_add(std::min(size, (k + 1) * kIndexPartBytes) - k * kIndexPartBytes);
    }
  };
  // The calling thread is one of the members, so at most members - 1 threads are started, and the
  // work gets done even if none can be. All are joined before it returns, which lets the code
  // after it read their results without locks.
  auto run_all = [&](auto&& body) {
    std::vector<std::thread> pool;
    for (int t = 1; t < members; ++t) {
      try {
        pool.emplace_back(body);
      } catch (const std::system_error&) {
        break;  // the threads there are do the work
      }
    }
    body();
    for (std::thread& t : pool) t.join();
  };
  {
    std::atomic<bool> finished{false};
    std::thread reporter;
    if (progress.report != nullptr) {
      // Progress is reported from a thread of its own about five times a second, and it is joined
      // before the last call, so two calls never overlap.
      reporter = std::thread([&] {
        while (!finished.load()) {
          progress.report(progress.context, done_bytes.load(), size);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
    }
    run_all(build);
    finished.store(true);
    if (reporter.joinable()) reporter.join();
    if (progress.report != nullptr) progress.report(progress.context, size, size);
  }
  if (failed.load()) {
    *error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return false;
  }

  // Numbers across parts, and the tables.
  IndexHead head;
  // Clears the padding bytes too, so that the same input gives the same head byte for byte; a
  // check that compares two indexes depends on that.
  std::memset(&head, 0, sizeof head);
  std::memcpy(head.magic, kIndexMagic, sizeof head.magic);
  head.file_size = size;
  head.first_nul = UINT64_MAX;
  std::vector<IndexBlock> blocks;
  std::vector<uint32_t> groups;
  std::vector<uint32_t> empty, long_blocks;
  uint64_t line = 0;
  uint64_t start = 0;
  // Parts are taken in file order, so start and line carry over from one to the next: a block
  // begins where the one before it ended, also across parts.
  for (PartMeta& m : parts) {
    m.block_base = static_cast<uint32_t>(blocks.size());
    m.group_base = static_cast<uint32_t>(groups.size());
    for (size_t b = 0; b < m.block_ends.size(); ++b) {
      // Groups start afresh with each part, since the part numbered its groups on its own; the
      // last group of a part may therefore have fewer than kIndexGroup blocks. The entry is the
      // number of the group's first block.
      if (b % kIndexGroup == 0) groups.push_back(static_cast<uint32_t>(blocks.size()));
      blocks.push_back({start, line});
      start = m.block_ends[b];
      line += m.block_lines[b];
    }
    for (uint32_t b : m.empty) empty.push_back(m.block_base + b);
    for (uint32_t b : m.long_blocks) long_blocks.push_back(m.block_base + b);
    head.first_nul = std::min(head.first_nul, m.first_nul);
    head.high_bytes |= m.high_bytes ? 1 : 0;
    head.longest_line = std::max(head.longest_line, m.longest_line);
    // Swapping with an empty vector releases the memory, which clear() would not have to do.
    std::vector<uint64_t>().swap(m.block_ends);
    std::vector<uint64_t>().swap(m.block_lines);
  }
  // Block numbers are stored in 32 bits. Larger files are turned away here, before the merge uses
  // any of the bases set above.
  if (blocks.size() >= UINT32_MAX) {
    *error = "the file has too many blocks for an index";
    return false;
  }
  head.block_count = blocks.size();
  head.group_count = groups.size();
  // A file whose last byte is not an LF gets one more line, for its unfinished last one.
  head.lines = line + (size > 0 && data[size - 1] != '\n' ? 1 : 0);
  // Closing entries that the counts in the head leave out: with them the end of block or group i
  // is the start of entry i + 1, also for the last.
  blocks.push_back({size, line});
  groups.push_back(static_cast<uint32_t>(head.block_count));

  // The merge, one range of first bytes at a time on each thread.
  const unsigned char* spilled = runs.Map();
  if (spilled == nullptr) {
    *error = std::string("cannot map a temporary file: ") + std::strerror(errno);
    return false;
  }
  std::vector<RangeOut> ranges(kIndexRanges);
  std::atomic<int> next_range{0};
  auto merge = [&] {
    for (;;) {
      // A range is handled by one thread alone, which is why ranges[r] needs no lock; only the
      // spill file is shared.
      const int r = next_range.fetch_add(1);
      if (r >= static_cast<int>(kIndexRanges) || failed.load()) return;
      RangeSink postings(&merged, &ranges[r].postings), lines(&merged, &ranges[r].lines);
      if (!MergeGrams(parts, spilled, r, &postings, &ranges[r]) || !postings.Flush(true) ||
          !MergeLines(parts, spilled, r, &lines))
        failed.store(true);
      // The runs' pages of this range are read: out of this process's
      // memory with them, so that it holds only the ranges in hand.
      for (const PartMeta& m : parts) {
        if (m.gram_cuts.empty()) continue;
        DropPages(spilled + m.grams_at + m.gram_cuts[r], spilled + m.grams_at + m.gram_cuts[r + 1]);
        DropPages(spilled + m.lines_at + m.line_cuts[r], spilled + m.lines_at + m.line_cuts[r + 1]);
      }
    }
  };
  run_all(merge);
  if (failed.load()) {
    *error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return false;
  }
  uint64_t gram_count = 0, postings_len = 0, lines_len = 0;
  for (const RangeOut& r : ranges) {
    gram_count += r.grams.size();
    postings_len += r.postings.len;
    lines_len += r.lines.len;
  }

  // The layout, section after section at multiples of 8.
  auto align = [](uint64_t v) { return (v + 7) / 8 * 8; };
  // These steps must match the order and padding of the writes below, as the offsets go into the
  // head before any section is written. The extra gram is the closing entry. A section that would
  // begin at 1301 begins at 1304.
  uint64_t at = kIndexTextHead + sizeof head;
  head.blocks_at = at;
  at = align(at + blocks.size() * sizeof(IndexBlock));
  head.groups_at = at;
  at = align(at + groups.size() * sizeof(uint32_t));
  head.grams_at = at;
  head.gram_count = gram_count;
  at = align(at + (gram_count + 1) * sizeof(IndexGram));
  head.postings_at = at;
  head.postings_len = postings_len;
  at = align(at + postings_len);
  head.lines_at = at;
  head.lines_len = lines_len;
  at = align(at + lines_len);
  head.empty_at = at;
  head.empty_count = empty.size();
  at = align(at + empty.size() * sizeof(uint32_t));
  head.long_at = at;
  head.long_count = long_blocks.size();

  std::string text = FormatIdentity(id, true);
  text += kIndexLine;
  // Filling up to a fixed length puts the binary head at the same offset whatever the length of
  // the identity's text.
  text.resize(kIndexTextHead, '\n');
  uint64_t written = 0;
  auto put = [&](const void* p, size_t n) {
    if (!WriteAll(out, p, n)) return false;
    written += n;
    return true;
  };
  // Pads by the count of bytes written so far, which lands on the offsets above because both count
  // from the start of the file.
  auto pad = [&] {
    static const char zeros[8] = {};
    return put(zeros, align(written) - written);
  };
  auto copy = [&](uint64_t from, uint64_t n) {
    std::vector<char> buf(std::min<uint64_t>(n, uint64_t{1} << 20));
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
      if (!ReadAllAt(merged.fd(), buf.data(), k, from) || !put(buf.data(), k)) return false;
      from += k;
      n -= k;
    }
    return true;
  };
  bool ok = put(text.data(), text.size()) && put(&head, sizeof head) &&
            put(blocks.data(), blocks.size() * sizeof(IndexBlock)) && pad() &&
            put(groups.data(), groups.size() * sizeof(uint32_t)) && pad();
  uint64_t base = 0;
  for (const RangeOut& r : ranges) {
    if (!ok) break;
    std::vector<IndexGram> g = r.grams;
    // Turns offsets within a range into offsets within the whole postings section. If range 0 has
    // 300 bytes of postings, a gram at 20 in range 1 gets 320.
    for (IndexGram& e : g) e.postings += base;
    base += r.postings.len;
    ok = put(g.data(), g.size() * sizeof(IndexGram));
  }
  // Marks the end of the last gram's postings, so each list ends where the next entry's begins.
  const IndexGram sentinel{UINT32_MAX, 0, postings_len};
  ok = ok && put(&sentinel, sizeof sentinel) && pad();
  for (const RangeOut& r : ranges)
    for (const auto& [from, n] : r.postings.at) ok = ok && copy(from, n);
  ok = ok && pad();
  for (const RangeOut& r : ranges)
    for (const auto& [from, n] : r.lines.at) ok = ok && copy(from, n);
  ok = ok && pad() && put(empty.data(), empty.size() * sizeof(uint32_t)) && pad() &&
       put(long_blocks.data(), long_blocks.size() * sizeof(uint32_t));
  if (!ok) {
    *error = std::string("cannot write the index: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Looks at the text head alone and leaves the binary sections unchecked. A file shorter than the
// head is judged by the bytes it has, and the LF put before the index's line makes it match only
// at the start of a line.
bool LooksLikeIndex(int fd) {
  char text[kIndexTextHead];
  const ssize_t got = pread(fd, text, sizeof text, 0);
  if (got <= 0) return false;
  const std::string head(text, static_cast<size_t>(got));
  return head.rfind("brisalma-identity 1\n", 0) == 0 &&
         head.find(std::string("\n") + kIndexLine) != std::string::npos;
}

IndexFile::~IndexFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool IndexFile::Open(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < kIndexTextHead + sizeof(IndexHead)) {
    close(fd);
    *error = "not an index";
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  void* m = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (m == MAP_FAILED) {
    *error = std::strerror(errno);
    return false;
  }
  data_ = static_cast<unsigned char*>(m);
  // The size check above makes sure the text and binary heads lie within the mapping. When a check
  // here fails, data_ stays set and the destructor unmaps it.
  const std::string text(reinterpret_cast<const char*>(data_), kIndexTextHead);
  if (text.find(std::string("\n") + kIndexLine) == std::string::npos ||
      !ParseIdentity(text, &id_) || !IndexViewOf(data_, size_, kIndexTextHead, &view_) ||
      view_.head->file_size != id_.size) {
    *error = "not an index";
    return false;
  }
  return true;
}

}  // namespace brisalma
