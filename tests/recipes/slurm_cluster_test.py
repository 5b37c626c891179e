#!/usr/bin/env python3
"""The Slurm array recipe on a real one-node cluster.

munged, slurmctld and slurmd run on 127.0.0.1, on ports and in folders of
this test's own, with the README's slurm.conf (its machine's names and
folders replaced by the test's).
The README's blocks run as written over a generated multi-block file: the
array, its merge as a job of its own waited for with sbatch --wait, and
(one task's dump spoilt) that task run again by its index.  The recipe's two
forms (parts of one file, a list of shards) run in the three regimes at
once.  Every merge's records must equal a single run's, in order, and so
must its summed counts.  A task whose input is missing fails the merge job
(sbatch --wait exits with 1, the log names the run), and once the input is
back, that task alone runs again into its folder and the merge passes.  The
daemons are stopped by their process ids and every file the test made is
removed.

    slurm_cluster_test.py BRISALMA_MONAD BRISALMA_MERGE SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import engines  # noqa: E402  pylint: disable=wrong-import-position

MONAD, MERGE, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
RECIPE = os.path.join(SOURCE, "recipes", "brisalma-array.sbatch")
CHECKS = engines.Checks()
check = CHECKS.check


def readme_section():
    return engines.readme_section(SOURCE, "### Many machines", "## ")


def readme_blocks(section, fence):
    return engines.code_blocks(section, fence)


# The README's slurm.conf lines that name this machine, its user and its
# folders, each replaced by the test's own; every other line is kept as
# written.
MACHINE_KEYS = ("SlurmctldHost", "SlurmUser", "StateSaveLocation", "SlurmdSpoolDir", "SlurmctldPidFile",
                "SlurmdPidFile", "SlurmctldLogFile", "SlurmdLogFile", "NodeName", "PartitionName")


def slurm_conf(scratch, munge_socket):
    """The README's whole slurm.conf, with this cluster's host, user, folders
    and its one node in place of the README's, and the ports and munge
    socket of this test's own."""
    whole = [b for b in readme_blocks(readme_section(), "conf") if "ClusterName=" in b]
    if len(whole) != 1:
        raise RuntimeError("the README's cluster section has no one block of a whole slurm.conf")
    lines = [line for line in whole[0].splitlines() if line and not line.startswith("#")]
    keys = [line.split("=", 1)[0] for line in lines]
    # A slurm.conf that lacks one of these does not start a cluster.
    needed = ("ClusterName", "AuthType", "CredType", "MinJobAge", "SelectType", "ProctrackType", *MACHINE_KEYS)
    missing = [k for k in needed if k not in keys]
    if missing:
        raise RuntimeError(f"the README's slurm.conf lacks {', '.join(missing)}")
    host = subprocess.run(["hostname", "-s"], capture_output=True, text=True, check=True).stdout.strip()
    cpus = os.cpu_count() or 1
    with open("/proc/meminfo", encoding="ascii") as f:
        memory = int(re.search(r"^MemTotal:\s+(\d+) kB", f.read(), re.M).group(1)) // 1024
    for d in ("state", "spool", "log"):
        os.makedirs(os.path.join(scratch, d))
    own = {
        "SlurmctldHost": f"{host}(127.0.0.1)",
        "SlurmUser": "root",
        "StateSaveLocation": f"{scratch}/state",
        "SlurmdSpoolDir": f"{scratch}/spool",
        "SlurmctldPidFile": f"{scratch}/slurmctld.pid",
        "SlurmdPidFile": f"{scratch}/slurmd.pid",
        "SlurmctldLogFile": f"{scratch}/log/slurmctld.log",
        "SlurmdLogFile": f"{scratch}/log/slurmd.log",
        "NodeName": f"brisalma-node NodeAddr=127.0.0.1 NodeHostname={host} CPUs={cpus} "
                    f"RealMemory={min(memory // 2, 4000)} State=UNKNOWN",
        "PartitionName": "brisalma Nodes=brisalma-node Default=YES MaxTime=INFINITE State=UP",
    }
    lines = [f"{key}={own[key]}" if key in own else line for key, line in zip(keys, lines)]
    lines += [
        f"SlurmctldPort={engines.free_port()}",
        f"SlurmdPort={engines.free_port()}",
        # A requeued task waits this long before it starts again (120 s
        # by default).
        f"AuthInfo=socket={munge_socket},cred_expire=10",
    ]
    conf = os.path.join(scratch, "slurm.conf")
    with open(conf, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    return conf


def start_cluster(scratch, daemons):
    munge = os.path.join(scratch, "munge")
    os.makedirs(munge, mode=0o700)
    key = os.path.join(munge, "munge.key")
    with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
        f.write(os.urandom(1024))
    socket_path = os.path.join(munge, "munge.socket")
    # -f: munged refuses to run as root otherwise.
    daemons.start("munged", ["munged", "-F", "-f", f"--key-file={key}", f"--socket={socket_path}",
                             f"--pid-file={munge}/munged.pid", f"--seed-file={munge}/munged.seed",
                             f"--log-file={munge}/munged.log"], os.path.join(scratch, "munged.out"))
    engines.wait_until("munged", lambda: os.path.exists(socket_path))
    os.environ["SLURM_CONF"] = slurm_conf(scratch, socket_path)
    daemons.start("slurmctld", ["slurmctld", "-D", "-i"], os.path.join(scratch, "slurmctld.out"))
    daemons.start("slurmd", ["slurmd", "-D", "-N", "brisalma-node"], os.path.join(scratch, "slurmd.out"))

    def idle():
        if daemons.exited():
            raise RuntimeError(f"{', '.join(daemons.exited())} exited: {tail(scratch, 'slurmctld.out', 'slurmd.out')}")
        got = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True, check=False)
        return got.stdout.strip() == "idle"

    engines.wait_until("the Slurm node", idle, timeout=30, step=0.2)


