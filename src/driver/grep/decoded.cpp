// --decompress: an input in a compressed format is read through a source
// that decodes it, as a stream of unknown size.
#include <cstring>

#include "common/fail.h"
#include "driver/decode/source.h"
#include "driver/grep/input.h"

namespace brisalma {
namespace grep {

bool InputReader::StartDecoding(int fd, int threads) {
  source_.reset();
  source_failed_ = false;
  if (!o_.decompress) return false;
  SourceSettings s;
  // The decoding threads are the search's own but one, which scans.
  s.threads = threads > 1 ? threads - 1 : 1;
  if (!regular_) {
    // Null when even the first read fails: the stream's own reads say why.
    source_ = OpenStreamSource(fd, true, s);
    return false;
  }
  const Format f = DetectFile(fd, static_cast<int64_t>(pos_));
  if (f == Format::kPlain) return false;
  source_ = OpenDecoder(fd, static_cast<int64_t>(pos_), f, s);
  // Its decoded size is known only at its end: it is read as a stream.
  regular_ = false;
  return true;
}

bool InputReader::FillDecoded(InputBuffer& w, size_t* filled, bool* eof) {
  while (*filled < w.cap) {
    if (out_.Pending() && !source_->Ready()) out_.Flush();
    const ssize_t n = source_->ReadSome(w.buf + *filled, w.cap - *filled);
    if (n <= 0) {
      // Damage ends the input after the last whole line before it: those
      // lines are searched, then the message (EndDecoding).  What follows
      // them was cut by the damage and is no line of the input's.
      if (n < 0) {
        source_failed_ = true;
        const void* lf = memrchr(w.buf, kLF, *filled);
        *filled = lf == nullptr
                      ? 0
                      : static_cast<size_t>(static_cast<const unsigned char*>(lf) - w.buf) + 1;
      }
      *eof = true;
      return true;
    }
    const size_t got = static_cast<size_t>(n);
    unsigned char* const fresh = w.buf + *filled;
    binary_.Translate(fresh, got);
    *filled += got;
    if ((std::memchr(fresh, kLF, got) != nullptr ||
         (binary_.watching() && std::memchr(fresh, 0, got) != nullptr)) &&
        !source_->Ready())
      return true;
  }
  return true;
}

bool InputReader::EndDecoding(Stdout& out, const std::string& name) {
  const bool failed = source_failed_;
  if (failed) {
    out.Flush();
    if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), source_->Failure().c_str());
  }
  source_.reset();
  source_failed_ = false;
  return failed;
}

}  // namespace grep
}  // namespace brisalma
