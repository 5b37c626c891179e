/*
 * Builds a compact identity for an open file from its status and a zlib CRC-32 of its content, and
 * converts it to text and back. IdentityOf copies the status fields, then checksums a small file
 * whole or a large one at evenly spread blocks, so the cost of a large file stays fixed.
 * FormatIdentity writes the result as one labelled line per fact under a header line, and
 * ParseIdentity accepts only text that starts with that same header.
 */
#include "driver/index/identity.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace brisalma {

namespace {

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. End of file
// before N bytes counts as a failure, and since pread sets no errno there, EIO is supplied.
bool ReadAt(int fd, unsigned char* buf, uint64_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    buf += got;
    n -= static_cast<uint64_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

// INFO must be FD's own status: its size decides what is read, so a file that has shrunk since
// then fails. On false, ID is partly filled and its crc is not set.
bool IdentityOf(int fd, const struct stat& info, FileIdentity* id) {
  id->size = static_cast<uint64_t>(info.st_size);
  id->mtime_s = info.st_mtim.tv_sec;
  id->mtime_ns = info.st_mtim.tv_nsec;
  id->ctime_s = info.st_ctim.tv_sec;
  id->ctime_ns = info.st_ctim.tv_nsec;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->inode = static_cast<uint64_t>(info.st_ino);
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint64_t size = id->size;
  if (size <= kIdentityBlocks * kIdentityBlock) {
    id->sampled_blocks = 1;
    id->sampled_size = size;
    std::vector<unsigned char> buf(size);
    if (size > 0 && !ReadAt(fd, buf.data(), size, 0)) return false;
    crc = crc32(crc, buf.data(), static_cast<uInt>(size));
  } else {
    id->sampled_blocks = kIdentityBlocks;
    id->sampled_size = kIdentityBlock;
    unsigned char buf[kIdentityBlock];
    // Just past the limit, at 262145 bytes, block 1 starts at 258049 / 63 = 4096 and block 63 at
    // 258049, so almost nothing is skipped; gaps widen as the file grows.
    for (uint64_t i = 0; i < kIdentityBlocks; ++i) {
      // Block i at floor(i (SIZE - 4096) / 63): the first at 0, the last
      // ending at the file's end.  The product fits: SIZE < 2^57.
      const unsigned __int128 at =
          static_cast<unsigned __int128>(i) * (size - kIdentityBlock) / (kIdentityBlocks - 1);
      if (!ReadAt(fd, buf, kIdentityBlock, static_cast<uint64_t>(at))) return false;
      crc = crc32(crc, buf, kIdentityBlock);
    }
  }
  id->crc = static_cast<uint32_t>(crc);
  return true;
}

std::string FormatIdentity(const FileIdentity& id, bool with_ctime) {
  char text[512];
  int n = std::snprintf(text, sizeof text,
                        "brisalma-identity 1\nsize %" PRIu64 "\nmtime %" PRId64 ".%09" PRId64 "\n",
                        id.size, id.mtime_s, id.mtime_ns);
  if (with_ctime)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                       "ctime %" PRId64 ".%09" PRId64 "\n", id.ctime_s, id.ctime_ns);
  std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                "sampled %" PRIu64 " %" PRIu64 "\ncrc32 %08x\ndevice %" PRIu64 "\ninode %" PRIu64
                "\n",
                id.sampled_blocks, id.sampled_size, id.crc, id.device, id.inode);
  return text;
}

// Unknown lines are passed over and a repeated one overwrites the earlier value. ID may be partly
// changed even when the result is false.
bool ParseIdentity(const std::string& text, FileIdentity* id) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "brisalma-identity 1") return false;
  unsigned seen = 0;
  while (std::getline(in, line)) {
    unsigned long long a = 0, b = 0;
    unsigned crc = 0;
    if (std::sscanf(line.c_str(), "size %llu", &a) == 1) {
      id->size = a;
      seen |= 1;
    } else if (std::sscanf(line.c_str(), "mtime %llu.%llu", &a, &b) == 2) {
      id->mtime_s = static_cast<int64_t>(a);
      id->mtime_ns = static_cast<int64_t>(b);
      seen |= 2;
    } else if (std::sscanf(line.c_str(), "ctime %llu.%llu", &a, &b) == 2) {
      id->ctime_s = static_cast<int64_t>(a);
      id->ctime_ns = static_cast<int64_t>(b);
    } else if (std::sscanf(line.c_str(), "sampled %llu %llu", &a, &b) == 2) {
      id->sampled_blocks = a;
      id->sampled_size = b;
      seen |= 4;
    } else if (std::sscanf(line.c_str(), "crc32 %x", &crc) == 1) {
      id->crc = crc;
      seen |= 8;
    } else if (std::sscanf(line.c_str(), "device %llu", &a) == 1) {
      id->device = a;
    } else if (std::sscanf(line.c_str(), "inode %llu", &a) == 1) {
      id->inode = a;
    }
  }
  // 15 is 1 + 2 + 4 + 8: size, mtime, sampled and crc32 were all met. Without a ctime, device or
  // inode line, that field keeps the caller's value.
  return seen == 15;
}

}  // namespace brisalma