def tail(scratch, *names):
    out = []
    for name in names:
        with open(os.path.join(scratch, name), encoding="utf-8", errors="replace") as f:
            out.append(f"{name}: " + " | ".join(f.read().splitlines()[-3:]))
    return "; ".join(out)


def sbatch(submit, *argv, timeout=180):
    return subprocess.run(["sbatch", *argv], cwd=submit, capture_output=True, text=True, check=False,
                          timeout=timeout)


def submit_array(submit, tasks, args):
    run = sbatch(submit, "--parsable", f"--array=1-{tasks}", "brisalma-array.sbatch", *args)
    if run.returncode != 0:
        raise RuntimeError(f"sbatch {args}: {run.stderr}")
    return run.stdout.strip().split(";")[0]


def merge_and_wait(submit, job, tasks):
    """The README's merge after the array, waited for: sbatch's exit status."""
    return sbatch(submit, "--wait", f"--dependency=afterany:{job}", f"--output=brisalma-jobs.{job}.merge.log",
                  "--wrap", f"brisalma-merge -o brisalma-jobs.{job}.txt -n {tasks} brisalma-jobs.{job}").returncode


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8", "errors": "replace"})) as f:
        return f.read()


def merge(submit, job, tasks):
    """The merge on the submitting machine."""
    return subprocess.run(["brisalma-merge", "-o", f"brisalma-jobs.{job}.txt", "-n", str(tasks), f"brisalma-jobs.{job}"],
                          cwd=submit, capture_output=True, text=True, check=False)


def check_merged(submit, job, want, what, log=None):
    """The merged records and the merge's report (its job's log unless given)."""
    merged = os.path.join(submit, f"brisalma-jobs.{job}.txt")
    if log is None:
        log = read(os.path.join(submit, f"brisalma-jobs.{job}.merge.log"))
    if not check(os.path.exists(merged), f"{what}: no merged records; the merge's log: {log!r}"):
        return
    got = engines.records(read(merged, "rb"))
    check(got == want[0], f"{what}: merged records differ from the single run's ({len(got)} against {len(want[0])})")
    check(engines.counts_line(log) == want[1], f"{what}: summed counts {engines.counts_line(log)!r}, single run {want[1]!r}")
    check(log.rstrip().endswith("brisalma-merge: Done."), f"{what}: the merge's log does not end in Done: {log!r}")


T0 = time.monotonic()


def phase(what):
    print(f"{time.monotonic() - T0:6.1f} s  {what}", flush=True)


