// The printer: records queued per worker reach the dump stream whole, in
// order, one write per queue.

#include "scan/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace brisalma {
namespace {

// An unbuffered stream that keeps each write it receives apart, so a test
// sees how the printer cut its output.
class WriteLog {
 public:
  WriteLog() {
    cookie_io_functions_t io = {};
    io.write = [](void* self, const char* buf, size_t size) -> ssize_t {
      static_cast<WriteLog*>(self)->writes_.emplace_back(buf, size);
      return static_cast<ssize_t>(size);
    };
    stream_ = fopencookie(this, "w", io);
    EXPECT_NE(stream_, nullptr);
    setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~WriteLog() { std::fclose(stream_); }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  FILE* stream() const { return stream_; }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string All() const {
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }

 private:
  FILE* stream_ = nullptr;
  std::vector<std::string> writes_;
};

struct Printer {
  explicit Printer(const std::string& pattern, const char* input_name = "words.txt")
      : queue(new RecordQueue) {
    std::memcpy(st.pattern, pattern.data(), pattern.size());
    st.pattern[pattern.size()] = 0;
    st.pattern_len = static_cast<int32_t>(pattern.size());
    st.input_name = input_name;
    st.dump = log.stream();
  }
  void TwoArg(const std::string& text) {
    QueueTwoArgRecord(st, *queue, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  void Fuzzy(const std::string& text) {
    QueueFuzzyRecord(st, *queue, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  void Flush() { FlushRecords(st, *queue); }

  WriteLog log;
  RunSettings st;
  std::unique_ptr<RecordQueue> queue;
};

TEST(PrinterTest, QueueGoesOutInOneWriteEvenWhenRecordsHoldLineFeeds) {
  // A pattern holding an LF (the exact regime finds it across two lines)
  // puts LFs inside records: the hand-over must not cut there.
  Printer p("a\nb");
  p.TwoArg("xa\nbx");
  p.TwoArg("a\nb");
  EXPECT_TRUE(p.log.writes().empty()) << "nothing goes out before the flush";
  p.Flush();
  ASSERT_EQ(p.log.writes().size(), 1u);
  EXPECT_EQ(p.log.writes()[0], "[a\nb] xa\nbx /words.txt/\r\n[a\nb] a\nb /words.txt/\r\n");
  p.Flush();  // an empty queue writes nothing
  EXPECT_EQ(p.log.writes().size(), 1u);
}

TEST(PrinterTest, FullQueueHandsOverWholeRecordsInOrder) {
  // Records of 1,000 to 1,300 bytes: about sixty fill the queue, so the
  // queue is handed over several times, and never in the middle of a record.
  Printer p("pat");
  std::string want;
  for (int k = 0; k < 400; ++k) {
    const std::string text(1000 + (k * 37) % 300, static_cast<char>('a' + k % 26));
    p.TwoArg(text);
    want += "[pat] " + text + " /words.txt/\r\n";
    if (k % 3 == 0) {
      p.Fuzzy(text.substr(0, 100));
      want += text.substr(0, 100) + "\r\n";
    }
  }
  p.Flush();
  EXPECT_EQ(p.log.All(), want);
  ASSERT_GT(p.log.writes().size(), 3u);
  for (const std::string& w : p.log.writes()) {
    EXPECT_LE(w.size(), kRecordQueueSize);
    EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
  }
  // Every write ends where a record ends: cutting the expected text at the
  // write sizes lands on record ends only.
  size_t at = 0;
  for (const std::string& w : p.log.writes()) {
    at += w.size();
    EXPECT_TRUE(at == want.size() || want.compare(at, 1, "[") == 0 || want[at - 1] == '\n');
  }
}

TEST(PrinterTest, RecordsAreCutAtTheirFirstNul) {
  Printer p("ab*");
  p.TwoArg(std::string("ab\0cd", 5));
  p.Fuzzy(std::string("\0x", 2));
  p.Flush();
  EXPECT_EQ(p.log.All(), "[ab*] ab /words.txt/\r\n\r\n");
}

TEST(PrinterTest, RecordLargerThanTheQueueFollowsTheQueuedOnes) {
  // An input name of 70,000 bytes makes a record no queue can hold: the
  // records queued before it go out first, then it, whole.
  const std::string name(70000, 'n');
  Printer p("ab", name.c_str());
  p.Fuzzy("first");
  p.TwoArg("second");
  p.Fuzzy("third");
  p.Flush();
  EXPECT_EQ(p.log.All(), "first\r\n[ab] second /" + name + "/\r\nthird\r\n");
}

}  // namespace
}  // namespace brisalma
