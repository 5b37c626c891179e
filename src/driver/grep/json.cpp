/*
 * Builds the JSON text of each event by appending to strings, without printing any of it. Line
 * text and hits go through AppendJsonData, which tests the bytes with IsValidUtf8 and then either
 * escapes them or encodes them in base64. Paths are the exception: they arrive as finished JSON
 * values and are pasted in unchanged. AppendJsonLine returns a hit count and JsonStats::Add sums
 * such figures, which JsonEnd and JsonSummary then write out. Nothing here is shared between calls
 * except what the caller passes in.
 */
#include "driver/grep/json.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/grep/binary.h"
#include "driver/grep/printer.h"

namespace brisalma {
namespace grep {
namespace {

// Takes three bytes at a time as a 24-bit number and cuts it into four 6-bit digits. A rest of one
// or two bytes is padded with zero bits and '=': the single byte 0xFF gives digits 63 and 48, so
// "/w==".
void AppendBase64(std::string& out, const unsigned char* p, size_t n) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (; n >= 3; p += 3, n -= 3) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    const char four[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63],
                          kDigits[v & 63]};
    out.append(four, 4);
  }
  if (n == 0) return;
  // N is 1 or 2 here, so p[1] may be read only when it is 2.
  const uint32_t v = (uint32_t{p[0]} << 16) | (n == 2 ? uint32_t{p[1]} << 8 : 0);
  const char four[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63],
                        n == 2 ? kDigits[(v >> 6) & 63] : '=', '='};
  out.append(four, 4);
}

// Valid UTF-8 as a JSON string's body: the escapes a JSON writer must use
// (quote, backslash, the controls below 0x20, with the short forms where
// there are some), every other byte as it is.
void AppendEscaped(std::string& out, const unsigned char* p, size_t n) {
  // Bytes that need no escape gather in a run from RUN to P, copied in one append when an escape
  // or the end comes.
  const unsigned char* run = p;
  const unsigned char* const end = p + n;
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        out += u;
      }
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

// The largest 64-bit value has 20 digits, so DIGITS holds any value with its NUL, and snprintf's
// result is the exact length to append.
void AppendUnsigned(std::string& out, uint64_t v) {
  char digits[24];
  out.append(digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%" PRIu64, v)));
}

void AppendElapsed(std::string& out, double seconds, bool sorted) {
  // Converting a negative double to an unsigned integer is undefined, so it is clamped first. 1.5
  // then gives secs 1, nanos 500000000 and human "1.500000s".
  if (seconds < 0) seconds = 0;
  const uint64_t secs = static_cast<uint64_t>(seconds);
  const uint64_t nanos = static_cast<uint64_t>((seconds - static_cast<double>(secs)) * 1e9);
  char human[40];
  std::snprintf(human, sizeof human, "%.6fs", seconds);
  auto num = [&](const char* key, uint64_t v) {
    out += '"';
    out += key;
    out += "\":";
    AppendUnsigned(out, v);
  };
  out += '{';
  if (sorted) {
    // The summary's members come in the order of their names.
    out += "\"human\":\"";
    out += human;
    out += "\",";
    num("nanos", nanos);
    out += ',';
    num("secs", secs);
  } else {
    num("secs", secs);
    out += ',';
    num("nanos", nanos);
    out += ",\"human\":\"";
    out += human;
    out += '"';
  }
  out += '}';
}

}  // namespace

