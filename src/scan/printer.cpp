#include "scan/printer.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    std::fwrite(q.bytes, 1, q.used, st.dump);
  q.used = 0;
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
    if (q.ordered == nullptr) {
      std::fprintf(st.dump, "[%s] %.*s /%s/\r\n", AsText(st.pattern), static_cast<int>(len),
                   AsText(text), st.input_name);
      return;
    }
    // The hand-over keeps the order; the record goes to it in one piece.
    std::string record = "[";
    record.append(AsText(st.pattern), plen).append("] ").append(AsText(text), len);
    record.append(" /").append(st.input_name, name_len).append("/\r\n");
    q.ordered->Write(q.portion, record.data(), record.size());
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
