// What identifies an input file, so that a later reader can tell "same
// file" without reading it whole: its size, times, and a CRC-32 of 64
// blocks sampled across it (the whole file when it is small), in the text
// form the scale-out runs write beside their dumps and brisalma-index at
// the head of its index.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace brisalma {

struct FileIdentity {
  uint64_t size = 0;
  int64_t mtime_s = 0, mtime_ns = 0;
  int64_t ctime_s = 0, ctime_ns = 0;
  uint64_t sampled_blocks = 0, sampled_size = 0;
  uint32_t crc = 0;
  uint64_t device = 0, inode = 0;
};

constexpr uint64_t kIdentityBlocks = 64;
constexpr uint64_t kIdentityBlock = 4096;

// The identity of the open regular file FD with status INFO; false on a
// read error (errno set) or a file that came up short.
bool IdentityOf(int fd, const struct stat& info, FileIdentity* id);

// Its lines, "key value" each, in the order readers expect; with_ctime
// adds the ctime line after mtime.
std::string FormatIdentity(const FileIdentity& id, bool with_ctime);

// Reads the lines TEXT begins with (unknown keys are passed over); false
// when the first line is not "brisalma-identity 1" or a key is missing.
bool ParseIdentity(const std::string& text, FileIdentity* id);

// The same file: equal size, mtime and checksum (device and inode are only
// a hint of the host).
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.size == b.size && a.mtime_s == b.mtime_s && a.mtime_ns == b.mtime_ns &&
         a.sampled_blocks == b.sampled_blocks && a.sampled_size == b.sampled_size && a.crc == b.crc;
}

}  // namespace brisalma