// The lead byte fixes the length and the range of the second byte, where overlong forms,
// surrogates and too large code points show; later bytes need only be continuation bytes. E0 80 80
// fails because its second byte is below A0.
bool IsValidUtf8(const unsigned char* p, size_t n) {
  const unsigned char* const end = p + n;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // The length test must come first: it keeps p[1] and the bytes after it inside the input when
    // a sequence is cut off at the end.
    if (static_cast<size_t>(end - p) < len || p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

// One invalid byte turns the whole of P[0 .. N) into base64. A line and its hits are judged
// separately, so a line given as "bytes" can have a hit given as "text".
void AppendJsonData(std::string& out, const unsigned char* p, size_t n) {
  if (IsValidUtf8(p, n)) {
    out += "{\"text\":\"";
    AppendEscaped(out, p, n);
    out += "\"}";
  } else {
    out += "{\"bytes\":\"";
    AppendBase64(out, p, n);
    out += "\"}";
  }
}

uint64_t AppendJsonLine(std::string& out, const LineShape& sh, const SelectedLine& line,
                        uint64_t offset, bool selected) {
  const Options& o = *sh.o;
  // As the text printer judges it: a line of context holds hits only under
  // -v, and after -m's last line there may hold none (see FormatLine).
  const bool matching =
      selected != o.invert &&
      (selected || (o.regime == Regime::kExact && !o.whole_line) || Selects(sh, line));
  out += selected ? "{\"type\":\"match\",\"data\":{\"path\":"
                  : "{\"type\":\"context\",\"data\":{\"path\":";
  out += sh.json_path;
  out += ",\"lines\":";
  // The line as it stood in the input, its line end included.
  if (o.null_data || line.has_lf) {
    // Works on a copy, so the bytes LINE points to stay as they are for the hit search below. The
    // line end is added after the swap and so is not swapped itself.
    std::string text(reinterpret_cast<const char*>(line.begin), line.len);
    if (o.null_data)
      for (char& c : text) c = static_cast<char>(SwapLineEnd(static_cast<unsigned char>(c)));
    if (line.has_lf) text += o.null_data ? '\0' : '\n';
    AppendJsonData(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  } else {
    AppendJsonData(out, line.begin, line.len);
  }
  out += ",\"line_number\":";
  AppendUnsigned(out, line.number);
  out += ",\"absolute_offset\":";
  AppendUnsigned(out, offset);
  out += ",\"submatches\":[";
  uint64_t hits = 0;
  // Under -v a selected line fails this test: its submatches stay empty and it returns 0.
  if (matching) {
    const unsigned char* p = line.begin;
    const unsigned char* const end = line.begin + line.len;
    size_t n = 0;
    for (const unsigned char* hit; p < end && (hit = NextHit(sh, line, p, &n)) != nullptr;) {
      // An empty hit would leave P where it is and loop forever; it ends the search before being
      // counted.
      if (n == 0) break;
      if (hits++ > 0) out += ',';
      out += "{\"match\":";
      if (o.null_data) {
        std::string text(reinterpret_cast<const char*>(hit), n);
        for (char& c : text) c = static_cast<char>(SwapLineEnd(static_cast<unsigned char>(c)));
        AppendJsonData(out, reinterpret_cast<const unsigned char*>(text.data()), n);
      } else {
        AppendJsonData(out, hit, n);
      }
      out += ",\"start\":";
      // Offsets count raw bytes from the line's start, END exclusive: a hit of 3 bytes at byte 4
      // gives 4 and 7. They hold under -z too, since the swap replaces byte for byte.
      AppendUnsigned(out, static_cast<uint64_t>(hit - line.begin));
      out += ",\"end\":";
      AppendUnsigned(out, static_cast<uint64_t>(hit - line.begin) + n);
      out += '}';
      p = hit + n;
    }
  }
  out += "]}}\n";
  // Hits in a context line are written above but kept out of the count.
  return selected ? hits : 0;
}

void JsonStats::Add(const JsonStats& s) {
  seconds += s.seconds;
  searches += s.searches;
  searches_with_match += s.searches_with_match;
  bytes_searched += s.bytes_searched;
  bytes_printed += s.bytes_printed;
  matched_lines += s.matched_lines;
  matches += s.matches;
}

// PATH must already be a JSON value; a bare file name would break the event.
std::string JsonBegin(const std::string& path) {
  return "{\"type\":\"begin\",\"data\":{\"path\":" + path + "}}\n";
}

std::string JsonEnd(const std::string& path, const JsonStats& s) {
  std::string out = "{\"type\":\"end\",\"data\":{\"path\":" + path;
  out += ",\"binary_offset\":null,\"stats\":{\"elapsed\":";
  AppendElapsed(out, s.seconds, false);
  const std::pair<const char*, uint64_t> counts[] = {{"searches", s.searches},
                                                     {"searches_with_match", s.searches_with_match},
                                                     {"bytes_searched", s.bytes_searched},
                                                     {"bytes_printed", s.bytes_printed},
                                                     {"matched_lines", s.matched_lines},
                                                     {"matches", s.matches}};
  for (const auto& c : counts) {
    out += ",\"";
    out += c.first;
    out += "\":";
    AppendUnsigned(out, c.second);
  }
  out += "}}}\n";
  return out;
}

// SECONDS becomes "elapsed_total", while "elapsed" is the sum kept in T. Keys are in alphabetical
// order at each level, hence the sorted form of AppendElapsed and "type" at the end.
std::string JsonSummary(const JsonStats& t, double seconds) {
  std::string out = "{\"data\":{\"elapsed_total\":";
  AppendElapsed(out, seconds, true);
  out += ",\"stats\":{\"bytes_printed\":";
  AppendUnsigned(out, t.bytes_printed);
  out += ",\"bytes_searched\":";
  AppendUnsigned(out, t.bytes_searched);
  out += ",\"elapsed\":";
  AppendElapsed(out, t.seconds, true);
  out += ",\"matched_lines\":";
  AppendUnsigned(out, t.matched_lines);
  out += ",\"matches\":";
  AppendUnsigned(out, t.matches);
  out += ",\"searches\":";
  AppendUnsigned(out, t.searches);
  out += ",\"searches_with_match\":";
  AppendUnsigned(out, t.searches_with_match);
  out += "}},\"type\":\"summary\"}\n";
  return out;
}

}  // namespace grep
}  // namespace brisalma
