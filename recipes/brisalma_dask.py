"""A search with Dask: one Brisalma-monad per block of the input, bytes untouched.

    python3 brisalma_dask.py [--scheduler ADDRESS] [--blocksize BYTES]
                             [AtMostLevenshteinDistance] string INPUT OUTPUT
    python3 brisalma_dask.py [--scheduler ADDRESS] [--blocksize BYTES]
                             --grep BRISALMA-GREP-ARGUMENTS... INPUT OUTPUT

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

With --grep, each block goes to brisalma-grep -H -n -b --label=FILE with
the arguments given (--json among them gives its JSON Lines) instead, and
its lines are put in the whole file's numbers: each block's line numbers
and byte offsets are shifted by the lines and bytes of the blocks before
it, so that OUTPUT reads as one run over the file would print it (under
--json, one begin and one end per file, with the blocks' counts summed,
and one summary).  Each block is searched on its own: context (-A, -B, -C)
and -m do not reach across a block's border.  A run that ends with a
status other than 0 (lines printed) or 1 (none) fails the search with its
standard error.

Without --scheduler the search runs on a LocalCluster on this machine, one
thread per CPU that this process may run on (os.sched_getaffinity, so that
taskset and cpusets hold; each thread only waits for its Brisalma-monad); with
--scheduler tcp://HOST:PORT, on that cluster's workers.  Every worker needs
Brisalma-monad on its PATH (the Debian package installs it in /usr/bin).
"""

import argparse
import json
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


def grep_block(data, grep_args, path):
    """Runs brisalma-grep over one block, fed through a pipe, named PATH.
    Returns (output, None, lines in the block, bytes) for a run that ended
    with status 0 or 1, else (None, message, None, bytes)."""
    command = ["brisalma-grep", "-H", "-n", "-b", f"--label={path}", *grep_args, "-"]
    run = subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode not in (0, 1):
        why = run.stderr.decode("utf-8", "replace").strip().split("\n")[-1] or "(no message)"
        return None, f"{' '.join(command)} ended with status {run.returncode}: {why}", None, len(data)
    return run.stdout, None, data.count(b"\n"), len(data)


PLAIN_NUMBERS = re.compile(rb"([0-9]+)([:-])([0-9]+)\2")


def shift_plain(output, name, lines_before, bytes_before):
    """brisalma-grep -H -n -b's lines of a block, "NAME:LINE:OFFSET:text"
    (or '-' for context, and "--" between groups), in the file's numbers."""
    out = []
    for line in output.split(b"\n")[:-1]:
        if line == b"--" or not line.startswith(name):
            out.append(line)
            continue
        rest = line[len(name) + 1:]
        match = PLAIN_NUMBERS.match(rest)
        if not match:
            out.append(line)
            continue
        sep = match.group(2)
        out.append(line[:len(name) + 1] + b"%d%s%d%s" % (int(match.group(1)) + lines_before, sep,
                                                         int(match.group(3)) + bytes_before, sep)
                   + rest[match.end():])
    return b"".join(line + b"\n" for line in out)


JSON_NUMBERS = re.compile(rb',"line_number":([0-9]+),"absolute_offset":([0-9]+),')


class JsonJoin:
    """The --json events of a file's blocks as one run's: the first begin,
    each line event in the file's numbers, and one end and summary whose
    counts are the blocks' sums (the bytes printed, those of the events
    joined)."""

    COUNTS = ("searches", "searches_with_match", "bytes_searched", "matched_lines", "matches")

    def __init__(self):
        self.begin = None  # the file's begin, once written
        self.printed = 0
        self.searched = 0  # the file's bytes, its blocks that printed nothing too
        self.sums = dict.fromkeys(self.COUNTS, 0)
        self.run_sums = dict.fromkeys(self.COUNTS + ("bytes_printed",), 0)
        self.seconds = self.total_seconds = 0.0

    def block(self, output, lines_before, bytes_before, size):
        self.searched += size
        out = []
        for line in output.split(b"\n")[:-1]:
            kind = json.loads(line)["type"]
            if kind == "begin":
                if self.begin is not None:
                    continue
                self.begin = line
            elif kind in ("match", "context"):
                line = JSON_NUMBERS.sub(lambda m: b',"line_number":%d,"absolute_offset":%d,' % (
                    int(m.group(1)) + lines_before, int(m.group(2)) + bytes_before), line, count=1)
            elif kind == "end":
                event = json.loads(line)
                stats = event["data"]["stats"]
                for key in self.COUNTS:
                    self.sums[key] += stats[key]
                self.seconds += stats["elapsed"]["secs"] + stats["elapsed"]["nanos"] / 1e9
                self.path = event["data"]["path"]
                continue
            elif kind == "summary":
                elapsed = json.loads(line)["data"]["elapsed_total"]
                self.total_seconds += elapsed["secs"] + elapsed["nanos"] / 1e9
                continue
            out.append(line + b"\n")
            self.printed += len(out[-1])
        return b"".join(out)

    def end_file(self):
        """The file's end, when it printed anything."""
        if self.begin is None:
            self.searched = 0
            return b""
        # One search of the file, as the single run's.
        stats = {"elapsed": elapsed(self.seconds, False), "searches": 1,
                 "searches_with_match": 1 if self.sums["matched_lines"] else 0,
                 "bytes_searched": self.searched, "bytes_printed": self.printed,
                 "matched_lines": self.sums["matched_lines"], "matches": self.sums["matches"]}
        for key in self.run_sums:
            self.run_sums[key] += stats[key]
        end = {"type": "end", "data": {"path": self.path, "binary_offset": None, "stats": stats}}
        self.begin, self.printed, self.searched = None, 0, 0
        self.sums, self.seconds = dict.fromkeys(self.COUNTS, 0), 0.0
        return dumps(end)

    def summary(self):
        stats = {key: self.run_sums[key] for key in sorted(self.run_sums)}
        stats["elapsed"] = elapsed(self.total_seconds, True)
        stats = dict(sorted(stats.items()))
        return dumps({"data": {"elapsed_total": elapsed(self.total_seconds, True), "stats": stats},
                      "type": "summary"})


