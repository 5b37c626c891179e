// Checks of a function's contract with its callers: what the caller promises
// and the function does not test for itself on the fast path.  They are
// compiled in debug builds and wherever BRISALMA_CONTRACTS is defined (the
// sanitizer and fuzzing builds); a broken contract is a bug in the caller,
// so it ends the process with the failed condition on standard error.
#pragma once

namespace brisalma {

#if !defined(NDEBUG) || defined(BRISALMA_CONTRACTS)
constexpr bool kContractsChecked = true;
#else
constexpr bool kContractsChecked = false;
#endif

[[noreturn]] void ContractBroken(const char* condition, const char* file, int line);

}  // namespace brisalma

// BRISALMA_EXPECTS(condition): the caller's promise.  Not evaluated at all
// when contracts are not checked.
#define BRISALMA_EXPECTS(condition)                               \
  do {                                                            \
    if (::brisalma::kContractsChecked && !(condition))            \
      ::brisalma::ContractBroken(#condition, __FILE__, __LINE__); \
  } while (false)
