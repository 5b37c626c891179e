#!/usr/bin/env python3
"""Small tools for bench/run: pattern translation, generated corpora, output checks.

  helpers.py ere PATTERN [--cr]           wildcards pattern -> POSIX ERE for grep -x -i -E
  helpers.py hostile OUT LINES LENGTH     lines of letters, some ending in '1'
  helpers.py tree SOURCE DIR PER_DIR MAX  cut SOURCE at line ends into files of <= MAX bytes
  helpers.py verify ...                   compare a tool's output with the reference lines
  helpers.py first-line ... -- CMD...     time from a line's arrival on a slow pipe to its
                                          appearance on the terminal CMD writes to

Nothing here runs a program under test; bench/run does that and hands the files over.
"""
import argparse
import collections
import os
import random
import sys

# Wildcards of the line-matching regime and their POSIX ERE. The classes spell out both
# cases because grep -i's treatment of a negated class is not something to rely on;
# [^a-zA-Z] means the same with and without -i. Under LC_ALL=C, '.' and the negated class
# match every byte but LF, bytes 0x80-0xFF included, which are non-letters here too.
WILDCARD_ERE = {
    ord("*"): b".*",
    ord("@"): b".?",
    ord("#"): b".",
    ord("^"): b"[a-zA-Z]?",
    ord("$"): b"[a-zA-Z]",
    ord("|"): b"[^a-zA-Z]?",
    ord("~"): b"[^a-zA-Z]",
}
# Ordinary pattern bytes that mean something in an ERE ('*', '^', '$' and '|' are wildcards
# and never reach this point as ordinary bytes).
ERE_SPECIAL = set(b".[]()+?{}\\")


def wild_to_ere(pattern: bytes) -> bytes:
    out = bytearray()
    for c in pattern:
        if c in WILDCARD_ERE:
            out += WILDCARD_ERE[c]
        elif c in ERE_SPECIAL:
            out += b"\\" + bytes([c])
        else:
            out.append(c)
    return bytes(out)


def arg_bytes(s: str) -> bytes:
    return os.fsencode(s)


def cmd_ere(args):
    ere = wild_to_ere(arg_bytes(args.pattern))
    if args.cr:
        # Every line of a CR LF corpus ends in one CR, which grep keeps in the line and the
        # line-matching regime drops.
        ere = b"(" + ere + b")\r"
    sys.stdout.buffer.write(ere)
    return 0


