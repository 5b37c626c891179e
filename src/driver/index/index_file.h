// An index file of brisalma-index: its text head (the input's identity),
// its binary sections (scan/line_index.h), how one is built from a file on
// all cores in bounded memory, and how one is opened for reading.
#pragma once

#include <cstdint>
#include <string>

#include "driver/index/identity.h"
#include "scan/line_index.h"

namespace brisalma {

// The binary head's offset: the text head before it is padded with LFs.
constexpr uint64_t kIndexTextHead = 1024;
// Each part of the build: a thread's unit of work, whose runs go to a
// temporary file before the merge (about 2.5 times its size in memory
// while it is built).
constexpr uint64_t kIndexPartBytes = uint64_t{4} << 20;

struct BuildProgress {
  // Called now and then from the building thread with the bytes done and
  // the whole; may be null.
  void (*report)(void* context, uint64_t done, uint64_t total) = nullptr;
  void* context = nullptr;
};

// Builds the index of the open regular file IN (its identity ID taken
// before) into the empty file OUT, on THREADS threads; TEMP_DIR holds the
// runs of the parts (an unlinked file).  False with *ERROR on a failure.
bool BuildIndex(int in, const FileIdentity& id, int out, const std::string& temp_dir, int threads,
                const BuildProgress& progress, std::string* error);

// Whether the file at FD begins as an index does ("brisalma-identity 1" and
// the index's line in its text head).
bool LooksLikeIndex(int fd);

// An index mapped for reading.
class IndexFile {
 public:
  IndexFile() = default;
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  // False with *ERROR when PATH cannot be opened or is not a sound index.
  bool Open(const std::string& path, std::string* error);
  const FileIdentity& identity() const { return id_; }
  const IndexView& view() const { return view_; }
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  FileIdentity id_;
  IndexView view_;
};

}  // namespace brisalma