def elapsed(seconds, sorted_keys):
    secs = int(seconds)
    nanos = int((seconds - secs) * 1e9)
    if sorted_keys:
        return {"human": f"{seconds:.6f}s", "nanos": nanos, "secs": secs}
    return {"secs": secs, "nanos": nanos, "human": f"{seconds:.6f}s"}


def dumps(event):
    return json.dumps(event, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"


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
    parser.add_argument("words", nargs="*")
    # brisalma-grep's arguments begin with '-': what follows --grep is theirs.
    grep_args = None
    if "--grep" in argv[1:]:
        at = argv.index("--grep", 1)
        argv, grep_args = argv[:at], argv[at + 1:]
    options = parser.parse_args(argv[1:])
    if grep_args is not None:
        if options.words or len(grep_args) < 3 or options.blocksize < 1:
            parser.error("give --grep BRISALMA-GREP-ARGUMENTS... INPUT OUTPUT")
        *brisalma_args, source, target = grep_args
    else:
        if len(options.words) not in (3, 4) or options.blocksize < 1:
            parser.error("give [AtMostLevenshteinDistance] string INPUT OUTPUT")
        *brisalma_args, source, target = options.words
    if grep_args is not None:
        return main_grep(options, brisalma_args, source, target)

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


def main_grep(options, grep_args, source, target):
    """The --grep search: brisalma-grep per block, shifted and joined."""
    import dask  # pylint: disable=import-outside-toplevel

    as_json = "--json" in grep_args
    client, cluster = connect(options)
    failed = None
    try:
        threads = sum(client.nthreads().values())
        blocks = blocks_of(source, options.blocksize)
        if not blocks:
            failed = f"no input file matches {source}"
            return 1
        runs = client.compute([dask.delayed(grep_block)(block, grep_args, path) for block, path, _ in blocks])
        folder = os.path.dirname(os.path.abspath(target))
        total_bytes = 0
        joiner = JsonJoin()
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".brisalma-dask-", delete=False) as out:
            try:
                # The lines and bytes of the file's blocks before this one.
                current, lines_before, bytes_before = None, 0, 0
                for run, (_, path, index) in zip(runs, blocks):
                    output, message, lines, size = run.result()
                    run.release()
                    total_bytes += size
                    if output is None:
                        failed = f"block {index} of {path}: {message}"
                        break
                    if path != current:
                        if as_json:
                            out.write(joiner.end_file())
                        current, lines_before, bytes_before = path, 0, 0
                    if as_json:
                        out.write(joiner.block(output, lines_before, bytes_before, size))
                    else:
                        out.write(shift_plain(output, path.encode(), lines_before, bytes_before))
                    lines_before += lines
                    bytes_before += size
                if as_json and not failed:
                    out.write(joiner.end_file())
                    out.write(joiner.summary())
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
    print(f"brisalma-dask: Lines in {target}")
    print("brisalma-dask: Done.")
    return 0


def connect(options):
    """A client of the scheduler given, or of a LocalCluster on this machine."""
    from distributed import Client, LocalCluster  # pylint: disable=import-outside-toplevel

    if options.scheduler:
        return Client(options.scheduler), None
    # The CPUs this process may run on, not the machine's: under taskset or
    # a cgroup's cpuset, os.cpu_count() counts CPUs it never gets.
    cluster = LocalCluster(n_workers=1, threads_per_worker=len(os.sched_getaffinity(0)), processes=False,
                           dashboard_address=None)
    return Client(cluster), cluster


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    sys.exit(main(sys.argv))
