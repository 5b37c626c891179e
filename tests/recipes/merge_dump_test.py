#!/usr/bin/env python3
"""brisalma-merge's reading of a dump against a plain parse of it.

The merge counts records and tells their pattern and input name by counting
boundaries across reads of a few megabytes; here the reads are a few bytes
long, so that every record, boundary and CR LF falls across one somewhere,
and the result must be the plain parse's: the size, the line feeds, whether
the dump ends with a whole record, whether every line feed ends a bare
record, the readings "[PATTERN] xgram /INPUT/" that hold for every record,
and the copy of the dump.

    merge_dump_test.py BRISALMA_MERGE
"""

import importlib.machinery
import importlib.util
import io
import os
import random
import sys
import tempfile

loader = importlib.machinery.SourceFileLoader("brisalma_merge", sys.argv[1])
merge = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
sys.dont_write_bytecode = True
loader.exec_module(merge)


def plain_readings(dump):
    """Every (PATTERN, INPUT) whose frame holds each record of DUMP, tried in
    the merge's order and within its limits, each checked record by record."""
    if not dump.startswith(b"[") or not dump.endswith(b"/\r\n"):
        return []
    patterns = [dump[1:i] for i in range(3, 128) if dump[i:i + 2] == b"] "][:merge.READINGS_MAX]
    body = dump[:-3]
    names = [body[j + 2:] for j in range(len(body) - 3, -1, -1) if body[j:j + 2] == b" /"][:merge.READINGS_MAX]
    found = []
    for pattern in patterns:
        for name in names:
            prefix, suffix = b"[" + pattern + b"] ", b" /" + name + b"/\r\n"
            rest, holds = dump, True
            while rest and holds:
                # A record holds the line feeds of its pattern and name and
                # the one that ends it; its xgram holds none.
                end = -1
                for _ in range(1 + pattern.count(b"\n") + name.count(b"\n")):
                    end = rest.find(b"\n", end + 1)
                    if end < 0:
                        break
                record = rest[:end + 1] if end >= 0 else rest
                holds = (end >= 0 and len(record) >= len(prefix) + len(suffix)
                         and record.startswith(prefix) and record.endswith(suffix))
                rest = rest[end + 1:]
            if holds:
                found.append((pattern, name))
    return found


def generated(rnd):
    """A dump of records of one pattern and input name, which may hold the
    frame's own "] ", " /" and line feeds, then perhaps spoilt."""
    pattern = rnd.choice([b"metal", b"a] b", b"me\ntal", b"*m#t*", b"ab", b"x\r\ny"])
    name = rnd.choice([b"/data/part-00", b"in.txt", b"my /f", b"a\nb", b"../big.txt"])
    lines = [bytes(rnd.choices(b"ab /]\r[x", k=rnd.randint(0, 14))) for _ in range(rnd.randint(0, 30))]
    if lines and rnd.random() < 0.1:
        lines = lines[:1] * len(lines)  # records that also read as pairs of records
    elif rnd.random() < 0.1:
        # xgrams that a frame's "] " or " /" may share with the frame
        lines = [rnd.choice([b"", b"/", b" /", b"] ", b"]"]) for _ in lines]
    dump = b"".join(b"[" + pattern + b"] " + line + b" /" + name + b"/\r\n" for line in lines)
    spoil = rnd.random()
    if spoil < 0.15 and dump:
        dump = dump[:rnd.randrange(len(dump))]  # cut
    elif spoil < 0.3:
        dump = b"".join(line + b"\r\n" for line in lines)  # bare records
    elif spoil < 0.4 and dump:
        i = rnd.randrange(len(dump))
        dump = dump[:i] + rnd.choice([b"\n", b"] ", b" /"]) + dump[i:]
    return dump


def main():
    rnd = random.Random(22)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "Brisalma.txt")
        for case in range(1500):
            dump = generated(rnd)
            with open(path, "wb") as f:
                f.write(dump)
            # A head that holds the first record's pattern; reads of 1 to 40
            # bytes.
            merge.HEAD = rnd.randint(130, 400)
            merge.CHUNK = rnd.randint(1, 40)
            copy = io.BytesIO()
            fd = os.open(path, os.O_RDONLY)
            try:
                got = merge.scan_dump(fd, copy)
            finally:
                os.close(fd)
            whole = dump == b"" or dump.endswith(b"\r\n")
            readings = plain_readings(dump) if whole else []
            want = (len(dump), dump.count(b"\n"), whole, dump.count(b"\r\n") == dump.count(b"\n"), dump)
            have = (got.size, got.line_feeds, got.whole, got.bare, copy.getvalue())
            # Every reading the merge finds holds, the first is the plain
            # parse's first, and so are all readings without a line feed.
            # (Where records repeat, readings with line feeds that take them
            # several at a time may be left out.)
            plain = [r for r in readings if b"\n" not in r[0] + r[1]]
            if (have != want or got.changed or not set(got.readings) <= set(readings)
                    or got.readings[:1] != readings[:1]
                    or (plain and got.readings != plain)):
                failures += 1
                print(f"FAIL: case {case}, reads of {merge.CHUNK}, head {merge.HEAD}: {dump!r}:"
                      f" merge {have[:4]} {got.readings}, plain parse {want[:4]} {readings}")
                if failures > 10:
                    break
    if failures:
        sys.exit(1)
    print("dump reading: all cases agree with the plain parse")


if __name__ == "__main__":
    main()
