#!/usr/bin/env bash
# The plain references of tests/reference are for the tests: a program that
# carries one has linked code it never runs (and, before they moved, each
# worker's state held their 440 KB of buffers).  Reads the symbols with nm -C.
#
#   reference_symbols.sh absent PROGRAM...  fails naming each reference
#                                           symbol found in a PROGRAM
#   reference_symbols.sh present BINARY     fails unless BINARY (a test that
#                                           runs them all) holds every one, so
#                                           the names below still find them
set -uo pipefail

# One demangled prefix per reference walk and matcher.
symbols=(
  'brisalma::WalkWildcardsPlain('
  'brisalma::WalkFuzzyPlain('
  'brisalma::WildcardMatcher::'
  'brisalma::FuzzyCheck('
  'brisalma::FuzzySetBorder('
  'brisalma::FuzzyReset('
)

mode=${1:-}
shift || true
if [[ $mode != absent && $mode != present ]] || (($# == 0)); then
  echo "usage: reference_symbols.sh absent PROGRAM... | present BINARY" >&2
  exit 2
fi

failures=0
for file in "$@"; do
  # nm says itself what went wrong with a file it cannot read.
  names=$(nm -C "$file") || { echo "FAIL: nm -C $file"; exit 1; }
  [[ -n $names ]] || { echo "FAIL: $file has no symbols to look at"; exit 1; }
  for s in "${symbols[@]}"; do
    found=$(grep -F -- "$s" <<< "$names" | head -n 3)
    if [[ $mode == absent && -n $found ]]; then
      printf 'FAIL: %s carries the reference %s\n%s\n' "$file" "$s" "$found"
      failures=$((failures + 1))
    elif [[ $mode == present && -z $found ]]; then
      printf 'FAIL: %s has no %s: the check would miss it\n' "$file" "$s"
      failures=$((failures + 1))
    fi
  done
done
((failures == 0)) || exit 1
echo "reference_symbols.sh $mode: ok (${#symbols[@]} names, $# file(s))"
