// The printer: dump records formatted into a worker's queue, and the queue
// handed to the shared dump stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "common/sizes.h"
#include "scan/ordered_output.h"

namespace brisalma {

// Records found by one worker and not yet handed to the dump stream.  Each
// record is assembled here, so the stream's lock is held for one copy per
// queue, never for formatting; the queue only ever holds whole records.
struct RecordQueue {
  char bytes[kRecordQueueSize];
  uint32_t used = 0;
  // Where the records go: settings.dump when null; else portion PORTION of
  // this hand-over, which passes them on in portion order.
  OrderedOutput* ordered = nullptr;
  uint32_t portion = 0;
};

// Queues "[pattern] TEXT /input/\r\n", the record of the exact and wildcards
// regimes.  TEXT is LEN bytes, cut at its first NUL as %s would cut it.
void QueueTwoArgRecord(const RunSettings& settings, RecordQueue& queue, const unsigned char* text,
                       size_t len);

// Queues "TEXT\r\n", the record of the fuzzy regime (LEN below
// kFuzzyLineCopyLimit); TEXT is cut at its first NUL.
void QueueFuzzyRecord(const RunSettings& settings, RecordQueue& queue, const unsigned char* text,
                      size_t len);

// Hands the queued records to settings.dump in one write, which takes the
// stream's lock once, or to the queue's ordered hand-over; empties the queue.
void FlushRecords(const RunSettings& settings, RecordQueue& queue);

// Hands SIZE bytes of whole records to DUMP's stream in one call, so that
// the stream and its buffer always hold whole records: the one way records
// reach a dump stream.
void WriteRecords(FILE* dump, const void* data, size_t size);

// The run's dump stream, whose buffer EndWithWholeRecords writes out; null
// before the stream is closed.  From here on, a write to it that fails (a
// full disk, a file-size limit, an I/O error) cuts a regular file back to
// its last whole record, lets nothing more reach it, and stops the scan
// (ScanStop::kDumpFailed).  LINE_FEEDS_PER_RECORD, when every record holds
// as many LFs (0 when they may differ), lets the cut keep every record that
// reached the file whole; without it the cut may go back to the start of
// the hand-over that failed.
void WatchDump(FILE* dump, uint32_t line_feeds_per_record = 0);

// Flushes DUMP as WriteRecords writes to it; false when it, or any write to
// it before, failed.
bool FlushDump(FILE* dump);

// From a signal handler (async-signal-safe): ends the process by SIG at
// once, or, when a write of records is under way, as soon as it is done,
// and lets no other begin.  What the watched dump's buffer holds is written
// out first, so the dump ends with a whole record.
void EndWithWholeRecords(int sig);

// Before a worker stops the run: the queued records, and with an ordered
// hand-over every record of the portions before this one, are in
// settings.dump's stream when this returns; with an ordered hand-over,
// nothing of the portions after this one will be.
void HandOverBeforeStop(const RunSettings& settings, RecordQueue& queue);

}  // namespace brisalma
