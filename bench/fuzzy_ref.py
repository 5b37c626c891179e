#!/usr/bin/env python3
"""Plain fuzzy-search peer for the benchmark: whole-line Levenshtein distance over bytes.

Usage: fuzzy_ref.py LIMIT PATTERN FILE   (matching lines go to standard output, LF-ended)

A line matches when its edit distance to PATTERN (insert, delete or substitute one byte,
cost 1 each, case-sensitive) is at most LIMIT. One CR before the LF is not part of the line.
Empty lines and lines of 128 bytes or more (CR counted) are skipped, as Brisalma skips them.

It is the obvious algorithm with two cheap cuts and nothing else: a line whose length differs
from the pattern's by more than LIMIT cannot match, and only the diagonal band of width
2*LIMIT+1 of the table can hold a value within LIMIT; a row whose band is all above LIMIT ends
the line early. No state is carried from one line to the next.
"""
import sys


def within(line, pat, k):
    n, m = len(line), len(pat)
    big = k + 1
    # prev[j] = distance(line[:i], pat[:j]), clipped at k+1 outside the band.
    prev = list(range(m + 1))
    for j in range(k + 1, m + 1):
        prev[j] = big
    for i in range(1, n + 1):
        c = line[i - 1]
        lo = i - k if i - k > 1 else 1
        hi = i + k if i + k < m else m
        cur = [big] * (m + 1)
        if lo == 1:
            cur[0] = i if i <= k else big
        best = cur[0] if lo == 1 else big
        left = cur[lo - 1]
        for j in range(lo, hi + 1):
            v = prev[j - 1] if pat[j - 1] == c else prev[j - 1] + 1
            up = prev[j] + 1
            if up < v:
                v = up
            if left + 1 < v:
                v = left + 1
            if v > big:
                v = big
            cur[j] = v
            left = v
            if v < best:
                best = v
        if best > k:
            return False
        prev = cur
    return prev[m] <= k


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    k = int(sys.argv[1])
    pat = sys.argv[2].encode("utf-8", "surrogateescape")
    m = len(pat)
    out = sys.stdout.buffer
    with open(sys.argv[3], "rb") as f:
        for raw in f:
            if raw.endswith(b"\n"):
                raw = raw[:-1]
            if not raw or len(raw) >= 128:
                continue
            line = raw[:-1] if raw.endswith(b"\r") else raw
            if abs(len(line) - m) > k:
                continue
            if within(line, pat, k):
                out.write(line + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