def cases(scratch):
    submit = os.path.join(scratch, "submit")
    os.makedirs(os.path.join(submit, "corpus"))
    shutil.copy(RECIPE, submit)
    big = os.path.join(scratch, "big.txt")
    engines.make_text(big, 15_000_000)
    subprocess.run(["split", "-n", "l/5", "-d", big, os.path.join(submit, "corpus", "part-")], check=True)
    shards = sorted(os.listdir(os.path.join(submit, "corpus")))
    with open(os.path.join(submit, "corpus.list"), "w", encoding="utf-8") as f:
        f.write("".join(f"corpus/{n}\n" for n in shards))

    regimes = (["metal"], ["*m~tal*"], ["1", "metal"])
    single = {tuple(a): engines.single_run(MONAD, a, big, os.path.join(scratch, f"single-{i}"))
              for i, a in enumerate(regimes)}
    for args, (recs, _) in single.items():
        check(len(recs) > 100, f"single run {list(args)}: only {len(recs)} records; too few to tell")

    phase("input and single runs ready")
    # The README's blocks as written, over the generated file: the submit
    # and merge, then (a task spoilt as by a failure) the run again.
    section = readme_section()
    submit_block = [b for b in readme_blocks(section, "sh") if "--dependency=afterany" in b]
    rerun_block = [b for b in readme_blocks(section, "sh") if "--rerun" in b]
    check(len(submit_block) == 1 and len(rerun_block) == 1,
          f"the README's Slurm section has {len(submit_block)} blocks that submit and merge and "
          f"{len(rerun_block)} that run a task again, not one each")
    readme = subprocess.run(["bash", "-e", "-c", submit_block[0].replace("/data/huge.txt", big) + 'echo "$id"\n'],
                            cwd=submit, capture_output=True, text=True, timeout=300, check=False)
    check(readme.returncode == 0, f"the README's Slurm block failed ({readme.returncode}): {readme.stderr}")
    if readme.returncode == 0:
        job = readme.stdout.split()[-1]
        folders = os.path.join(submit, f"brisalma-jobs.{job}")
        check(len(os.listdir(folders)) == 16, "the README's Slurm block: not 16 task folders")
        check_merged(submit, job, single[("metal",)], "the README's Slurm block")
        os.unlink(os.path.join(folders, "3", "Brisalma.txt"))
        os.unlink(os.path.join(submit, f"brisalma-jobs.{job}.txt"))
        again = subprocess.run(["bash", "-e", "-c", f"id={job}\n" + rerun_block[0].replace("/data/huge.txt", big)],
                               cwd=submit, capture_output=True, text=True, timeout=300, check=False)
        if check(again.returncode == 0, f"the README's block that runs task 3 again failed: {again.stderr}"):
            check_merged(submit, job, single[("metal",)], "the README's block that runs task 3 again", again.stdout)
    phase("the README's block")
    # Both forms in the three regimes, all at once; one job waits for the
    # arrays (Slurm starts one job freed by a dependency per second), then
    # each is merged here.
    runs = []
    for args in regimes:
        for form, source, tasks in (("parts of one file", big, 4), ("a list of shards", "@corpus.list", len(shards))):
            job = submit_array(submit, tasks, [*args, source])
            runs.append((f"Slurm {args} over {form}, {tasks} tasks", job, tasks, single[tuple(args)]))
    waited = sbatch(submit, "--wait", "--dependency=afterany:" + ":".join(job for _, job, _, _ in runs),
                    "--output=/dev/null", "--wrap", "true")
    check(waited.returncode == 0, f"waiting for the arrays: {waited.returncode} {waited.stderr}")
    for what, job, tasks, want in runs:
        merged = merge(submit, job, tasks)
        if check(merged.returncode == 0, f"{what}: brisalma-merge failed: {merged.stderr}"):
            check_merged(submit, job, want, what, merged.stdout)
    phase("both forms in three regimes")
    # A task whose input is missing: its run fails, and so does the merge,
    # naming it.  With the input back, that task alone runs again into its
    # own folder, and the merge passes.
    gone = os.path.join(submit, "corpus", shards[2])
    os.rename(gone, gone + ".away")
    job = submit_array(submit, len(shards), ["metal", "@corpus.list"])
    status = merge_and_wait(submit, job, len(shards))
    log = read(os.path.join(submit, f"brisalma-jobs.{job}.merge.log"))
    check(status == 1, f"merge after a failed task: sbatch --wait gave {status}, not 1")
    check(f"run 3 (brisalma-jobs.{job}/3): no saved console output" in log and "cannot identify " in log,
          f"merge after a failed task: its log does not name run 3's failure: {log!r}")
    check(not os.path.exists(os.path.join(submit, f"brisalma-jobs.{job}.txt")),
          "merge after a failed task: records were merged")
    os.rename(gone + ".away", gone)
    again = sbatch(submit, "--wait", "--parsable", "--array=3", "brisalma-array.sbatch", "--rerun",
                   f"{job}/{len(shards)}", "metal", "@corpus.list")
    check(again.returncode == 0, f"task 3 run again: sbatch --wait gave {again.returncode}: {again.stderr}")
    rerun_log = read(os.path.join(submit, f"brisalma-jobs.{again.stdout.strip()}.3.log"))
    check(f"replacing the earlier attempt's {submit}/brisalma-jobs.{job}/3" in rerun_log,
          f"task 3 run again: its log {rerun_log!r}")
    check(sorted(os.listdir(os.path.join(submit, f"brisalma-jobs.{job}"))) == [str(k) for k in range(1, 6)],
          "task 3 run again: the job's folders are not 1-5")
    merged = merge(submit, job, len(shards))
    if check(merged.returncode == 0, f"the merge after task 3 ran again failed: {merged.stderr}"):
        check_merged(submit, job, single[("metal",)], "Slurm list with task 3 run again", merged.stdout)
    phase("a failed task run again")
    grep_cases(submit, big, shards)
    requeue_case(submit, shards)


