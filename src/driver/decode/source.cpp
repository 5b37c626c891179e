#include "driver/decode/source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "driver/decode/decoder.h"
#include "driver/decode/units.h"
#include "driver/engine/reads.h"

namespace brisalma {

bool ByteSource::ReadUpTo(unsigned char* dst, uint64_t count, uint64_t* got) {
  uint64_t done = 0;
  bool ok = true;
  while (done < count) {
    const uint64_t left = count - done;
    const ssize_t n = ReadSome(dst + done, left > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(left));
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  *got = done;
  return ok;
}

namespace {

// ---- The plain stream: the bytes looked at first, then read(2) ----

class PlainSource final : public ByteSource {
 public:
  PlainSource(int fd, std::vector<unsigned char> first, const SourceSettings& s)
      : fd_(fd), first_(std::move(first)), wait_(s.wait) {}
  ssize_t ReadSome(unsigned char* dst, size_t count) override {
    if (given_ < first_.size()) {
      size_t n = first_.size() - given_;
      if (n > count) n = count;
      std::memcpy(dst, first_.data() + given_, n);
      given_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (wait_ != nullptr && !wait_(fd_)) return -1;
      const ssize_t n = reads_.Read(fd_, dst, count);
      if (n >= 0) return n;
      if (errno == EINTR || errno == EAGAIN) continue;
      errno_ = errno;
      return -1;
    }
  }
  bool Ready() override {
    if (given_ < first_.size()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  std::string Failure() const override { return errno_ != 0 ? std::strerror(errno_) : "stopped"; }

 private:
  const int fd_;
  std::vector<unsigned char> first_;
  size_t given_ = 0;
  bool (*wait_)(int);
  GrowingReads reads_;
  int errno_ = 0;
};

// ---- The compressed input, as the decoding thread reads it ----

constexpr size_t kInRead = size_t{256} << 10;
// Decoded bytes pile up to this much ahead of the reader of the source,
// about one block: the next is decoded while one is scanned.
constexpr size_t kAheadBytes = size_t{8} << 20;
constexpr size_t kChunkRoom = size_t{1} << 20;
// A parallel job: whole units of about this many compressed bytes.
constexpr size_t kJobBytes = size_t{256} << 10;
// A unit longer than this (one zstd frame of the whole file) is decoded
// serially, as a stream, rather than held whole.
constexpr size_t kUnitMost = size_t{16} << 20;

class CompressedInput {
 public:
  virtual ~CompressedInput() = default;
  // Bytes read into DST (at most COUNT), 0 at the end, -1 on a failure or
  // when Wake was called.
  virtual ssize_t Read(unsigned char* dst, size_t count) = 0;
  virtual void Wake() {}
  int error = 0;
};

class FdInput final : public CompressedInput {
 public:
  FdInput(int fd, std::vector<unsigned char> first, int64_t offset)
      : fd_(fd), first_(std::move(first)), offset_(offset) {
    struct stat st;
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular_ && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~FdInput() override {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }
  ssize_t Read(unsigned char* dst, size_t count) override {
    if (given_ < first_.size()) {
      size_t n = first_.size() - given_;
      if (n > count) n = count;
      std::memcpy(dst, first_.data() + given_, n);
      given_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!regular_ && wake_[0] >= 0) {
        // A pipe may stay empty: the source's end must not wait for it.
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          error = errno;
          return -1;
        }
        if (p[1].revents != 0) return -1;
      }
      const ssize_t n = reads_.Read(fd_, dst, count, offset_);
      if (n > 0 && offset_ >= 0) offset_ += n;
      if (n >= 0) return n;
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno;
      return -1;
    }
  }
  void Wake() override {
    if (wake_[1] >= 0) {
      const char c = 0;
      if (write(wake_[1], &c, 1) < 0) {
      }
    }
  }

 private:
  const int fd_;
  std::vector<unsigned char> first_;
  size_t given_ = 0;
  int64_t offset_;  // of the next pread; -1: read(2) from where FD stands
  bool regular_ = false;
  int wake_[2] = {-1, -1};
  GrowingReads reads_;
};

class MemoryInput final : public CompressedInput {
 public:
  MemoryInput(const unsigned char* p, size_t n, size_t step) : p_(p), n_(n), step_(step) {}
  ssize_t Read(unsigned char* dst, size_t count) override {
    size_t k = n_ - at_;
    if (k > count) k = count;
    if (k > step_) k = step_;
    std::memcpy(dst, p_ + at_, k);
    at_ += k;
    return static_cast<ssize_t>(k);
  }

 private:
  const unsigned char* p_;
  size_t n_, at_ = 0, step_;
};

// ---- The decoded stream ----
//
// One thread reads the compressed input.  Serially, it decodes it too, a
// chunk at a time, and hands the chunks over while the caller scans the
// ones before.  Where the format's units can be found without decoding,
// it cuts the input into jobs of whole units instead, which the decoding
// threads take in turn; the caller takes the decoded jobs in input order.
// Either way the caller reads chunks numbered 0, 1, 2, ... and the number
// in flight is bounded.

struct Chunk {
  std::vector<unsigned char> bytes;
  size_t size = 0;  // bytes of BYTES that are decoded bytes
  bool failed = false;
  uint64_t at = 0;  // compressed offset where a failed chunk's input began
};

struct Job {
  uint64_t seq;
  uint64_t at;
  std::vector<unsigned char> in;
  size_t decoded;  // what its units say they decode to (SIZE_MAX: not known)
};

class DecodedSource final : public ByteSource {
 public:
  DecodedSource(std::unique_ptr<CompressedInput> input, Format format, const SourceSettings& s)
      : input_(std::move(input)), format_(format), stop_(s.stop), threads_(s.threads) {
    if (threads_ < 1) threads_ = 1;
    reader_ = std::thread([this] { Produce(); });
  }
  ~DecodedSource() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      cancel_ = true;
    }
    room_cv_.notify_all();
    work_cv_.notify_all();
    input_->Wake();
    reader_.join();
    for (std::thread& t : workers_) t.join();
  }

  ssize_t ReadSome(unsigned char* dst, size_t count) override {
    if (current_.size == given_) {
      if (!NextChunk()) return failed_ ? -1 : 0;
    }
    size_t n = current_.size - given_;
    if (n > count) n = count;
    std::memcpy(dst, current_.bytes.data() + given_, n);
    given_ += n;
    return static_cast<ssize_t>(n);
  }
  bool Ready() override {
    if (given_ < current_.size) return true;
    std::lock_guard<std::mutex> lock(m_);
    return done_.count(next_) != 0 || next_ == end_;
  }
  std::string Failure() const override {
    if (!failed_ || stopped_) return "stopped";
    if (read_error_ != 0) return std::strerror(read_error_);
    return std::string(FormatName(format_)) + " data damaged or cut short at byte " +
           std::to_string(fail_at_);
  }

 private:
  // The next chunk in order, empty ones skipped; false at the end, on a
  // failure and on a stop.
  bool NextChunk() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (failed_) return false;
      auto it = done_.find(next_);
      if (it != done_.end()) {
        Chunk c = std::move(it->second);
        done_.erase(it);
        ++next_;
        ahead_ -= c.bytes.size();
        // The serial decoder's chunks go round again: each is made (and
        // its pages zeroed) once.
        if (!current_.bytes.empty() && spare_.size() < spare_most_)
          spare_.push_back(std::move(current_.bytes));
        current_ = Chunk{};
        given_ = 0;
        room_cv_.notify_one();
        if (c.failed) {
          failed_ = true;
          fail_at_ = c.at;
          read_error_ = read_error_seen_;
          return false;
        }
        if (c.size == 0) continue;
        current_ = std::move(c);
        given_ = 0;
        return true;
      }
      if (next_ == end_) return false;
      if (stop_ == nullptr) {
        ready_cv_.wait(lock);
      } else {
        ready_cv_.wait_for(lock, std::chrono::milliseconds(20));
        if (done_.count(next_) == 0 && next_ != end_ && stop_()) {
          failed_ = true;
          stopped_ = true;
          return false;
        }
      }
    }
  }

