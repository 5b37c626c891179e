#include "driver/dump_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "scan/printer.h"

namespace brisalma {
namespace {

constexpr long kTmpfsMagic = 0x01021994;
// The steps: the size written so far, from 1 to 64 MB, so that a dump of
// any size takes a few reservations and never holds more than 64 MB unused.
constexpr uint64_t kLeastStep = uint64_t{1} << 20;
constexpr uint64_t kMostStep = uint64_t{64} << 20;

}  // namespace

DumpSpace::DumpSpace(FILE* dump) : dump_(dump) {
  struct stat st;
  struct statfs fs;
  const int fd = fileno(dump);
  on_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fstatfs(fd, &fs) == 0 &&
        static_cast<long>(fs.f_type) != kTmpfsMagic;
}

void DumpSpace::Reserve(size_t size) {
  const off_t now = ftello(dump_);
  if (now < 0) {
    on_ = false;
    return;
  }
  // Other writers (the portions of a block split the other way) write to
  // the stream as well: the position is taken afresh at each step.
  at_ = static_cast<uint64_t>(now);
  if (at_ + size <= reserved_) return;
  uint64_t step = at_ < kLeastStep ? kLeastStep : at_ > kMostStep ? kMostStep : at_;
  if (step < size) step = size;
  // A file system that cannot reserve (or has no room left) is written
  // to as before; a full disk shows in the writes themselves.
  if (fallocate(fileno(dump_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at_),
                static_cast<off_t>(step)) != 0) {
    on_ = false;
    return;
  }
  reserved_ = at_ + step;
}

void DumpSpace::Write(const char* data, size_t size) {
  if (on_ && at_ + size > reserved_) Reserve(size);
  at_ += size;
  WriteRecords(dump_, data, size);
}

void DumpSpace::Sink(void* context, const char* data, size_t size) {
  static_cast<DumpSpace*>(context)->Write(data, size);
}

bool ReleaseDumpSpace(FILE* dump) {
  if (!FlushDump(dump)) return false;
  struct stat st;
  const int fd = fileno(dump);
  // Cutting a file at its own size frees the blocks reserved past its end.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)ftruncate(fd, st.st_size);
  return true;
}

}  // namespace brisalma
