// A stretch of readable bytes between two pages with no access: a read one
// byte outside it faults, so a search that strays past either end of its
// input crashes the test instead of passing by luck.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace brisalma_test {

class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (size + page_ - 1) / page_;
    if (data_pages_ == 0) data_pages_ = 1;
    total_ = (data_pages_ + 2) * page_;
    void* p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + page_, data_pages_ * page_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, total_);
      base_ = nullptr;
    }
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, total_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  bool ok() const { return base_ != nullptr; }
  // SIZE bytes of CONTENT copied so that they end right before the rear
  // guard page.
  unsigned char* AtEnd(const unsigned char* content, size_t size) {
    unsigned char* p = base_ + page_ + data_pages_ * page_ - size;
    if (size != 0) std::memcpy(p, content, size);
    return p;
  }
  // SIZE bytes of CONTENT copied so that they start right after the front
  // guard page.
  unsigned char* AtStart(const unsigned char* content, size_t size) {
    unsigned char* p = base_ + page_;
    if (size != 0) std::memcpy(p, content, size);
    return p;
  }
  template <typename S>
  unsigned char* AtEnd(const S& s) {
    return AtEnd(s.data(), s.size());
  }
  template <typename S>
  unsigned char* AtStart(const S& s) {
    return AtStart(s.data(), s.size());
  }

 private:
  size_t page_ = 0, data_pages_ = 0, total_ = 0;
  unsigned char* base_ = nullptr;
};

}  // namespace brisalma_test
