// Which compression an input is in, told by its first bytes and never by its
// name: a magic number alone is not enough (a text file may begin "BZh9"),
// so each format's first header must also hold together.
#pragma once

#include <cstddef>

namespace brisalma {

enum class Format { kPlain, kGzip, kZstd, kXz, kBzip2, kLz4 };

// What the first bytes say so far.
enum class Verdict {
  kPlain,      // no format starts this way: the bytes are searched as they are
  kNeedMore,   // a format's header has begun and is not complete yet
  kCompressed  // a whole valid first header of *FORMAT
};

// Looks at the first N bytes of an input; EOF says that no more will come
// (then a header cut short is plain text).  Never asks for more than
// kDetectBytes.
Verdict Detect(const unsigned char* p, size_t n, bool eof, Format* format);

constexpr size_t kDetectBytes = 18;

// The format's usual name, for messages and tests.
const char* FormatName(Format f);

}  // namespace brisalma
