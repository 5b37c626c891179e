#!/usr/bin/env python3
"""The Dask recipe on Debian's python3-distributed, for real.

Over a generated multi-block file of lines ended by LF or CR LF, with bytes
0x80-0xFF that are UTF-8 and that are not, the recipe runs in the three
regimes on a LocalCluster and on a scheduler with two workers that the test
starts on 127.0.0.1; over a glob of shards on the LocalCluster.  Its records
must be a single run's, byte for byte and in order (names aside: the runs
read /dev/stdin), and its summed counts and input bytes the single run's.
A block whose run fails (a 127-byte line in the fuzzy regime) fails the
whole search with the run's message, and the output stays untouched.  The
scheduler and workers are stopped by their process ids.

    dask_cluster_test.py PYTHON BRISALMA_MONAD SOURCE_DIR

PYTHON is the interpreter that has python3-distributed (Debian's
/usr/bin/python3).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import engines  # noqa: E402  pylint: disable=wrong-import-position

PYTHON, MONAD, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
RECIPE = os.path.join(SOURCE, "recipes", "brisalma_dask.py")
CHECKS = engines.Checks()
check = CHECKS.check
REGIMES = (["metal"], ["*m~tal*"], ["1", "metal"])
# Small blocks, so that a file of two Brisalma blocks is cut into several.
BLOCKSIZE = 2_500_000


def recipe(where, *argv):
    return subprocess.run([PYTHON, RECIPE, "--blocksize", str(BLOCKSIZE), *argv], cwd=where,
                          capture_output=True, text=True, timeout=300, check=False)


def report(out, name):
    found = re.search(rf"^brisalma-dask: {name}: (.*)$", out, re.M)
    return found.group(1) if found else None


def search_cases(where, label, singles, source, size, scheduler=()):
    for args in REGIMES:
        what = f"Dask on {label}, {args} over {source}"
        target = os.path.join(where, "records.txt")
        run = recipe(where, *scheduler, *args, source, target)
        if not check(run.returncode == 0, f"{what}: exit status {run.returncode}: {run.stderr[-500:]}"):
            continue
        want, want_counts = singles[tuple(args)]
        with open(target, "rb") as f:
            got = engines.records(f.read())
        check(got == want, f"{what}: records differ from the single run's ({len(got)} against {len(want)})")
        check(engines.counts_line(run.stdout) == want_counts,
              f"{what}: summed counts {engines.counts_line(run.stdout)!r}, single run {want_counts!r}")
        check(report(run.stdout, "Input bytes") == f"{size:,}", f"{what}: input bytes {report(run.stdout, 'Input bytes')}")
        blocks = report(run.stdout, "Blocks")
        check(blocks is not None and int(blocks) >= size // BLOCKSIZE, f"{what}: {blocks} blocks")
        check(run.stdout.rstrip().endswith("brisalma-dask: Done."), f"{what}: no Done: {run.stdout!r}")
        os.unlink(target)


def start_scheduler(scratch, daemons):
    port = engines.free_port()
    address = f"tcp://127.0.0.1:{port}"
    daemons.start("scheduler", ["dask-scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"],
                  os.path.join(scratch, "scheduler.log"), cwd=scratch)
    for i in (1, 2):
        # No nanny: each worker is one process, stopped by its id.
        daemons.start(f"worker {i}", ["dask-worker", address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                                      "--local-directory", os.path.join(scratch, f"worker-{i}")],
                      os.path.join(scratch, f"worker-{i}.log"), cwd=scratch)
    waited = subprocess.run([PYTHON, "-c", "import sys; from distributed import Client; "
                             "c = Client(sys.argv[1], timeout=30); c.wait_for_workers(2, timeout=30); "
                             "print(len(c.scheduler_info()['workers']))", address],
                            capture_output=True, text=True, timeout=90, check=False)
    if waited.stdout.strip() != "2":
        raise RuntimeError(f"the scheduler did not get its two workers: {waited.stderr[-500:]}")
    return address


def main():
    if subprocess.run([PYTHON, "-c", "import distributed"], capture_output=True, check=False).returncode != 0:
        if os.geteuid() != 0:
            print(f"SKIPPED: {PYTHON} has no Dask; tools/prerequisites cluster installs python3-distributed")
            sys.exit(engines.SKIP)
        print(f"FAIL: {PYTHON} has no Dask: run tools/prerequisites cluster")
        sys.exit(1)
    engines.require_programs("dask-scheduler", "dask-worker", "split")
    scratch = tempfile.mkdtemp(prefix="brisalma-dask-")
    daemons = engines.Daemons()
    try:
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        os.symlink(MONAD, os.path.join(bindir, "Brisalma-monad"))
        # The workers, started here, find Brisalma-monad on this PATH.
        os.environ["PATH"] = bindir + os.pathsep + os.environ["PATH"]
        big = os.path.join(scratch, "big.txt")
        engines.make_text(big, 15_000_000)
        size = os.path.getsize(big)
        singles = {tuple(a): engines.single_run(MONAD, a, big, os.path.join(scratch, f"single-{i}"))
                   for i, a in enumerate(REGIMES)}
        for args, (recs, _) in singles.items():
            check(len(recs) > 100, f"single run {list(args)}: only {len(recs)} records; too few to tell")
            check(any(b"\xe9" in r for r in recs) or args == ("metal",),
                  f"single run {list(args)}: no record holds a byte 0x80-0xFF; the text cannot tell")
        work = os.path.join(scratch, "work")
        os.makedirs(os.path.join(work, "shards"))
        subprocess.run(["split", "-n", "l/3", "-d", "--additional-suffix=.txt", big,
                        os.path.join(work, "shards", "part-")], check=True)

        # The LocalCluster takes as many threads as the recipe may use CPUs:
        # two under taskset, where the machine has more.
        allowed = sorted(os.sched_getaffinity(0))[:2]
        pinned = subprocess.run(["taskset", "-c", ",".join(map(str, allowed)), PYTHON, RECIPE, "metal", big,
                                 os.path.join(work, "pinned.txt")], cwd=work, capture_output=True, text=True,
                                timeout=300, check=False)
        check(pinned.returncode == 0 and report(pinned.stdout, "Threads") == str(len(allowed)),
              f"Dask on a LocalCluster under taskset -c {allowed}: threads {report(pinned.stdout, 'Threads')}"
              f" (status {pinned.returncode}: {pinned.stderr[-300:]})")
        if os.path.exists(os.path.join(work, "pinned.txt")):
            os.unlink(os.path.join(work, "pinned.txt"))
        search_cases(work, "a LocalCluster", singles, big, size)
        search_cases(work, "a LocalCluster", singles, "shards/part-*.txt", size)
        address = start_scheduler(scratch, daemons)
        search_cases(work, "a scheduler with two workers", singles, big, size, ("--scheduler", address))

        # A run that fails fails the search, with its message; the output
        # and the folder are as they were.
        stop = os.path.join(scratch, "stop.txt")
        with open(big, "rb") as f, open(stop, "wb") as g:
            data = f.read()
            middle = data.index(b"\n", len(data) // 2) + 1
            g.write(data[:middle] + b"7" * 127 + b"\n" + data[middle:])
        target = os.path.join(work, "records.txt")
        for label, scheduler in (("a LocalCluster", ()), ("a scheduler with two workers", ("--scheduler", address))):
            with open(target, "w", encoding="ascii") as f:
                f.write("earlier records\n")
            run = recipe(work, *scheduler, "1", "metal", stop, target)
            what = f"Dask on {label}, a fuzzy stop in a middle block"
            check(run.returncode == 1, f"{what}: exit status {run.returncode}")
            check(re.search(r"^brisalma-dask: block \d+ of \S*stop\.txt: Brisalma-monad 1 metal /dev/stdin ended "
                            r"with status 2: Brisalma: Incoming xgram exceeding the limit\.$", run.stderr, re.M),
                  f"{what}: message {run.stderr[-500:]!r}")
            check("Done." not in run.stdout, f"{what}: {run.stdout!r}")
            with open(target, encoding="ascii") as f:
                check(f.read() == "earlier records\n", f"{what}: the output was touched")
            check(sorted(os.listdir(work)) == ["records.txt", "shards"], f"{what}: left {sorted(os.listdir(work))}")
        check(not daemons.exited(), f"{', '.join(daemons.exited())} exited during the test")
    finally:
        daemons.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    CHECKS.finish("Dask")


if __name__ == "__main__":
    main()
