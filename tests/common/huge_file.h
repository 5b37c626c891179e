// Inputs larger than 4 GiB, written by the test from one chunk repeated, and
// only where the scratch file system has room for them and for the run; or
// mostly holes, where it keeps them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace test_common {

// Room kept free beyond the input itself, for the dump and everything else.
constexpr uint64_t kHugeMargin = uint64_t{1} << 30;

inline bool HasRoomFor(const std::string& dir, uint64_t size) {
  struct statvfs fs;
  return statvfs(dir.c_str(), &fs) == 0 &&
         static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= size + kHugeMargin;
}

// Writes CHUNK REPEATS times to PATH, sixteen chunks per write.
inline ::testing::AssertionResult WriteRepeated(const std::string& path, const std::string& chunk,
                                                uint64_t repeats) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot create " << path;
  std::string big;
  for (int k = 0; k < 16; ++k) big += chunk;
  for (uint64_t done = 0; done < repeats;) {
    const uint64_t n = std::min<uint64_t>(16, repeats - done);
    if (write(fd, big.data(), n * chunk.size()) != static_cast<ssize_t>(n * chunk.size())) {
      close(fd);
      return ::testing::AssertionFailure()
             << "short write to " << path << " after " << done << " chunks";
    }
    done += n;
  }
  if (close(fd) != 0) return ::testing::AssertionFailure() << "cannot close " << path;
  return ::testing::AssertionSuccess();
}

// Whether a file in DIR stretched by ftruncate takes no room for the
// stretch: then an input over 4 GiB can be mostly holes.
inline bool KeepsHoles(const std::string& dir) {
  const std::string path = dir + "/hole-probe";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  const bool sparse = ftruncate(fd, off_t{1} << 30) == 0 && fstat(fd, &st) == 0 &&
                      static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
  close(fd);
  unlink(path.c_str());
  return sparse;
}

// Bytes to be written at a file offset.
struct Placed {
  uint64_t at;
  std::string bytes;
};

// A file of SIZE bytes holding each of PIECES at its offset and NUL bytes
// everywhere else, left as holes: it takes the room of the pieces only.
inline ::testing::AssertionResult WriteSparse(const std::string& path, uint64_t size,
                                              const std::vector<Placed>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot create " << path;
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const Placed& p : pieces) {
    if (!ok) break;
    ok = p.at + p.bytes.size() <= size &&
         pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)) ==
             static_cast<ssize_t>(p.bytes.size());
  }
  if (close(fd) != 0 || !ok) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

}  // namespace test_common
