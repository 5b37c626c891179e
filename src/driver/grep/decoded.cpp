// --decompress: an input in a compressed format is read through a source
// that decodes it, as a stream of unknown size.
#include <cstring>

#include "driver/decode/source.h"
#include "driver/grep/output.h"
#include "driver/grep/search.h"

namespace brisalma {
namespace grep {

void Searcher::StartDecoding(int fd) {
  source_.reset();
  source_failed_ = false;
  if (!o_.decompress) return;
  SourceSettings s;
  // The decoding threads are the search's own but one, which scans.
  s.threads = team_.size() > 1 ? team_.size() - 1 : 1;
  if (is_regular_) {
    const Format f = DetectFile(fd, static_cast<int64_t>(read_pos_));
    if (f == Format::kPlain) return;
    source_ = OpenDecoder(fd, static_cast<int64_t>(read_pos_), f, s);
    // Its decoded size is known only at its end: it is read as a stream.
    is_regular_ = false;
  } else {
    // Null when even the first read fails: the stream's own reads say why.
    source_ = OpenStreamSource(fd, true, s);
  }
}

bool Searcher::FillDecoded(size_t* filled, bool* eof) {
  while (*filled < cap_) {
    if (out_.Pending() && !source_->Ready()) out_.Flush();
    const ssize_t n = source_->ReadSome(buf_ + *filled, cap_ - *filled);
    if (n <= 0) {
      // Damage ends the input after the last whole line before it: those
      // lines are searched, then the message (EndDecoding).  What follows
      // them was cut by the damage and is no line of the input's.
      if (n < 0) {
        source_failed_ = true;
        const void* lf = memrchr(buf_, '\n', *filled);
        *filled = lf == nullptr
                      ? 0
                      : static_cast<size_t>(static_cast<const unsigned char*>(lf) - buf_) + 1;
      }
      *eof = true;
      return true;
    }
    const size_t got = static_cast<size_t>(n);
    Translate(*filled, *filled + got);
    *filled += got;
    const unsigned char* const fresh = buf_ + *filled - got;
    if ((std::memchr(fresh, '\n', got) != nullptr ||
         (detect_nul_ && !binary_ && std::memchr(fresh, 0, got) != nullptr)) &&
        !source_->Ready())
      return true;
  }
  return true;
}

void Searcher::EndDecoding(const std::string& name, FileResult* result) {
  if (source_failed_) {
    out_.Flush();
    if (!o_.no_messages) Warn("%s: %s\n", name.c_str(), source_->Failure().c_str());
    result->error = true;
  }
  source_.reset();
  source_failed_ = false;
}

}  // namespace grep
}  // namespace brisalma