  // ---- the reader's side ----

  // A chunk's bytes as the caller gave them back, or new ones: each chunk
  // is made (its pages zeroed, faulted in) once, not once per use.
  std::vector<unsigned char> Spare() {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.empty()) return std::vector<unsigned char>();
    std::vector<unsigned char> v = std::move(spare_.back());
    spare_.pop_back();
    return v;
  }

  // Hands chunk SEQ over; waits while the caller is far enough behind.
  // False once the source is being closed.
  bool Deliver(uint64_t seq, Chunk c, size_t bound) {
    std::unique_lock<std::mutex> lock(m_);
    room_cv_.wait(lock, [&] { return cancel_ || ahead_ < bound; });
    if (cancel_) return false;
    // Counted by what it holds: many small chunks are as much memory.
    ahead_ += c.bytes.size();
    done_.emplace(seq, std::move(c));
    ready_cv_.notify_one();
    return true;
  }
  void Finish(uint64_t chunks) {
    std::lock_guard<std::mutex> lock(m_);
    end_ = chunks;
    ready_cv_.notify_one();
  }

  // Reads more compressed input behind BUF[0 .. *LEN); false at its end.
  bool More(std::vector<unsigned char>* buf, size_t* len, bool* failed) {
    if (buf->size() < *len + kInRead) buf->resize(*len + kInRead);
    const ssize_t n = input_->Read(buf->data() + *len, kInRead);
    if (n < 0) {
      *failed = true;
      std::lock_guard<std::mutex> lock(m_);
      read_error_seen_ = input_->error != 0 ? input_->error : EINTR;
      return false;
    }
    *len += static_cast<size_t>(n);
    return n > 0;
  }

  void Produce() {
    std::vector<unsigned char> buf;
    size_t len = 0;   // bytes of BUF not yet decoded
    uint64_t at = 0;  // compressed offset of BUF[0]
    uint64_t seq = 0;
    bool eof = false, failed = false;
    if (threads_ > 1 && HasUnits(format_)) {
      if (!Units(&buf, &len, &at, &seq, &eof, &failed)) return Finish(seq);
    }
    Serial(&buf, len, at, seq, eof, failed);
  }

  // Decodes on this thread from BUF[0 .. LEN) on, to the input's end.
  void Serial(std::vector<unsigned char>* buf, size_t len, uint64_t at, uint64_t seq, bool eof,
              bool failed) {
    const std::unique_ptr<Decoder> d = MakeDecoder(format_, threads_);
    size_t from = 0;    // first byte of BUF not yet decoded
    size_t filled = 0;  // bytes decoded into C
    Chunk c;
    // Hands C's FILLED bytes over; false once the source is being closed.
    const auto deliver = [&] {
      c.size = filled;
      filled = 0;
      const bool open = Deliver(seq++, std::move(c), kAheadBytes);
      c = Chunk{};
      return open;
    };
    const auto fail = [&] {
      Chunk f;
      f.failed = true;
      f.at = at + from;
      if (deliver()) Deliver(seq++, std::move(f), SIZE_MAX);
      Finish(seq);
    };
    if (d == nullptr) return fail();
    bool moved = true;
    for (;;) {
      if ((len - from < kInRead / 2 || !moved) && !eof && !failed) {
        // Bytes decoded so far go first: the read may wait for a writer.
        if (filled > 0 && !deliver()) return Finish(seq);
        if (len != from) std::memmove(buf->data(), buf->data() + from, len - from);
        at += from;
        len -= from;
        from = 0;
        eof = !More(buf, &len, &failed);
      }
      if (c.bytes.empty()) {
        c.bytes = Spare();
        if (c.bytes.size() < kChunkRoom) c.bytes.resize(kChunkRoom);
      }
      const unsigned char* in = buf->data() + from;
      size_t in_len = len - from;
      unsigned char* out = c.bytes.data() + filled;
      size_t room = c.bytes.size() - filled;
      // After a failed read, what the bytes read decode to is given, then
      // the failure; they never count as the input's end.
      const DecodeStatus s = d->Decode(&in, &in_len, &out, &room, eof && !failed);
      moved = in != buf->data() + from || out != c.bytes.data() + filled;
      from = static_cast<size_t>(in - buf->data());
      filled = static_cast<size_t>(out - c.bytes.data());
      if (s == DecodeStatus::kError) return fail();
      if (s == DecodeStatus::kEnd) {
        deliver();
        return Finish(seq);
      }
      // Stuck at the end of what there is: cut short, or the read failed.
      if (!moved && room > 0 && (eof || failed)) return fail();
      if (room == 0 || (filled > 0 && from == len)) {
        if (!deliver()) return Finish(seq);
      }
    }
  }

  // Cuts the input into jobs of whole units while it has them; returns
  // true with the rest (from BUF[0]) left for the serial decoder, false
  // once everything has been handed over.
  bool Units(std::vector<unsigned char>* buf, size_t* len, uint64_t* at, uint64_t* seq, bool* eof,
             bool* failed) {
    {
      std::lock_guard<std::mutex> lock(m_);
      spare_most_ = static_cast<size_t>(threads_ + 3);
    }
    for (int t = 0; t < threads_; ++t) workers_.emplace_back([this] { Work(); });
    size_t from = 0;
    bool serial_rest = false;
    for (;;) {
      // One job: whole units from BUF[from] on.
      size_t end = from;
      size_t decoded = 0;
      bool none = false;
      while (end - from < kJobBytes) {
        size_t unit = 0, unit_decoded = 0;
        const UnitScan u = FirstUnit(format_, buf->data() + end, *len - end, &unit, &unit_decoded);
        if (u == UnitScan::kWhole) {
          end += unit;
          decoded =
              decoded == SIZE_MAX || unit_decoded == SIZE_MAX ? SIZE_MAX : decoded + unit_decoded;
          continue;
        }
        if (u == UnitScan::kNone || *eof || *failed) {
          none = true;
          break;
        }
        if (end > from) break;  // a job of what is whole; the next reads on
        if (*len - from >= kUnitMost) {
          none = true;
          break;
        }
        // An empty buffer may have no storage yet: nothing to move.
        if (*len != from) std::memmove(buf->data(), buf->data() + from, *len - from);
        *at += from;
        *len -= from;
        end -= from;
        from = 0;
        decoded = 0;
        *eof = !More(buf, len, failed);
      }
      if (end > from) {
        Job j{(*seq)++, *at + from,
              std::vector<unsigned char>(buf->data() + from, buf->data() + end), decoded};
        if (!Submit(std::move(j))) return false;
        from = end;
      }
      if (none) {
        serial_rest = from < *len || !*eof || *failed;
        break;
      }
    }
    // The workers end once every job is decoded and handed over, before
    // the rest (if any) is decoded here in order after them.
    {
      std::unique_lock<std::mutex> lock(m_);
      no_more_jobs_ = true;
      work_cv_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    {
      std::lock_guard<std::mutex> lock(m_);
      if (cancel_) return false;
    }
    if (!serial_rest) {
      Finish(*seq);
      return false;
    }
    if (*len != from) std::memmove(buf->data(), buf->data() + from, *len - from);
    *at += from;
    *len -= from;
    return true;
  }

  bool Submit(Job j) {
    std::unique_lock<std::mutex> lock(m_);
    // Jobs in flight, decoded or not, until the caller takes them: one on
    // each thread, and two more decoded and waiting their turn.
    const uint64_t most = static_cast<uint64_t>(threads_ + 2);
    room_cv_.wait(lock, [&] { return cancel_ || j.seq < next_ + most; });
    if (cancel_) return false;
    jobs_.push_back(std::move(j));
    work_cv_.notify_one();
    return true;
  }

  void Work() {
    for (;;) {
      Job j;
      {
        std::unique_lock<std::mutex> lock(m_);
        work_cv_.wait(lock, [&] { return cancel_ || !jobs_.empty() || no_more_jobs_; });
        if (cancel_ || jobs_.empty()) return;
        j = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
      }
      Chunk c;
      c.bytes = Spare();
      c.bytes.clear();
      c.failed = !DecodeWhole(format_, j.in.data(), j.in.size(), &c.bytes, j.decoded);
      j.in = std::vector<unsigned char>();
      c.at = j.at;
      if (c.failed) c.bytes.clear();
      c.size = c.bytes.size();
      // The failing job's predecessors are given in full; nothing after it.
      std::lock_guard<std::mutex> lock(m_);
      ahead_ += c.bytes.size();
      done_.emplace(j.seq, std::move(c));
      ready_cv_.notify_one();
    }
  }

  const std::unique_ptr<CompressedInput> input_;
  const Format format_;
  bool (*const stop_)();
  int threads_;
  std::thread reader_;
  std::vector<std::thread> workers_;

  std::mutex m_;
  std::condition_variable ready_cv_;               // the caller waits for its next chunk
  std::condition_variable room_cv_;                // the reader waits for room ahead
  std::condition_variable work_cv_;                // the decoding threads wait for jobs
  std::map<uint64_t, Chunk> done_;                 // decoded chunks not yet taken
  std::vector<Job> jobs_;                          // jobs not yet taken by a worker
  uint64_t next_ = 0;                              // the chunk the caller takes next
  uint64_t end_ = UINT64_MAX;                      // the number of chunks, once known
  size_t ahead_ = 0;                               // bytes of the chunks not yet taken
  std::vector<std::vector<unsigned char>> spare_;  // chunks taken, to be used again
  size_t spare_most_ = kAheadBytes / kChunkRoom + 2;
  bool cancel_ = false;
  bool no_more_jobs_ = false;
  int read_error_seen_ = 0;

  // The caller's.
  Chunk current_;
  size_t given_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  uint64_t fail_at_ = 0;
  int read_error_ = 0;
};

