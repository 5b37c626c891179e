#!/usr/bin/env python3
"""The cluster recipes without a cluster.

The Slurm array job file runs as Slurm runs it, one task after another with
the environment of an array task, and its folders are merged by
brisalma-merge.  The Spark example's partition command runs as RDD.pipe()
runs it: shlex.split, an environment holding only PATH, the partition's lines
written to its standard input, its output read line by line.  Their records
and summed counts must equal a single run's over the same text.  For Spark
that is the text as textFile() decodes it (the stand-in decodes as Spark
does, over lines with CR LF ends and bytes 0x80-0xFF that are UTF-8 and
that are not); against a run over the file's own bytes, the records of its
UTF-8 lines must come through exact.  Spark itself is not in Debian.

    cluster_test.py BRISALMA_MONAD SOURCE_DIR
"""

import os
import random
import re
import shlex
import subprocess
import sys
import tempfile
import threading

MONAD, SOURCE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "recipes"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# No __pycache__ in the source tree, where it would be installed with the recipes.
sys.dont_write_bytecode = True
import brisalma_spark  # noqa: E402  pylint: disable=wrong-import-position
import engines  # noqa: E402  pylint: disable=wrong-import-position

SBATCH = os.path.join(SOURCE, "recipes", "brisalma-array.sbatch")
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def strip_name(record):
    """A record without its " /input name/" ending; the text holds no "/"."""
    i = record.find(b" /")
    return record[:i] if i >= 0 else record.rstrip(b"\r")


def single_run(args, path, where):
    """Records (names stripped) and the counts line of one Brisalma-monad run."""
    os.makedirs(where)
    with open(os.path.join(where, "console.txt"), "wb") as console:
        status = subprocess.run([MONAD, *args, path], cwd=where, stdout=console, check=False).returncode
    with open(os.path.join(where, "console.txt"), "rb") as f:
        text = f.read().decode()
    check(status == 0 and text.endswith("Brisalma: Done.\n"), f"single run {args} failed: {text[-200:]}")
    with open(os.path.join(where, "Brisalma.txt"), "rb") as f:
        records = [strip_name(r) for r in f.read().split(b"\n") if r]
    counts = re.search(r"^Brisalma: ((?:Total/Checked/)?Dumped xgrams: .*)$", text, re.M)
    return records, counts.group(1) if counts else None


def make_text(path, lines_wanted):
    """Short lines, a fraction near "metal", no "/", some ended by CR LF."""
    rnd = random.Random(13)
    words = b"metal petal meta metals Metal mettle steel iron of the a".split()
    with open(path, "wb") as f:
        for _ in range(lines_wanted):
            k = rnd.randint(1, 6)
            line = b" ".join(rnd.choice(words) if rnd.random() < 0.6 else bytes(rnd.choices(range(97, 123), k=3))
                             for _ in range(k))
            f.write(line + (b"\r\n" if rnd.random() < 0.1 else b"\n"))


def spark_text_file(data):
    """The lines of textFile(), as Python gets them: Hadoop ends a line at
    LF, CR LF or a lone CR and drops the ending; the line reaches Python as
    text decoded from UTF-8, each byte that is not UTF-8 replaced by
    U+FFFD."""
    return [line.decode("utf-8", "replace") for line in re.split(rb"\r\n|\n|\r", data)[:-1]]


