#!/usr/bin/env python3
"""The README's blocks for GNU parallel across machines, run as written.

An sshd of this test's own listens on 127.0.0.1 on a free port, with a host
key, a user key and a home for the remote side in a scratch folder; the
README's machines node1 and node2 are two names for it in an ssh_config that
parallel uses (PARALLEL_SSH).  Over shards of a generated multi-block file,
the block for a shared file system (-S, --wd, --env PATH) and the block that
copies inputs and dumps (--transferfile, --return, --cleanup, --env PATH, as the remote
side's own PATH lacks the programs) must each give
the merged records of a single run, in order, and its counts; the copying
one must leave nothing behind on the remote side.  sshd is stopped by its
process id.

    parallel_ssh_test.py BRISALMA_MONAD BRISALMA_MERGE SOURCE_DIR
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import engines  # noqa: E402  pylint: disable=wrong-import-position

MONAD, MERGE, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
CHECKS = engines.Checks()
check = CHECKS.check


def readme_blocks():
    return engines.code_blocks(
        engines.readme_section(SOURCE, "#### GNU parallel across machines", "#### "), "sh")


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "brisalma-test", "-f", path], check=True)


def start_sshd(scratch, bindir, daemons):
    """sshd on 127.0.0.1; returns the ssh command line that reaches it as
    node1 and node2."""
    ssh = os.path.join(scratch, "ssh")
    remote_home = os.path.join(scratch, "remote-home")
    os.makedirs(ssh, mode=0o700)
    os.makedirs(remote_home)
    keygen(os.path.join(ssh, "host_key"))
    keygen(os.path.join(ssh, "user_key"))
    shutil.copy(os.path.join(ssh, "user_key.pub"), os.path.join(ssh, "authorized_keys"))
    port = engines.free_port()
    config = os.path.join(ssh, "sshd_config")
    with open(config, "w", encoding="ascii") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {ssh}/host_key
AuthorizedKeysFile {ssh}/authorized_keys
PidFile {ssh}/sshd.pid
# The keys lie under /tmp, which everyone may write to.
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
# parallel opens a session per job and per file it copies, many at once.
MaxStartups 200
MaxSessions 200
# The remote side keeps sshd's default PATH, without the programs: the
# blocks give the jobs this side's with --env PATH.  A home of its own,
# where parallel --wd ... copies to.
SetEnv HOME={remote_home}
""")
    daemons.start("sshd", ["/usr/sbin/sshd", "-D", "-f", config, "-E", os.path.join(ssh, "sshd.log")],
                  os.path.join(ssh, "sshd.out"))

    def listening():
        if daemons.exited():
            with open(os.path.join(ssh, "sshd.log"), encoding="utf-8", errors="replace") as f:
                raise RuntimeError(f"sshd exited: {f.read()[-500:]}")
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    engines.wait_until("sshd", listening, timeout=20)
    with open(os.path.join(ssh, "host_key.pub"), encoding="ascii") as f:
        host_key = f.read().split()[:2]
    with open(os.path.join(ssh, "known_hosts"), "w", encoding="ascii") as f:
        f.write(f"[127.0.0.1]:{port} {' '.join(host_key)}\n")
    ssh_config = os.path.join(ssh, "ssh_config")
    with open(ssh_config, "w", encoding="ascii") as f:
        f.write(f"""Host node1 node2
  HostName 127.0.0.1
  Port {port}
  User root
  IdentityFile {ssh}/user_key
  IdentitiesOnly yes
  UserKnownHostsFile {ssh}/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
""")
    return f"ssh -F {ssh_config}", remote_home


def main():
    engines.require_root("GNU parallel across machines, through an sshd of its own,")
    engines.require_programs("parallel", "ssh", "ssh-keygen", "rsync", "split")
    if not os.path.exists("/usr/sbin/sshd"):
        print("FAIL: no /usr/sbin/sshd: run tools/prerequisites cluster")
        sys.exit(1)
    scratch = tempfile.mkdtemp(prefix="brisalma-ssh-")
    # sshd's privilege separation needs the package's empty folder, which
    # its service would have made; it stays, as another sshd may use it.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    daemons = engines.Daemons()
    try:
        bindir = engines.program_folder(scratch, MONAD, MERGE)
        ssh, remote_home = start_sshd(scratch, bindir, daemons)
        # This side's parallel keeps what it learns of each machine in its
        # home: the scratch folder's.
        local_home = os.path.join(scratch, "local-home")
        os.makedirs(local_home)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], PARALLEL_SSH=ssh, HOME=local_home)

        big = os.path.join(scratch, "big.txt")
        engines.make_text(big, 15_000_000)
        size = os.path.getsize(big)
        want, want_counts = engines.single_run(MONAD, ["metal"], big, os.path.join(scratch, "single"))
        check(len(want) > 100, f"single run: only {len(want)} records; too few to tell")

        # The remote default PATH must not find the programs, or the blocks'
        # --env PATH would go untested.
        found = subprocess.run([*ssh.split(), "node1", "command -v Brisalma-monad"], env=env,
                               capture_output=True, text=True, timeout=60, check=False)
        check(found.returncode != 0 and not found.stdout.strip(),
              f"the remote side finds Brisalma-monad on its default PATH: {found.stdout!r}")
        blocks = readme_blocks()
        check(len(blocks) == 2 and all(" -S " in b and " --env PATH " in b for b in blocks),
              f"the README's GNU parallel section has {len(blocks)} blocks, not the 2 with -S and --env PATH")
        for i, block in enumerate(blocks, 1):
            what = f"README, GNU parallel across machines, block {i}"
            work = os.path.join(scratch, f"work-{i}")
            os.makedirs(os.path.join(work, "corpus"))
            subprocess.run(["split", "-n", "l/7", "-d", "--additional-suffix=.txt", big,
                            os.path.join(work, "corpus", "part-")], check=True)
            run = subprocess.run(["bash", "-e", "-c", block], cwd=work, env=env, capture_output=True, text=True,
                                 timeout=300, check=False)
            if not check(run.returncode == 0, f"{what} failed ({run.returncode}): {run.stderr[-800:]}"):
                continue
            with open(os.path.join(work, "Brisalma.txt"), "rb") as f:
                got = engines.records(f.read())
            check(got == want, f"{what}: merged records differ from a single run's ({len(got)} against {len(want)})")
            check(engines.counts_line(run.stdout) == want_counts,
                  f"{what}: summed counts {engines.counts_line(run.stdout)!r}, single run {want_counts!r}")
            check(run.stdout.rstrip().endswith("brisalma-merge: Done."), f"{what}: no Done: {run.stdout!r}")
            if "Input bytes" in run.stdout:
                check(f"Input bytes: {size:,}" in run.stdout, f"{what}: input bytes, not {size:,}: {run.stdout!r}")
            if "--transferfile" in block:
                left = [os.path.join(d, n) for d, _, names in os.walk(remote_home) for n in names]
                check(not left, f"{what}: left on the remote side: {left[:5]}")
        check(not daemons.exited(), "sshd exited during the test")
    finally:
        daemons.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    CHECKS.finish("GNU parallel across machines")


if __name__ == "__main__":
    main()