std::unique_ptr<ByteSource> Decoding(std::unique_ptr<CompressedInput> input, Format format,
                                     const SourceSettings& s) {
  return std::unique_ptr<ByteSource>(new DecodedSource(std::move(input), format, s));
}

}  // namespace

std::unique_ptr<ByteSource> OpenStreamSource(int fd, bool decode, const SourceSettings& s) {
  std::vector<unsigned char> first;
  Format format = Format::kPlain;
  if (decode) {
    // Byte by byte as they come: a writer that sends "abc" and waits is
    // answered at once, no format starting with 'a'.
    unsigned char head[kDetectBytes];
    size_t n = 0;
    for (;;) {
      bool eof = false;
      const Verdict v = Detect(head, n, false, &format);
      if (v != Verdict::kNeedMore) break;
      if (s.wait != nullptr && !s.wait(fd)) break;
      const ssize_t got = read(fd, head + n, kDetectBytes - n);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        if (n == 0) return nullptr;
        break;
      }
      if (got == 0) eof = true;
      n += static_cast<size_t>(got);
      if (eof) {
        Detect(head, n, true, &format);
        break;
      }
    }
    first.assign(head, head + n);
  }
  if (format == Format::kPlain)
    return std::unique_ptr<ByteSource>(new PlainSource(fd, std::move(first), s));
  return Decoding(std::unique_ptr<CompressedInput>(new FdInput(fd, std::move(first), -1)), format,
                  s);
}

Format DetectFile(int fd, int64_t offset) {
  unsigned char head[kDetectBytes];
  size_t n = 0;
  while (n < kDetectBytes) {
    const ssize_t got = pread(fd, head + n, kDetectBytes - n, offset + static_cast<int64_t>(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  Format f = Format::kPlain;
  return Detect(head, n, true, &f) == Verdict::kCompressed ? f : Format::kPlain;
}

std::unique_ptr<ByteSource> OpenDecoder(int fd, int64_t offset, Format format,
                                        const SourceSettings& s) {
  return Decoding(std::unique_ptr<CompressedInput>(new FdInput(fd, {}, offset)), format, s);
}

std::unique_ptr<ByteSource> OpenMemoryDecoder(const unsigned char* in, size_t len, Format format,
                                              const SourceSettings& s, size_t read_size) {
  return Decoding(std::unique_ptr<CompressedInput>(new MemoryInput(in, len, read_size)), format, s);
}

}  // namespace brisalma