def cmd_hostile(args):
    """Long lines of random letters; every fourth ends in '1' (a match for a pattern that
    wants a final '1'), every seventh holds a '1' in its middle (no match by itself)."""
    rng = random.Random(20261221)
    letters = bytes(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
    table = bytes(letters[i % len(letters)] for i in range(256))
    n = args.length - 1  # bytes before the LF
    with open(args.out, "wb") as f:
        for i in range(args.lines):
            line = bytearray(rng.randbytes(n).translate(table))
            if i % 7 == 3:
                line[n // 2] = ord("1")
            if i % 4 == 1:
                line[-1] = ord("1")
            f.write(line + b"\n")
    return 0


def cmd_tree(args):
    """Many small files under DIR/dNNN/fNNNN.txt, filled from SOURCE's lines in order."""
    os.makedirs(args.dir, exist_ok=True)
    nfile = 0
    buf = bytearray()

    def flush():
        nonlocal nfile, buf
        if not buf:
            return
        sub = os.path.join(args.dir, f"d{nfile // args.per_dir:03d}")
        if nfile % args.per_dir == 0:
            os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{nfile % args.per_dir:04d}.txt"), "wb") as f:
            f.write(buf)
        nfile += 1
        buf = bytearray()

    with open(args.source, "rb") as src:
        for line in src:
            if buf and len(buf) + len(line) > args.max:
                flush()
            buf += line
    flush()
    print(nfile)
    return 0


def split_lines(data: bytes):
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def as_examined(line: bytes) -> bytes:
    """A line as the line-matching regimes see it: without one CR before the LF, up to its
    first NUL byte."""
    if line.endswith(b"\r"):
        line = line[:-1]
    nul = line.find(b"\0")
    return line if nul < 0 else line[:nul]


def count_newlines(path):
    n = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 24)
            if not chunk:
                return n
            n += chunk.count(b"\n")


def show(b: bytes, limit=160) -> str:
    s = repr(b[:limit])
    return s + ("..." if len(b) > limit else "")


def multiset_diff(got, want):
    g, w = collections.Counter(got), collections.Counter(want)
    extra = g - w
    missing = w - g
    parts = []
    if missing:
        line, n = next(iter(missing.items()))
        parts.append(f"{sum(missing.values())} expected line(s) missing, e.g. {show(line)} x{n}")
    if extra:
        line, n = next(iter(extra.items()))
        parts.append(f"{sum(extra.values())} unexpected line(s), e.g. {show(line)} x{n}")
    return "; ".join(parts)


def cmd_verify(args):
    """Prints 'COUNT<TAB>ok' or 'COUNT<TAB>reason' for a tool's output against the
    reference lines (LF-ended, as the reference tool printed them)."""
    want_n = count_newlines(args.expected)
    if args.kind == "dump":
        with open(args.output, "rb") as f:
            data = f.read() if args.records else None
        if data is None:
            got_n = count_newlines(args.output)
        else:
            if data and not data.endswith(b"\r\n"):
                print(str(data.count(b"\n")) + "\tthe dump does not end with CR LF")
                return 0
            records = data.split(b"\r\n")[:-1] if data else []
            got_n = len(records)
    else:
        got_n = count_newlines(args.output)
        data = None
    if got_n != want_n:
        print(f"{got_n}\t{got_n} lines, the reference has {want_n}")
        return 0
    if not args.records:
        print(f"{got_n}\tok")
        return 0
    with open(args.expected, "rb") as f:
        expected = f.read()
    if args.kind == "lines":
        with open(args.output, "rb") as f:
            data = f.read()
        if args.ordered:
            if data == expected:
                print(f"{got_n}\tok")
                return 0
            got, want = split_lines(data), split_lines(expected)
            why = multiset_diff(got, want)
            if not why:
                first = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
                why = f"same lines in another order (first difference at line {first + 1})"
            print(f"{got_n}\t{why}")
            return 0
        why = multiset_diff(split_lines(data), split_lines(expected))
        print(f"{got_n}\t{why or 'ok'}")
        return 0
    # A dump of records: "[pattern] line /input/" for the exact and wildcards regimes (the
    # wildcards pattern lowercased, ASCII only), the bare line for the fuzzy regime.
    want = [as_examined(line) for line in split_lines(expected)]
    got = []
    if args.regime == "fuzzy":
        got = records
    else:
        pat = arg_bytes(args.pattern)
        if args.regime == "wildcards":
            pat = pat.lower()
        prefix = b"[" + pat + b"] "
        # A merged dump names several inputs, one per run.
        suffixes = [b" /" + arg_bytes(name) + b"/" for name in args.input or [""]]
        for rec in records:
            suffix = next((x for x in suffixes if rec.endswith(x)), suffixes[0])
            if not (rec.startswith(prefix) and rec.endswith(suffix)
                    and len(rec) >= len(prefix) + len(suffix)):
                print(f"{got_n}\ta record is not {show(prefix)} LINE {show(suffix)}: {show(rec)}")
                return 0
            got.append(rec[len(prefix):len(rec) - len(suffix)])
    why = multiset_diff(got, want)
    print(f"{got_n}\t{why or 'ok'}")
    return 0


def cmd_first_line(args):
    """COMMAND reads a pipe and writes to a terminal (a pty). A few lines that do not match go
    first, then a pause long enough for COMMAND to wait for more, then the matching LINE: the
    time from that write to LINE on the terminal, per trial. Prints the median and the
    largest in ms, the trials, and "ok" or why not (the first trial that never showed the
    line ends the trials)."""
    import pty
    import select
    import statistics
    import subprocess
    import time

    line = args.line.encode()
    times = []
    status = "ok"
    trials = 0
    for _ in range(args.trials):
        trials += 1
        master, slave = pty.openpty()
        proc = subprocess.Popen(args.command, stdin=subprocess.PIPE, stdout=slave,
                                stderr=subprocess.DEVNULL, close_fds=True)
        os.close(slave)
        proc.stdin.write(b"nothing to see here\n" * 3)
        proc.stdin.flush()
        time.sleep(args.pause)
        start = time.monotonic()
        proc.stdin.write(line + b"\n")
        proc.stdin.flush()
        got = b""
        deadline = start + args.timeout
        while line not in got:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                break
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        shown = time.monotonic()
        proc.stdin.close()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)
        if line in got:
            times.append((shown - start) * 1000)
        else:
            # One trial that holds the line back says it: no need to wait through the rest.
            status = f"the line did not show within {args.timeout:g} s"
            break
    med = f"{statistics.median(times):.2f}" if times else "-"
    top = f"{max(times):.2f}" if times else "-"
    print(f"{med}\t{top}\t{trials}\t{status}")
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    e = sub.add_parser("ere")
    e.add_argument("pattern")
    e.add_argument("--cr", action="store_true")
    h = sub.add_parser("hostile")
    h.add_argument("out")
    h.add_argument("lines", type=int)
    h.add_argument("length", type=int)
    t = sub.add_parser("tree")
    t.add_argument("source")
    t.add_argument("dir")
    t.add_argument("per_dir", type=int)
    t.add_argument("max", type=int)
    v = sub.add_parser("verify")
    v.add_argument("--kind", choices=("dump", "lines"), required=True)
    v.add_argument("--output", required=True)
    v.add_argument("--expected", required=True)
    v.add_argument("--records", action="store_true", help="compare the lines, not just count")
    v.add_argument("--ordered", action="store_true", help="lines: same order as the reference")
    v.add_argument("--regime", choices=("exact", "wildcards", "fuzzy"))
    v.add_argument("--pattern", default="")
    v.add_argument("--input", action="append", help="the input the records name; once per run of a merged dump")
    f = sub.add_parser("first-line")
    f.add_argument("--trials", type=int, default=20)
    f.add_argument("--line", required=True)
    f.add_argument("--pause", type=float, default=0.2, help="seconds before the line is written")
    f.add_argument("--timeout", type=float, default=2.0)
    f.add_argument("command", nargs=argparse.REMAINDER, help="-- and the command to run")
    args = p.parse_args()
    if args.cmd == "first-line" and args.command[:1] == ["--"]:
        args.command = args.command[1:]
    return {"ere": cmd_ere, "hostile": cmd_hostile, "tree": cmd_tree, "verify": cmd_verify,
            "first-line": cmd_first_line}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
