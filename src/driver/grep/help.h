// What brisalma-grep says of itself: --help and -V.
#pragma once

namespace brisalma {
namespace grep {

constexpr char kProgramName[] = "brisalma-grep";

void PrintHelp();
void PrintVersion();

}  // namespace grep
}  // namespace brisalma