def rdd_pipe(partitions, command, env):
    """One partition after another, as RDD.pipe() runs the command: a writer
    thread feeds the partition's lines, encoded as UTF-8, to its standard
    input while its output is read and decoded.  Returns each partition's
    output lines, exit status and errors."""
    results = []
    for lines in partitions:
        data = "".join(line + "\n" for line in lines).encode("utf-8")
        proc = subprocess.Popen(shlex.split(command), env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def feed(p=proc, d=data):
            p.stdin.write(d)
            p.stdin.close()

        writer = threading.Thread(target=feed)
        writer.start()
        out = proc.stdout.read()
        err = proc.stderr.read()
        writer.join()
        status = proc.wait()
        results.append(([x.decode("utf-8") for x in out.split(b"\n")[:-1]], status, err.decode()))
    return results


def spark_cases(scratch):
    # Lines ended by LF and CR LF, with bytes 0x80-0xFF that are UTF-8 and
    # that are not: the byte path the Dask recipe keeps exact.
    text = os.path.join(scratch, "spark.txt")
    engines.make_text(text, 3_000_000)
    with open(text, "rb") as f:
        data = f.read()
    lines = spark_text_file(data)
    flat = os.path.join(scratch, "spark-lf.txt")
    with open(flat, "wb") as f:
        f.write("".join(line + "\n" for line in lines).encode("utf-8"))
    env = {"PATH": os.environ["PATH"]}
    for args, parts in ((["metal"], 4), (["*m@@tal*"], 3), (["2", "metal"], 5)):
        what = f"Spark pipe {args} over {parts} partitions"
        where = os.path.join(scratch, f"spark-single-{'-'.join(args)}")
        # What Spark can promise: the records of one run over the text as
        # it decodes it.
        want, want_counts = single_run(args, flat, where + "-decoded")
        check(len(want) > 100, f"{what}: only {len(want)} records; too few to tell")
        cut = [len(lines) * i // parts for i in range(parts + 1)]
        partitions = [lines[cut[i]:cut[i + 1]] for i in range(parts)]
        results = rdd_pipe(partitions, brisalma_spark.partition_command(args), env)
        out = [line for lines_out, _, _ in results for line in lines_out]
        for _, status, err in results:
            check(status == 0, f"{what}: a partition's command failed ({status}): {err}")
        records = [strip_name(x.encode("utf-8")) for x in out if not x.startswith(brisalma_spark.REPORT_MARK)]
        reports = [x for x in out if x.startswith(brisalma_spark.REPORT_MARK)]
        check(records == want, f"{what}: records differ from the single run's ({len(records)} against {len(want)})")
        check(len(reports) == parts, f"{what}: {len(reports)} reports from {parts} partitions")
        kind, sums = brisalma_spark.sum_reports(reports)
        got = f"{kind}: {'/'.join(f'{v:,}' for v in sums)}" if kind else None
        check(got == want_counts, f"{what}: summed counts {got!r}, single run {want_counts!r}")

        # Against a run over the file's own bytes: the records of lines that
        # are UTF-8 (0x80-0xFF among them, CR LF ends) come through exact;
        # a line with a byte that is not UTF-8 comes back with U+FFFD, as
        # the README says.
        raw, _ = single_run(args, text, where + "-raw")
        exact = [r for r in raw if is_utf8(r)]
        check(0 < len(exact) < len(raw) and any(max(r) >= 0x80 for r in exact),
              f"{what}: the text gives no record of both kinds (UTF-8 with bytes 0x80-0xFF, and not UTF-8)")
        replaced = "\ufffd".encode("utf-8")
        check([r for r in records if replaced not in r] == exact,
              f"{what}: the records of UTF-8 lines differ from a run over the file's own bytes")

    # A partition whose run stops (a 127-byte line in the fuzzy regime) fails
    # its command, so checkCode fails the job; the others are unharmed.
    partitions = [lines[:1000], lines[1000:2000] + ["7" * 127], lines[2000:3000]]
    results = rdd_pipe(partitions, brisalma_spark.partition_command(["1", "metal"]), env)
    check([status for _, status, _ in results] == [0, 1, 0],
          f"Spark pipe with a fuzzy stop: statuses {[s for _, s, _ in results]}, expected [0, 1, 0]")
    check("ended with status 2" in results[1][2] and "Incoming xgram exceeding the limit." in results[1][2],
          f"Spark pipe with a fuzzy stop: message {results[1][2]!r}")


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def sbatch_tasks(args, tasks, first, submit, job_id):
    """Runs the array job file once per task as Slurm would; returns the statuses."""
    statuses = []
    for task in range(first, first + tasks):
        env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task), SLURM_ARRAY_TASK_MIN=str(first),
                   SLURM_ARRAY_TASK_COUNT=str(tasks), SLURM_ARRAY_JOB_ID=str(job_id),
                   SLURM_SUBMIT_DIR=submit)
        statuses.append(subprocess.run(["bash", SBATCH, *args], cwd="/", env=env, check=False,
                                       capture_output=True).returncode)
    return statuses


def merge(submit, *argv):
    return subprocess.run(["brisalma-merge", *argv], cwd=submit, capture_output=True, check=False)


