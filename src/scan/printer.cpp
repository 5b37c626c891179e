#include "scan/printer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/decimal.h"
#include "scan/stop.h"

namespace brisalma {
namespace {

const char* AsText(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// TEXT's length up to its first NUL, at most LEN.
size_t UpToNul(const unsigned char* text, size_t len) {
  if (const void* nul = std::memchr(text, 0, len))
    return static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
  return len;
}

// Room for a record of SIZE bytes at the end of the queue, or nullptr when
// even an empty queue could not hold it.
char* Reserve(const RunSettings& st, RecordQueue& q, size_t size) {
  if (size > sizeof q.bytes) return nullptr;
  if (q.used + size > sizeof q.bytes) FlushRecords(st, q);
  return q.bytes + q.used;
}

}  // namespace

// Sixteen workers that took the stream's lock once per record would spend
// their time waiting for each other when hits are frequent; one write per
// queue takes it once per 64 KB at most.  The queue holds whole records only,
// whatever bytes they contain (a pattern may hold an LF), so the records stay
// whole among the other workers' writes.
void FlushRecords(const RunSettings& st, RecordQueue& q) {
  if (q.used == 0) return;
  if (q.ordered != nullptr)
    q.ordered->Write(q.portion, q.bytes, q.used);
  else
    WriteRecords(st.dump, q.bytes, q.used);
  q.used = 0;
}

namespace {

// Writes of records under way, and the signal that ends the run once they
// are done.  Each of the two is written before the other is read
// (sequentially consistent), so either the writer sees the end and does not
// write, or the handler sees the writer and leaves the end to it.
std::atomic<int> g_writing{0};
std::atomic<int> g_end_signal{0};
// The dump whose buffer the end writes out.
std::atomic<FILE*> g_dump{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<FILE*>::is_always_lock_free, "read in a signal handler");

// Where the watched dump's records end, so that a write that fails (a full
// disk, a file-size limit, an I/O error) leaves a file that ends with a
// whole record: stdio's flushes end wherever its buffer was full, inside a
// record as often as not.  Every field is read and written under
// g_ends_mutex (which also keeps each write and its record end together),
// or by the end below when no write is under way.
struct RecordEnds {
  // Bytes of whole records the stream has taken since the dump was watched
  // (it starts empty), and a record end known to be in the file.
  uint64_t handed = 0;
  uint64_t flushed = 0;
  // The record ends handed over since FLUSHED, in order; when they fill the
  // table, those the stream's buffer can no longer hold are dropped.
  static constexpr uint32_t kMost = 1024;
  uint64_t ends[kMost];
  uint32_t count = 0;
  bool failed = false;
  // The LFs of each record, when all hold as many (else 0): past the last
  // end above, the records that reached the file whole are found by them.
  uint32_t line_feeds = 0;
};
RecordEnds g_ends;
std::mutex g_ends_mutex;

// Cuts the regular file FD back to the last record end at or below its
// size; async-signal-safe.
void CutToWholeRecords(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;  // a FIFO or a device is not cut
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t end = g_ends.flushed <= size ? g_ends.flushed : 0;
  for (uint32_t k = 0; k < g_ends.count && g_ends.ends[k] <= size; ++k) end = g_ends.ends[k];
  // The hand-over that was cut holds records that reached the file whole:
  // read back (the dump is open for writing only), every LINE_FEEDS-th LF
  // after END ends one.
  char path[32] = "/proc/self/fd/";
  PutDecimal(path + 14, static_cast<uint64_t>(fd));
  const int back = g_ends.line_feeds != 0 && end < size ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (back >= 0) {
    char buf[4096];
    uint32_t seen = 0;
    for (uint64_t at = end; at < size;) {
      const size_t want = size - at < sizeof buf ? static_cast<size_t>(size - at) : sizeof buf;
      const ssize_t n = pread(back, buf, want, static_cast<off_t>(at));
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n' && ++seen == g_ends.line_feeds) {
          seen = 0;
          end = at + static_cast<uint64_t>(i) + 1;
        }
      }
      at += static_cast<uint64_t>(n);
    }
    close(back);
  }
  if (end < size) (void)ftruncate(fd, static_cast<off_t>(end));
}

// The stream could not write what it holds: the file is cut back to its
// last whole record, and nothing more reaches it, not even what its buffer
// still holds at fclose.  The scan stops, since no later record can be kept.
void DumpFailed(FILE* dump) {
  g_ends.failed = true;
  flockfile(dump);
  __fpurge(dump);
  funlockfile(dump);
  CutToWholeRecords(fileno(dump));
  RequestScanStop(ScanStop::kDumpFailed);
}

// Hands SIZE bytes of whole records to the watched DUMP.
void PutWatched(FILE* dump, const void* data, size_t size) {
  std::lock_guard<std::mutex> hold(g_ends_mutex);
  if (!g_ends.failed && g_ends.count == RecordEnds::kMost) {
    // The stream holds at most its buffer: the ends further back than that
    // are in the file already, and only the last of them is kept.  Only
    // when none is (a buffer of over a thousand tiny hand-overs) does the
    // stream flush: a flush of a buffer part full leaves every later write
    // off the file's page boundaries, which cost 10 % of a dense run's time.
    const uint64_t held = __fbufsize(dump);
    uint32_t out = 0;
    while (out < g_ends.count && g_ends.ends[out] + held <= g_ends.handed) ++out;
    if (out > 0) {
      g_ends.flushed = g_ends.ends[out - 1];
      std::memmove(g_ends.ends, g_ends.ends + out, (g_ends.count - out) * sizeof g_ends.ends[0]);
      g_ends.count -= out;
    } else if (std::fflush(dump) != 0) {
      DumpFailed(dump);
    } else {
      g_ends.flushed = g_ends.handed;
      g_ends.count = 0;
    }
  }
  if (!g_ends.failed) {
    if (std::fwrite(data, 1, size, dump) != size || std::ferror(dump) != 0) {
      DumpFailed(dump);
    } else {
      g_ends.handed += size;
      g_ends.ends[g_ends.count++] = g_ends.handed;
    }
  }
}

// No write of records is under way: the dump's buffer holds whole records
// (every write hands it whole ones), and the file ends where a flush of
// the library ended, perhaps inside a record.  Writing out the buffer with
// write(2), which a signal handler may call, makes the file end with a
// whole record; then SIG ends the process.
std::atomic<bool> g_ending{false};

[[noreturn]] void EndNow(int sig) {
  // Once: a writer that finds the end after another has begun it waits for
  // the signal that ends them all.
  if (g_ending.exchange(true)) {
    for (;;) pause();
  }
#ifdef __GLIBC__
  FILE* const dump = g_dump.load();
  if (dump != nullptr && !g_ends.failed) {
    const char* p = dump->_IO_write_base;
    const char* const end = dump->_IO_write_ptr;
    while (p != nullptr && p < end) {
      const ssize_t n = write(fileno(dump), p, static_cast<size_t>(end - p));
      if (n <= 0) {
        CutToWholeRecords(fileno(dump));
        break;
      }
      p += n;
    }
  }
#endif
  signal(sig, SIG_DFL);
  // Called from the handler of SIG, which blocks it until it returns: the
  // signal raised here must be let through at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);  // only if the signal is blocked elsewhere as well
}

// Runs under the protocol of g_writing, so that an end signal waits for it.
template <typename Write>
void AsWriter(Write write) {
  g_writing.fetch_add(1);
  if (g_end_signal.load() == 0) write();
  if (g_writing.fetch_sub(1) == 1) {
    const int sig = g_end_signal.load();
    if (sig != 0) EndNow(sig);
  }
}

}  // namespace

