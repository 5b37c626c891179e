#!/usr/bin/env python3
"""brisalma-grep --json against rg --json on the same searches, event by
event, the timings left out; -g and -k, which rg has no words for, against
a model built from the program's own -n -b lines.

    json_test.py BRISALMA_GREP
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

GREP = os.path.abspath(sys.argv[1])
RG = shutil.which("rg")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def events(out):
    return [json.loads(line) for line in out.splitlines()]


def without_timings(evs, keep_searched=True):
    """The events with what depends on the clock taken out (and, where rg
    stops reading at -m, the bytes searched)."""
    for e in evs:
        data = e["data"]
        data.pop("elapsed_total", None)
        stats = data.get("stats")
        if stats is not None:
            stats.pop("elapsed", None)
            if not keep_searched:
                stats.pop("bytes_searched", None)
    return evs


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return os.path.basename(path)


def make_fixtures(d):
    f = {}
    f["plain"] = write(os.path.join(d, "plain.txt"),
                       b"hello world\nfoo\nhello hello\nbar foo baz\nHELLO there\nhelloworld hello\nfoo\n")
    f["two"] = write(os.path.join(d, "two.txt"), b"nothing\nsay hello\n\nfoo bar\n")
    crlf = b"first\r\nhello\r\nfoo\r\nlast hello\r\n"
    assert crlf.count(b"\r\n") == 4
    f["crlf"] = write(os.path.join(d, "crlf.txt"), crlf)
    latin = b"caf\xe9 hello\nplain hello\n\xff\xfe hello \xc3\xa9\n"
    try:
        latin.decode("utf-8")
        raise AssertionError("the non-UTF-8 fixture decodes as UTF-8")
    except UnicodeDecodeError:
        pass
    f["latin"] = write(os.path.join(d, "latin.txt"), latin)
    # What a JSON string must escape, and UTF-8 it must not.
    esc = b'a "quote" \\ back\tslash\x01\x1f\x7f caf\xc3\xa9 quote\x08\x0c\n'
    assert b'"' in esc and b"\\" in esc and b"\x01" in esc
    f["escape"] = write(os.path.join(d, "escape.txt"), esc)
    f["noeol"] = write(os.path.join(d, "noeol.txt"), b"foo\nlast hello")
    # Larger than a file read whole by one member: the input loop's rounds.
    lines = [b"line %d %s\n" % (i, b"needle here" if i % 997 == 0 else b"filler text") for i in range(120000)]
    big = b"".join(lines)
    assert len(big) > 1 << 21 and big.count(b"needle") == 121
    f["big"] = write(os.path.join(d, "big.txt"), big)
    # A line longer than the window the input loop holds (7 MiB).
    long_line = b"start " + b"x" * (8 << 20) + b" needle " + b"y" * 1000 + b"\n"
    assert len(long_line) > 0x700000
    f["long"] = write(os.path.join(d, "long.txt"), b"a needle\n" + long_line + b"needle end\n")
    return f


# (options, fixture names, standard input's fixture or None).  rg runs with
# -j1 so that its files come in the order given.
CASES = [
    (["-F", "hello"], ["plain"], None),
    (["-i", "HELLO"], ["plain"], None),
    (["-w", "hello"], ["plain"], None),
    (["-x", "foo"], ["plain"], None),
    (["-v", "hello"], ["plain"], None),
    (["-e", "foo", "-e", "world"], ["plain"], None),
    (["-C1", "foo"], ["plain"], None),
    (["-v", "-A1", "o"], ["plain"], None),
    (["-B2", "bar"], ["plain", "two"], None),
    (["-m1", "-A1", "hello"], ["plain"], None),
    (["-o", "hello"], ["plain"], None),
    (["hello"], ["plain", "two"], None),
    (["hello"], ["crlf"], None),
    (["-C1", "foo"], ["crlf"], None),
    (["hello"], ["latin"], None),
    (["caf"], ["latin"], None),
    (["quote"], ["escape"], None),
    (["hello"], ["noeol"], None),
    (["nothing at all"], ["plain", "two"], None),
    (["hello"], [], "plain"),
    (["-C1", "foo"], [], "crlf"),
    (["needle"], ["big"], None),
    (["-A2", "-B1", "needle"], ["big"], None),
    (["needle"], [], "big"),
    (["needle"], ["long"], None),
    (["needle"], [], "long"),
]


def run(cmd, cwd, stdin_path):
    stdin = open(os.path.join(cwd, stdin_path), "rb") if stdin_path else subprocess.DEVNULL
    try:
        return subprocess.run(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
    finally:
        if stdin_path:
            stdin.close()


def compare_with_rg(d, f):
    for opts, names, stdin in CASES:
        files = [f[n] for n in names]
        stdin_file = f[stdin] if stdin else None
        keep = not any(o.startswith("-m") for o in opts)
        want = run([RG, "--json", "-j1", "--no-config", *opts, *files], d, stdin_file)
        want_events = without_timings(events(want.stdout), keep)
        assert want_events and want_events[-1]["type"] == "summary", (opts, want.stderr)
        for threads in ("1", "4"):
            got = run([GREP, "--json", "-j", threads, *opts, *files], d, stdin_file)
            what = f"--json -j {threads} {' '.join(opts)} {' '.join(names) or '< ' + stdin}"
            if got.returncode != want.returncode:
                fail(f"{what}: status {got.returncode}, rg's {want.returncode}: {got.stderr[-300:]!r}")
                continue
            got_events = without_timings(events(got.stdout), keep)
            if len(got_events) != len(want_events):
                fail(f"{what}: {len(got_events)} events, rg {len(want_events)}")
            for k, (g, w) in enumerate(zip(got_events, want_events)):
                if g != w:
                    fail(f"{what}: event {k}:\n  got  {json.dumps(g)[:400]}\n  want {json.dumps(w)[:400]}")
                    break


def compare_quiet(d, f):
    """-q prints nothing, as rg --json -q does."""
    for pattern, status in (("hello", 0), ("absent", 1)):
        got = run([GREP, "--json", "-q", pattern, f["plain"]], d, None)
        want = run([RG, "--json", "-q", pattern, f["plain"]], d, None)
        if (got.stdout, got.returncode) != (b"", status) or want.stdout != b"":
            fail(f"--json -q {pattern}: {got.stdout[:100]!r} status {got.returncode}")


def refusals(d, f):
    """The options rg refuses beside --json are refused, with status 2."""
    for opt in ("-c", "-l", "-L"):
        got = run([GREP, "--json", opt, "hello", f["plain"]], d, None)
        if got.returncode != 2 or got.stdout or b"cannot be combined" not in got.stderr:
            fail(f"--json {opt}: status {got.returncode}, {got.stderr!r}")


def model_events(d, name, opts):
    """What --json prints for the per-line regimes, from the -n -b lines of
    the same search: each selected line whole is its one hit."""
    data = open(os.path.join(d, name), "rb").read()
    plain = run([GREP, "-n", "-b", *opts, name], d, None)
    assert plain.returncode in (0, 1), plain.stderr
    path = {"text": name}
    evs, hits = [], 0
    for line in plain.stdout.split(b"\n")[:-1]:
        number, offset, text = line.split(b":", 2)
        offset = int(offset)
        end = data.find(b"\n", offset)
        whole = data[offset:end + 1] if end >= 0 else data[offset:]
        assert whole.rstrip(b"\n") == text
        evs.append({"type": "match", "data": {
            "path": path, "lines": {"text": whole.decode()}, "line_number": int(number),
            "absolute_offset": offset,
            "submatches": [{"match": {"text": text.decode()}, "start": 0, "end": len(text)}]}})
        hits += 1
    if evs:
        evs.insert(0, {"type": "begin", "data": {"path": path}})
    return evs, hits, len(data)


def compare_with_model(d, f):
    for opts, name in ((["-g", "h*o"], "plain"), (["-g", "*needle*"], "big"),
                       (["-k", "1", "hallo"], "crlf"), (["-k", "2", "fo"], "plain"),
                       (["-i", "-k", "1", "HELLO"], "crlf")):
        want, hits, size = model_events(d, f[name], opts)
        assert want, f"the model of {opts} over {name} selects no line"
        for threads in ("1", "4"):
            got = run([GREP, "--json", "-j", threads, *opts, f[name]], d, None)
            what = f"--json -j {threads} {' '.join(opts)} {name}"
            lines = got.stdout.splitlines(keepends=True)
            evs = events(got.stdout)
            if [e for e in evs if e["type"] in ("begin", "match")] != want:
                fail(f"{what}: the events of the lines are not the model's")
                continue
            end = [e for e in evs if e["type"] == "end"]
            printed = sum(len(line) for line in lines[:len(want)])
            stats = end[0]["data"]["stats"] if len(end) == 1 else {}
            expected = {"matched_lines": hits, "matches": hits, "bytes_searched": size,
                        "bytes_printed": printed, "searches": 1, "searches_with_match": 1}
            if {k: stats.get(k) for k in expected} != expected or evs[-1]["type"] != "summary":
                fail(f"{what}: end {stats}, want {expected}")


def main():
    if RG is None:
        print("SKIPPED: rg (Debian's ripgrep) is not installed")
        return 77
    with tempfile.TemporaryDirectory(prefix="brisalma-json-") as d:
        f = make_fixtures(d)
        compare_with_rg(d, f)
        compare_quiet(d, f)
        refusals(d, f)
        compare_with_model(d, f)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
