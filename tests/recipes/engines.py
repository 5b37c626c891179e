"""What the tests of the scale-out recipes on real engines share: the root
check, free ports, daemons started and stopped by their process ids, the
generated input, a single run to compare with, and records without their
input names.
"""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

# CTest's SKIP_RETURN_CODE for these tests.
SKIP = 77


def readme_section(source, heading, end):
    """The README's text from the line HEADING to the next line that starts
    with END (or its end)."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n" + heading + "\n")
    stop = text.find("\n" + end, start + 1)
    return text[start:stop if stop >= 0 else len(text)]


def code_blocks(text, fence):
    """The bodies of TEXT's fenced blocks of kind FENCE, in order."""
    return re.findall(r"^```" + fence + r"\n(.*?)^```$", text, re.M | re.S)


def program_folder(scratch, monad, merge):
    """A folder in SCRATCH holding the programs the recipes call by name."""
    folder = os.path.join(scratch, "bin")
    os.makedirs(folder)
    os.symlink(monad, os.path.join(folder, "Brisalma-monad"))
    os.symlink(merge, os.path.join(folder, "brisalma-merge"))
    # brisalma-grep is built beside Brisalma-monad.
    os.symlink(os.path.join(os.path.dirname(monad), "brisalma-grep"), os.path.join(folder, "brisalma-grep"))
    return folder


def require_root(what):
    """The daemons need root (munged, slurmd running jobs, sshd's privilege
    separation); elsewhere the test says why it cannot run and is skipped."""
    if os.geteuid() != 0:
        print(f"SKIPPED: {what} needs root, to start its daemons on localhost; run the test as root")
        sys.exit(SKIP)


def require_programs(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        print(f"FAIL: missing {', '.join(missing)}: run tools/prerequisites cluster")
        sys.exit(1)


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now: the daemons of
    two test runs at once must not meet."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Daemons:
    """Daemons started in the foreground, each stopped by its process id,
    the last started first."""

    def __init__(self):
        self.procs = []

    def start(self, name, argv, log, **kwargs):
        with open(log, "ab") as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.procs.append((name, proc))
        return proc

    def exited(self):
        """Names of the daemons that have exited already."""
        return [name for name, proc in self.procs if proc.poll() is not None]

    def stop(self):
        for _, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for _, proc in reversed(self.procs):
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = []


def wait_until(what, ready, timeout=30, step=0.1):
    """Polls ready() until it is true; fails the test after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        if ready():
            return
        if time.monotonic() > end:
            raise RuntimeError(f"{what}: not ready after {timeout} s")
        time.sleep(step)


# Words of the generated text: letter case, bytes 0x80-0xFF that are UTF-8
# (m\xc3\xa9tal) and that are not (m\xe9tal, \xff\xfe), which a search must
# see exactly as they are; no "/" (records are compared without their input
# name) and no NUL.
WORDS = [b"metal", b"petal", b"meta", b"metals", b"Metal", b"mettle", b"METAL", b"m\xe9tal", b"m\xc3\xa9tal",
         b"M\xc9TAL", b"\xff\xfe", b"steel", b"iron", b"of", b"the", b"a"]


def make_text(path, size, seed=24):
    """About size bytes of short lines (none of 127 bytes or more, so no
    fuzzy stop), a tenth of them ended by CR LF, a sixth of one word: lines
    drawn from 50,000 different ones, so that a multi-block file is quick
    to make."""
    rnd = random.Random(seed)
    letters = list(range(97, 123))
    lines = []
    for _ in range(50000):
        k = 1 if rnd.random() < 0.17 else rnd.randint(2, 8)
        line = b" ".join(rnd.choice(WORDS) if rnd.random() < 0.6 else bytes(rnd.choices(letters, k=3))
                         for _ in range(k))
        lines.append(line + (b"\r\n" if rnd.random() < 0.1 else b"\n"))
    mean = sum(map(len, lines)) / len(lines)
    with open(path, "wb") as f:
        f.write(b"".join(rnd.choices(lines, k=int(size / mean))))


def records(dump_bytes):
    """The records of a dump, each without its " /input name/" ending (the
    exact and wildcards regimes; the text holds no "/") and its CR LF."""
    out = []
    for record in dump_bytes.split(b"\r\n")[:-1]:
        i = record.find(b" /")
        out.append(record[:i] if i >= 0 else record)
    return out


COUNTS = re.compile(r"^[A-Za-z-]+: ((?:Total/Checked/)?Dumped xgrams: [0-9,/]+)$", re.M)


def counts_line(console_text):
    """The counts line of a report (a run's or a merge's), without the
    program's name."""
    found = COUNTS.findall(console_text.replace("\r", "\n"))
    return found[-1] if found else None


def single_run(monad, args, path, where):
    """Records and counts line of one Brisalma-monad run over the whole input."""
    os.makedirs(where)
    with open(os.path.join(where, "console.txt"), "wb") as console:
        status = subprocess.run([monad, *args, path], cwd=where, stdout=console, check=False).returncode
    with open(os.path.join(where, "console.txt"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    if status != 0 or not text.endswith("Brisalma: Done.\n"):
        raise RuntimeError(f"single run {args} failed ({status}): {text[-200:]}")
    with open(os.path.join(where, "Brisalma.txt"), "rb") as f:
        return records(f.read()), counts_line(text)


class Checks:
    """Failures are collected, so that one run shows every case that broke."""

    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what, flush=True)
        return ok

    def finish(self, name):
        if self.failures:
            print(f"{len(self.failures)} failure(s)")
            sys.exit(1)
        print(f"{name}: all cases passed")