def slurm_cases(scratch):
    submit = os.path.join(scratch, "submit")
    os.makedirs(os.path.join(submit, "corpus"))
    big = os.path.join(submit, "big.txt")
    make_text(big, 300000)
    size = os.path.getsize(big)
    subprocess.run(["split", "-n", "l/6", "-d", big, os.path.join(submit, "corpus", "part-")], check=True)
    names = sorted(os.listdir(os.path.join(submit, "corpus")))
    with open(os.path.join(submit, "corpus.list"), "w", encoding="utf-8") as f:
        f.write("".join(f"corpus/{n}\n" for n in names))
    job = 100
    for args, first in ((["metal"], 1), (["2", "metal"], 0)):
        want, want_counts = single_run(args, big, os.path.join(scratch, f"slurm-single-{job}"))
        check(len(want) > 100, f"Slurm {args}: only {len(want)} records; too few to tell")
        modes = [("list", "@corpus.list", len(names)), ("parts of one file", "big.txt", 4)]
        for mode, source, tasks in modes:
            job += 1
            what = f"Slurm {args} {mode}, tasks {first}-{first + tasks - 1}"
            statuses = sbatch_tasks([*args, source], tasks, first, submit, job)
            check(statuses == [0] * tasks, f"{what}: task statuses {statuses}")
            jobs = f"brisalma-jobs.{job}"
            if mode == "list":
                run = merge(submit, "-o", f"merged.{job}", jobs, *[f"corpus/{n}" for n in names])
            else:
                run = merge(submit, "-o", f"merged.{job}", "-n", str(tasks), jobs)
            out = run.stdout.decode()
            check(run.returncode == 0, f"{what}: brisalma-merge failed: {run.stderr.decode()}")
            with open(os.path.join(submit, f"merged.{job}"), "rb") as f:
                records = [strip_name(r) for r in f.read().split(b"\n") if r]
            check(records == want, f"{what}: merged records differ ({len(records)} against {len(want)})")
            counts = re.search(r"^brisalma-merge: ((?:Total/Checked/)?Dumped xgrams: .*)$", out, re.M)
            check(counts and counts.group(1) == want_counts, f"{what}: summed counts {out!r}, single run {want_counts!r}")
            if mode == "list":
                check(f"Input bytes: {size:,}" in out, f"{what}: input bytes not {size:,}: {out!r}")

            # Every task run again (as a requeue runs it) replaces its
            # folder with a fresh one, a file of the earlier attempt gone
            # with it, and the merge holds.
            stray = os.path.join(submit, jobs, "1", "earlier-attempt.txt")
            with open(stray, "w", encoding="ascii") as f:
                f.write("left by the earlier attempt\n")
            again = sbatch_tasks([*args, source], tasks, first, submit, job)
            check(again == [0] * tasks, f"{what}: tasks run again over their folders gave {again}")
            check(not os.path.exists(stray), f"{what}: the task run again kept its earlier attempt's files")
            check(sorted(os.listdir(os.path.join(submit, jobs))) == [str(k) for k in range(1, tasks + 1)],
                  f"{what}: the tasks run again left {sorted(os.listdir(os.path.join(submit, jobs)))}")
            run = merge(submit, "-o", f"again.{job}", jobs, *[f"corpus/{n}" for n in names]) if mode == "list" \
                else merge(submit, "-o", f"again.{job}", "-n", str(tasks), jobs)
            check(run.returncode == 0, f"{what}: the merge after the tasks ran again failed: {run.stderr.decode()}")
            with open(os.path.join(submit, f"again.{job}"), "rb") as f, \
                    open(os.path.join(submit, f"merged.{job}"), "rb") as g:
                check(f.read() == g.read(), f"{what}: the tasks run again merged other records")

    # A part of a file that is not there fails its task before it runs, and
    # the merge shows why, from the task's standard error.
    job += 1
    statuses = sbatch_tasks(["metal", "missing.txt"], 2, 1, submit, job)
    check(statuses == [1, 1], f"Slurm parts of a missing file: statuses {statuses}")
    run = merge(submit, "-n", "2", f"brisalma-jobs.{job}")
    check(run.returncode == 1 and "cannot identify " in run.stderr.decode()
          and "/missing.txt: No such file or directory" in run.stderr.decode(),
          f"merge after a failed split: {run.returncode} {run.stderr.decode()!r}")

    # A task whose list line is missing fails, and so does the merge.
    job += 1
    statuses = sbatch_tasks(["metal", "@corpus.list"], len(names) + 1, 1, submit, job)
    check(statuses[:-1] == [0] * len(names) and statuses[-1] != 0, f"Slurm task past the list: statuses {statuses}")
    run = merge(submit, "-n", str(len(names) + 1), f"brisalma-jobs.{job}")
    check(run.returncode == 1 and f"run {len(names) + 1} (brisalma-jobs.{job}/{len(names) + 1}): no folder"
          in run.stderr.decode(), f"merge after a failed task: {run.returncode} {run.stderr.decode()!r}")


def main():
    scratch = tempfile.mkdtemp()
    try:
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        os.symlink(MONAD, os.path.join(bindir, "Brisalma-monad"))
        os.symlink(os.path.join(SOURCE, "tools", "brisalma-merge"), os.path.join(bindir, "brisalma-merge"))
        os.environ["PATH"] = bindir + os.pathsep + os.environ["PATH"]
        spark_cases(scratch)
        slurm_cases(scratch)
    finally:
        subprocess.run(["rm", "-rf", scratch], check=False)
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        sys.exit(1)
    print("cluster recipes: all cases passed")


if __name__ == "__main__":
    main()
