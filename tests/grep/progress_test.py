#!/usr/bin/env python3
"""brisalma-grep --progress in a real terminal: standard error a pty, the
input a FIFO fed slowly, so that the line is redrawn several times; at most
ten times a second; cleared at the end; and nothing at all when standard
error is not a terminal.

    progress_test.py BRISALMA_GREP
"""

import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

GREP = os.path.abspath(sys.argv[1])
failures = []
CHUNK = b"".join(b"line %d of the slow input\n" % i for i in range(2000))  # 50 kB
CHUNKS = 24
PAUSE = 0.05  # 24 chunks, 1.2 s in all
ERASE = "\x1b[K"
REDRAW = re.compile(r"\r([^\r\x1b]*)\x1b\[K")


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def feed(fifo):
    with open(fifo, "wb") as f:
        for _ in range(CHUNKS):
            f.write(CHUNK)
            f.flush()
            time.sleep(PAUSE)


def run_in_pty(args, cwd, fifo=None):
    """Runs brisalma-grep with standard error on a pty; returns (what the
    terminal got, standard output, status, seconds)."""
    master, slave = pty.openpty()
    feeder = threading.Thread(target=feed, args=(fifo,)) if fifo else None
    start = time.monotonic()
    proc = subprocess.Popen([GREP, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=slave,
                            stdin=subprocess.DEVNULL)
    os.close(slave)
    if feeder:
        feeder.start()
    tty = b""
    out = b""
    # Standard output is read alongside, so that a full pipe never holds the run.
    while True:
        ready, _, _ = select.select([master, proc.stdout], [], [], 10)
        if not ready:
            break
        if proc.stdout in ready:
            chunk = os.read(proc.stdout.fileno(), 1 << 16)
            out += chunk
            if not chunk and proc.poll() is not None:
                break
        if master in ready:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # the pty closed with the process
                chunk = b""
            tty += chunk
    status = proc.wait()
    seconds = time.monotonic() - start
    try:
        while True:
            chunk = os.read(master, 1 << 16)
            if not chunk:
                break
            tty += chunk
    except OSError:
        pass
    os.close(master)
    if feeder:
        feeder.join()
    return tty.decode("utf-8", "replace"), out, status, seconds


def slow_fifo(d):
    with tempfile.TemporaryDirectory(dir=d) as where:
        fifo = os.path.join(where, "slow")
        os.mkfifo(fifo)
        tty, out, status, seconds = run_in_pty(["--progress", "-c", "line 1", fifo], where, fifo)
        if status != 0 or out != b"%d\n" % (CHUNKS * 1111):
            fail(f"slow FIFO: status {status}, output {out!r}")
        draws = REDRAW.findall(tty)
        # About twelve tenths of a second: several redraws, never more than
        # ten a second.
        if len(draws) < 4:
            fail(f"slow FIFO: {len(draws)} redraws over {seconds:.2f} s: {tty!r}")
        if len(draws) > 10 * seconds + 1:
            fail(f"slow FIFO: {len(draws)} redraws in {seconds:.2f} s")
        # A pipe has no size: bytes done and the rate, no percent.
        for line in draws[:-1] if draws and draws[-1] == "" else draws:
            if not re.fullmatch(r"[0-9.]+ [kMG]?B, [0-9.]+ [kMG]?B/s", line):
                fail(f"slow FIFO: the line {line!r}")
                break
        done = [float(m) * {"": 1, "k": 1e3, "M": 1e6}[u]
                for m, u in (re.match(r"([0-9.]+) ([kM]?)B", line).groups() for line in draws if line)]
        if done != sorted(done) or (done and done[-1] > CHUNKS * len(CHUNK)):
            fail(f"slow FIFO: bytes done {done}")
        if not tty.endswith("\r" + ERASE):
            fail(f"slow FIFO: the line is not cleared at the end: {tty[-80:]!r}")


def files_with_total(d):
    """Regular files: their sizes are the total; the last line drawn before
    the clearing shows a percent of it."""
    with tempfile.TemporaryDirectory(dir=d) as where:
        big = os.path.join(where, "big.txt")
        with open(big, "wb") as f:
            f.write(CHUNK * 4000)  # 200 MB
        assert os.path.getsize(big) == 4000 * len(CHUNK)
        tty, out, status, seconds = run_in_pty(
            ["--progress", "-j", "1", "-c", "-k", "4", "line 1 of the slow input", big], where)
        if status != 0:
            fail(f"file: status {status}")
        draws = [line for line in REDRAW.findall(tty) if line]
        # A search of about a second on one thread: the line is drawn.
        if seconds > 0.5 and len(draws) < 2:
            fail(f"file: {len(draws)} lines drawn in {seconds:.2f} s")
        total = f"{os.path.getsize(big) / 1e6:.1f} MB"
        for line in draws:
            if not re.fullmatch(r"[0-9.]+ [kMG]?B of %s, [0-9.]+%%, [0-9.]+ [kMG]?B/s(, [0-9:]+ left)?"
                                % re.escape(total), line):
                fail(f"file: the line {line!r}")
                break
        if draws and not tty.endswith("\r" + ERASE):
            fail(f"file: the line is not cleared at the end: {tty[-80:]!r}")
        print(f"file: {len(draws)} redraws in {seconds:.2f} s, last {draws[-1] if draws else None!r}")


def not_a_terminal(d):
    """Standard error a pipe or a file: not a byte of it."""
    with tempfile.TemporaryDirectory(dir=d) as where:
        fifo = os.path.join(where, "slow")
        os.mkfifo(fifo)
        feeder = threading.Thread(target=feed, args=(fifo,))
        feeder.start()
        r = subprocess.run([GREP, "--progress", "-c", "line 1", fifo], cwd=where,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        feeder.join()
        if r.returncode != 0 or r.stderr != b"" or r.stdout != b"%d\n" % (CHUNKS * 1111):
            fail(f"not a terminal: status {r.returncode}, standard error {r.stderr[:200]!r}")


def main():
    with tempfile.TemporaryDirectory(prefix="brisalma-progress-") as d:
        slow_fifo(d)
        files_with_total(d)
        not_a_terminal(d)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
