// brisalma-grep's command line: any argument vector is refused with a
// message or gives options a run can take, never a crash or a read outside
// the arguments.
//
// Input: the arguments, separated by NUL bytes (argv[0] is added).  A -f
// may name any file; standard input is empty.  Each
// argument is an allocation of exactly its size, so a read past its NUL is
// caught.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fail.h"
#include "common/sizes.h"
#include "driver/grep/options.h"
#include "scan/line_scan.h"

namespace {

constexpr size_t kArgsMax = 64;

[[noreturn]] void Broken(const char* what) {
  // The voice's channel is silenced below: say it where the fuzzer listens.
  const size_t n = std::strlen(what);
  if (write(STDERR_FILENO, what, n) < 0) {
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The messages, the help and the version text go to standard output, and
  // that to /dev/null: the fuzzer's own report stays readable.
  static const brisalma::ProgramVoice voice{"brisalma-grep", true, "memory exhausted\n", 2};
  brisalma::SetProgramVoice(voice);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  // -f - reads its patterns from standard input: an empty one.
  const int empty = open("/dev/null", O_RDONLY);
  if (empty >= 0) dup2(empty, STDIN_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::unique_ptr<char[]>> store;
  auto add = [&](const char* p, size_t n) {
    std::unique_ptr<char[]> a(new char[n + 1]);
    std::memcpy(a.get(), p, n);
    a[n] = 0;
    store.push_back(std::move(a));
  };
  add("brisalma-grep", 13);
  const char* p = reinterpret_cast<const char*>(data);
  const char* const end = p + size;
  while (p < end && store.size() < kArgsMax) {
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const char* stop = nul != nullptr ? nul : end;
    add(p, static_cast<size_t>(stop - p));
    p = stop + 1;
  }
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.get());
  argv.push_back(nullptr);
  brisalma::grep::Options o;
  const brisalma::grep::Parse parsed =
      brisalma::grep::ParseCommandLine(static_cast<int>(store.size()), argv.data(), o);
  std::fflush(stdout);
  if (parsed != brisalma::grep::Parse::kRun) return 0;
  // What a run may rely on.
  // No pattern at all comes only from an empty -f file.
  for (const std::string& pattern : o.patterns) {
    if (o.regime != brisalma::Regime::kExact && pattern.size() > brisalma::kRegimePatternMax)
      Broken("a pattern too long for its regime\n");
    if (pattern.find('\n') != std::string::npos) Broken("a pattern holding an LF\n");
  }
  if (o.regime != brisalma::Regime::kFuzzy && o.distance != 0) Broken("a distance without -k\n");
  if (o.distance > static_cast<uint32_t>(INT32_MAX)) Broken("a distance past INT32_MAX\n");
  if (o.threads < 0 || o.threads > 4096) Broken("a team size out of range\n");
  if (o.after < -1 || o.before < -1) Broken("a negative context length\n");
  // GREP_COLORS's reader too, on the last argument: whatever it is given,
  // only SGR parameters (digits and ';') ever reach the terminal.
  brisalma::grep::ParseGrepColors(store.back().get(), o.palette);
  const brisalma::grep::Palette& c = o.palette;
  for (const std::string* value :
       {&c.selected_match, &c.context_match, &c.selected_line, &c.context_line, &c.file_name,
        &c.line_number, &c.byte_offset, &c.separator}) {
    if (value->find_first_not_of("0123456789;") != std::string::npos)
      Broken("a colour that is not SGR parameters\n");
  }
  return 0;
}