void WatchDump(FILE* dump, uint32_t line_feeds_per_record) {
  AsWriter([=] {
    if (dump != nullptr) {
      g_ends = RecordEnds{};
      g_ends.line_feeds = line_feeds_per_record;
    }
    g_dump.store(dump);
  });
}

void WriteRecords(FILE* dump, const void* data, size_t size) {
  AsWriter([=] {
    if (dump == g_dump.load())
      PutWatched(dump, data, size);
    else
      std::fwrite(data, 1, size, dump);
  });
}

bool FlushDump(FILE* dump) {
  bool ok = false;
  AsWriter([&] {
    std::lock_guard<std::mutex> hold(g_ends_mutex);
    const bool watched = dump == g_dump.load();
    if (std::fflush(dump) != 0 && watched && !g_ends.failed) DumpFailed(dump);
    ok = std::ferror(dump) == 0 && !(watched && g_ends.failed);
  });
  return ok;
}

void EndWithWholeRecords(int sig) {
  g_end_signal.store(sig);
  if (g_writing.load() == 0) EndNow(sig);
}

void HandOverBeforeStop(const RunSettings& st, RecordQueue& q) {
  FlushRecords(st, q);
  if (q.ordered != nullptr) q.ordered->HandOverNow(q.portion);
}

void QueueTwoArgRecord(const RunSettings& st, RecordQueue& q, const unsigned char* text,
                       size_t len) {
  len = UpToNul(text, len);
  const size_t name_len = std::strlen(st.input_name);
  const size_t plen = static_cast<size_t>(st.pattern_len);
  const size_t size = 1 + plen + 2 + len + 2 + name_len + 3;
  char* out = Reserve(st, q, size);
  if (out == nullptr) {  // an input name of many kilobytes
    FlushRecords(st, q);
    // The record goes on in one piece, as every record does.
    std::string record = "[";
    record.append(AsText(st.pattern), plen).append("] ").append(AsText(text), len);
    record.append(" /").append(st.input_name, name_len).append("/\r\n");
    if (q.ordered != nullptr)
      q.ordered->Write(q.portion, record.data(), record.size());
    else
      WriteRecords(st.dump, record.data(), record.size());
    return;
  }
  *out++ = '[';
  std::memcpy(out, st.pattern, plen);
  out += plen;
  *out++ = ']';
  *out++ = ' ';
  std::memcpy(out, text, len);
  out += len;
  *out++ = ' ';
  *out++ = '/';
  std::memcpy(out, st.input_name, name_len);
  out += name_len;
  std::memcpy(out, "/\r\n", 3);
  q.used += static_cast<uint32_t>(size);
}

void QueueFuzzyRecord(const RunSettings& st, RecordQueue& q, const unsigned char* text,
                      size_t len) {
  static_assert(kFuzzyLineCopyLimit + 2 <= kRecordQueueSize, "a fuzzy record always fits");
  len = UpToNul(text, len);
  char* out = Reserve(st, q, len + 2);
  std::memcpy(out, text, len);
  std::memcpy(out + len, "\r\n", 2);
  q.used += static_cast<uint32_t>(len + 2);
}

}  // namespace brisalma