def grep_cases(submit, big, shards):
    """brisalma-grep -H -n -b as the task program: over parts of one file the
    merged lines are a single run's over the file, in its line numbers and
    offsets; over a list, the single runs' over each file in turn."""
    grep = os.path.join(os.path.dirname(MONAD), "brisalma-grep")
    names = [os.path.join(submit, "corpus", n) for n in shards]
    for args in (["metal"], ["-i", "-e", "m\xe9tal", "-C", "1"], ["-k", "1", "metal"]):
        single = subprocess.run([grep, "-H", "-n", "-b", *args, big], capture_output=True, check=False).stdout
        lines = single.count(b"\n")
        check(lines > 100, f"single brisalma-grep {args}: only {lines} lines")
        for form, source, tasks, want in (
                ("parts of one file", big, 4, single),
                ("a list of shards", "@corpus.list", len(shards),
                 b"".join(subprocess.run([grep, "-H", "-n", "-b", *args, n], capture_output=True,
                                         check=False).stdout for n in names))):
            what = f"Slurm --grep {args} over {form}"
            if "-C" in args and form == "parts of one file":
                # The context of a line at a part's edge stops at the edge,
                # and no "--" stands between two parts: only lines that
                # matched are held to the single run's.
                want = b"".join(line for line in want.splitlines(keepends=True)
                                if re.match(rb"^" + re.escape(big.encode()) + rb":", line))
            job = submit_array(submit, tasks, ["--grep", *args, source])
            status = merge_and_wait(submit, job, tasks)
            log = read(os.path.join(submit, f"brisalma-jobs.{job}.merge.log"))
            if not check(status == 0, f"{what}: the merge job gave {status}: {log!r}"):
                continue
            got = read(os.path.join(submit, f"brisalma-jobs.{job}.txt"), "rb")
            if "-C" in args and form == "parts of one file":
                got = b"".join(line for line in got.splitlines(keepends=True)
                               if re.match(rb"^" + re.escape(big.encode()) + rb":", line))
            have, wanted = got.count(b"\n"), want.count(b"\n")
            check(got == want, f"{what}: merged lines differ from the single run's"
                  f" ({have} against {wanted}; first {got[:120]!r} against {want[:120]!r})")
            check(f"Output lines: {have:,}" in log or "-C" in args, f"{what}: the merge's count: {log!r}")
    phase("brisalma-grep as the task program")


