"""A search with Dask: one Brisalma-monad per block of the input, bytes untouched.

    python3 brisalma_dask.py [--scheduler ADDRESS] [--blocksize BYTES]
                             [AtMostLevenshteinDistance] string INPUT OUTPUT

INPUT is anything dask.bytes.read_bytes() reads: a file or a glob, local or
on a file system that fsspec knows (s3://, hdfs://, ...), which the workers
must reach.  Each file is cut into blocks of about BYTES (default 64 MiB)
that end at a line feed; the blocks are never decoded, so CR LF ends and
bytes 0x80-0xFF reach Brisalma exactly as they are in the file.  Every block
goes to one Brisalma-monad through its standard input (/dev/stdin), in a
folder of its own on the worker that runs it.

OUTPUT is one file: the records of every block, in block order (the files in
the sorted order of the glob), each block's in file order, exactly as
Brisalma writes them.  It is written only when every run ended in
"Brisalma: Done."; a run that did not fails the whole search with its
message, OUTPUT untouched, exit status 1.  The counts of all runs are summed
and printed.

Without --scheduler the search runs on a LocalCluster on this machine, one
thread per CPU that this process may run on (os.sched_getaffinity, so that
taskset and cpusets hold; each thread only waits for its Brisalma-monad); with
--scheduler tcp://HOST:PORT, on that cluster's workers.  Every worker needs
Brisalma-monad on its PATH (the Debian package installs it in /usr/bin).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

COUNTS = re.compile(r"^Brisalma: ((?:Total/Checked/)?Dumped xgrams): ([0-9,/]+)$", re.M)


def search_block(data, brisalma_args):
    """Runs Brisalma-monad over one block, fed through a pipe, in a folder of
    its own.  Returns (records, counts kind, counts, bytes) for a run that
    ended in "Brisalma: Done.", else (None, message, None, bytes)."""
    with tempfile.TemporaryDirectory(prefix="brisalma-dask-") as where:
        console_path = os.path.join(where, "console.txt")
        with open(console_path, "wb") as console:
            status = subprocess.run(["Brisalma-monad", *brisalma_args, "/dev/stdin"], input=data,
                                    stdout=console, stderr=subprocess.STDOUT, cwd=where,
                                    check=False).returncode
        with open(console_path, "rb") as console:
            # Progress lines end in CR; the last line is the run's verdict.
            lines = console.read().decode("utf-8", "replace").replace("\r", "\n").split("\n")
        lines = [line for line in lines if line.strip()]
        if status != 0 or not lines or lines[-1] != "Brisalma: Done.":
            command = " ".join(["Brisalma-monad", *brisalma_args, "/dev/stdin"])
            last = lines[-1] if lines else "(no output)"
            return None, f"{command} ended with status {status}: {last}", None, len(data)
        counts = COUNTS.search("\n".join(lines))
        with open(os.path.join(where, "Brisalma.txt"), "rb") as dump:
            records = dump.read()
        return records, counts.group(1), [int(v.replace(",", "")) for v in counts.group(2).split("/")], len(data)


def blocks_of(source, blocksize):
    """The input's blocks, as dask.delayed reads that run on the workers,
    with the name of the file each comes from."""
    from dask.bytes import read_bytes  # pylint: disable=import-outside-toplevel

    _, blocks, paths = read_bytes(source, delimiter=b"\n", blocksize=blocksize, sample=False,
                                  include_path=True)
    return [(block, path, i + 1) for file_blocks, path in zip(blocks, paths)
            for i, block in enumerate(file_blocks)]


def main(argv):
    parser = argparse.ArgumentParser(prog="brisalma_dask.py", usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://HOST:PORT)")
    parser.add_argument("--blocksize", type=int, default=64 << 20, help="bytes per block (default 64 MiB)")
    parser.add_argument("words", nargs="+")
    options = parser.parse_args(argv[1:])
    if len(options.words) not in (3, 4) or options.blocksize < 1:
        parser.error("give [AtMostLevenshteinDistance] string INPUT OUTPUT")
    *brisalma_args, source, target = options.words

    import dask  # pylint: disable=import-outside-toplevel
    from distributed import Client, LocalCluster  # pylint: disable=import-outside-toplevel

    if options.scheduler:
        cluster = None
        client = Client(options.scheduler)
    else:
        # The CPUs this process may run on, not the machine's: under taskset
        # or a cgroup's cpuset, os.cpu_count() counts CPUs it never gets.
        cluster = LocalCluster(n_workers=1, threads_per_worker=len(os.sched_getaffinity(0)), processes=False,
                               dashboard_address=None)
        client = Client(cluster)
    failed = None
    try:
        threads = sum(client.nthreads().values())
        blocks = blocks_of(source, options.blocksize)
        if not blocks:
            failed = f"no input file matches {source}"
            return 1
        runs = client.compute([dask.delayed(search_block)(block, brisalma_args) for block, _, _ in blocks])
        # The records are written as the runs end, in block order, into a
        # file beside OUTPUT that becomes OUTPUT only when every run is good.
        folder = os.path.dirname(os.path.abspath(target))
        kind, sums, total_bytes = None, None, 0
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".brisalma-dask-", delete=False) as out:
            try:
                for run, (_, path, index) in zip(runs, blocks):
                    records, run_kind, values, size = run.result()
                    run.release()
                    total_bytes += size
                    if records is None:
                        failed = f"block {index} of {path}: {run_kind}"
                        break
                    if kind not in (None, run_kind):
                        failed = f"block {index} of {path}: a report of another kind ({run_kind}, not {kind})"
                        break
                    kind = run_kind
                    sums = values if sums is None else [a + b for a, b in zip(sums, values)]
                    out.write(records)
            except BaseException:
                os.unlink(out.name)
                raise
        if failed:
            client.cancel(runs)
            os.unlink(out.name)
            return 1
        os.chmod(out.name, 0o666 & ~current_umask())
        os.replace(out.name, target)
    finally:
        if failed:
            print(f"brisalma-dask: {failed}", file=sys.stderr)
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"brisalma-dask: Threads: {threads}")
    print(f"brisalma-dask: Blocks: {len(blocks)}")
    print(f"brisalma-dask: Input bytes: {total_bytes:,}")
    print(f"brisalma-dask: {kind}: {'/'.join(f'{v:,}' for v in sums)}")
    print(f"brisalma-dask: Records in {target}")
    print("brisalma-dask: Done.")
    return 0


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    sys.exit(main(sys.argv))