def job_state(job):
    shown = subprocess.run(["scontrol", "-o", "show", "job", job], capture_output=True, text=True, check=False).stdout
    state = re.search(r"\bJobState=(\S+)", shown)
    restarts = re.search(r"\bRestarts=(\d+)", shown)
    return (state.group(1) if state else None), (int(restarts.group(1)) if restarts else None)


def requeue_case(submit, shards):
    """A task requeued after it ended runs again in its folder and ends
    COMPLETED; its earlier attempt's log is kept; the merge job, held until
    then, waits for it and passes."""
    tasks = len(shards)
    # One task at a time, so that the array is still running when task 1
    # has ended and is requeued.
    run = sbatch(submit, "--parsable", f"--array=1-{tasks}%1", "brisalma-array.sbatch", "metal", "@corpus.list")
    if not check(run.returncode == 0, f"requeue: sbatch: {run.stderr}"):
        return
    job = run.stdout.strip().split(";")[0]
    merge_job = subprocess.Popen(["sbatch", "--wait", "--hold", f"--dependency=afterany:{job}",
                                  f"--output=brisalma-jobs.{job}.merge.log", "--wrap",
                                  f"brisalma-merge -o brisalma-jobs.{job}.txt -n {tasks} brisalma-jobs.{job}"],
                                 cwd=submit, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        engines.wait_until("task 1 to end", lambda: job_state(f"{job}_1")[0] == "COMPLETED", timeout=60, step=0.05)
        requeued = subprocess.run(["scontrol", "requeue", f"{job}_1"], capture_output=True, text=True, check=False)
        check(requeued.returncode == 0, f"requeue: scontrol requeue {job}_1: {requeued.stderr}")
        engines.wait_until("task 1 to end again", lambda: job_state(f"{job}_1") == ("COMPLETED", 1),
                           timeout=240, step=0.1)
        ids = subprocess.run(["squeue", "-h", "-o", "%A %j", "--states=all"], capture_output=True, text=True,
                             check=False).stdout.split("\n")
        merge_ids = [line.split()[0] for line in ids if line.endswith(" wrap")]
        subprocess.run(["scontrol", "release", *merge_ids], check=False)
        _, err = merge_job.communicate(timeout=180)
    except BaseException:
        merge_job.kill()
        raise
    log = read(os.path.join(submit, f"brisalma-jobs.{job}.merge.log"))
    check(merge_job.returncode == 0 and log.rstrip().endswith("brisalma-merge: Done."),
          f"requeue: the merge job gave {merge_job.returncode}: {err} {log!r}")
    task_log = read(os.path.join(submit, f"brisalma-jobs.{job}.1.log"))
    earlier = os.path.join(submit, f"brisalma-jobs.{job}.1.attempt-1.log")
    check(f"replacing the earlier attempt's {submit}/brisalma-jobs.{job}/1" in task_log,
          f"requeue: task 1's log {task_log!r}")
    check(os.path.exists(earlier), f"requeue: the earlier attempt's log {earlier} was not kept")
    check(sorted(os.listdir(os.path.join(submit, f"brisalma-jobs.{job}"))) == [str(k) for k in range(1, tasks + 1)],
          f"requeue: the job's folders are {sorted(os.listdir(os.path.join(submit, f'brisalma-jobs.{job}')))}")
    phase("a finished task requeued")


def main():
    engines.require_root("The one-node Slurm cluster")
    engines.require_programs("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "squeue", "scancel", "split")
    scratch = tempfile.mkdtemp(prefix="brisalma-slurm-")
    os.chmod(scratch, 0o755)  # munged wants its socket's folders searchable by everyone
    daemons = engines.Daemons()
    try:
        bindir = engines.program_folder(scratch, MONAD, MERGE)
        # The jobs get sbatch's environment, this PATH among it.
        os.environ["PATH"] = bindir + os.pathsep + os.environ["PATH"]
        start_cluster(scratch, daemons)
        phase("cluster up")
        cases(scratch)
    finally:
        if "SLURM_CONF" in os.environ and not daemons.exited():
            jobs = subprocess.run(["squeue", "-h", "-o", "%A"], capture_output=True, text=True, check=False).stdout.split()
            if jobs:
                subprocess.run(["scancel", *jobs], check=False)
        daemons.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    CHECKS.finish("Slurm cluster")


if __name__ == "__main__":
    main()
