#!/usr/bin/env python3
"""Turns one benchmark results folder into results.md, summary.md and the gnuplot charts.

Usage: report.py RUN_DIR [BASELINE_DIR]

RUN_DIR holds what bench/run wrote: environment.tsv, cases.tsv, tools.tsv, failures.tsv (only
when something was wrong) and one hyperfine JSON export per case. Nothing here measures
anything; it joins counts, checks and timings, and judges them against the targets below.
With BASELINE_DIR (an earlier results folder), a section compares the two runs' medians.
"""
import json
import math
import os
import sys

PROGRAMS = ("Brisalma", "Brisalma-monad", "brisalma-grep")
LIMIT = "dd"
# The machine's own limit: every CPU the run may use copying the page cache at once
# (bench/tools/pread_limit); "pread-1" is the same with one thread and a 7 MB buffer.
PREAD = "pread"
FUZZY_PEER = "fuzzy-peer"
SUMMARY_TOOLS = ("Brisalma", "Brisalma-monad", "brisalma-grep", "rg", "grep", "ugrep", FUZZY_PEER,
                 "dd", PREAD, "pread-1")
CHART_TOOLS = ("Brisalma", "Brisalma-monad", "brisalma-grep", "rg", "grep", "ugrep", FUZZY_PEER)
SIZE_SERIES = ("exact-ramjet-text64m", "exact-ramjet-text256m", "exact-ramjet-text", "exact-ramjet-big")
MEMORY_LIMIT_KIB = 16 * 1024
EMPTY_LIMIT_S = 0.002
LINEAR_TOLERANCE = 0.10

CORPUS_NOTES = {
    "empty.txt": "an empty file",
    "words.txt": "wamerican-insane and wbritish-insane merged, `LC_ALL=C sort -u`",
    "words-14m.txt": "words.txt twice (the 14 MB word list)",
    "words-55m.txt": "words.txt eight times (the 55 MB word list)",
    "text.txt": "Linux manual pages (roff source, manpages and manpages-dev), the WordNet database, "
    "then the Linux kernel source tree (linux-source) in archive order; CR and NUL bytes removed, "
    "lines of 20,000 bytes or more dropped, cut at the last whole line within the size; LF ends",
    "text-crlf.txt": "the first lines of text.txt, each ended by CR LF",
    "text-64m.txt": "every 16th line of text.txt (the same mix at 1/16 of the size)",
    "text-256m.txt": "every 4th line of text.txt",
    "big.txt": "text.txt four times, then its first lines: over 4 GiB",
    "hostile.txt": "long lines of random ASCII letters; every 4th ends in `1`, every 7th has a `1` inside",
    "tree": "text-64m.txt cut at line ends into files of at most 8 KiB, 100 per folder",
}


def read_tsv(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def fmt_time(s):
    if s is None:
        return "—"
    if s < 0.01:
        return f"{s * 1000:.2f} ms"
    return f"{s:.4f}" if s < 0.1 else f"{s:.3f}"


def fmt_ratio(r):
    if r is None:
        return "—"
    return f"{r:.2f}" if r < 10 else f"{r:.1f}"


def md_code(s):
    """Inline code that survives a Markdown table cell."""
    s = s.replace("|", "\\|").replace("\r", "\\r")
    return f"`{s}`"


def ratio(a, b):
    return a / b if a is not None and b else None


class Case:
    def __init__(self, row, run):
        (self.id, self.kind, self.regime, self.corpus, size, self.limit, self.pattern, want,
         runs, self.load_start, self.load_end) = row[:11]
        # "none": timed without a shell (hyperfine -N); "bash": each run through bash.
        self.timing = row[11] if len(row) > 11 else "bash"
        self.size = int(size)
        self.want = int(want)
        self.runs = int(runs)
        with open(os.path.join(run, f"{self.id}.json")) as f:
            self.results = json.load(f)["results"]
        self.medians = {r["command"]: r["median"] for r in self.results}
        self.tools = []  # (name, role, count, status, rss KiB or None, command)

    def ok(self, name):
        for t in self.tools:
            if t[0] == name:
                return t[3] == "ok"
        return False

    def median(self, name, agreeing=True):
        if name not in self.medians:
            return None
        if agreeing and not self.ok(name):
            return None
        return self.medians[name]

    @property
    def args(self):
        if self.kind == "many":
            return f"-f patterns-{self.pattern}.txt"
        return f"{self.limit} {self.pattern}" if self.regime == "fuzzy" else self.pattern


def load_cases(run):
    cases = [Case(r, run) for r in read_tsv(os.path.join(run, "cases.tsv"))]
    by_id = {c.id: c for c in cases}
    for row in read_tsv(os.path.join(run, "tools.tsv")):
        case_id, name, role, count, status, rss = row[:6]
        cmd = "\t".join(row[6:])
        by_id[case_id].tools.append((name, role, count, status, int(rss) if rss.isdigit() else None, cmd))
    return cases, by_id


def judge_targets(cases, by_id):
    """Returns rows (target, figures, verdict); verdict is 'met', 'NOT met' or 'not measured'."""
    rows = []
    file_cases = [c for c in cases if c.kind == "file"]

    def ratio_target(label, selected, limit, num="Brisalma", den="rg", strict=False):
        figures, verdicts = [], []
        for c in selected:
            r = ratio(c.median(num), c.median(den))
            if r is None:
                figures.append(f"{c.id}: —")
                verdicts.append(None)
                continue
            good = r < limit if strict else r <= limit
            figures.append(f"{c.id} {r:.2f}")
            verdicts.append(good)
        if not selected or all(v is None for v in verdicts):
            verdict = "not measured"
        elif all(v for v in verdicts if v is not None):
            verdict = "met" if None not in verdicts else "met where measured"
        else:
            verdict = f"NOT met ({sum(1 for v in verdicts if v is False)} of {len(verdicts)} behind)"
        rows.append((label, "; ".join(figures), verdict))

    ratio_target("1 GiB text: every exact case at most 0.7 × rg (Brisalma / rg)",
                 [c for c in file_cases if c.corpus == "text.txt" and c.regime == "exact"], 0.7)
    ratio_target("1 GiB text: every wildcards case at most 0.5 × rg (Brisalma / rg)",
                 [c for c in file_cases if c.corpus == "text.txt" and c.regime == "wildcards"], 0.5)
    ratio_target("14 MB and 55 MB word lists and CR LF text: never behind rg (Brisalma / rg ≤ 1)",
                 [c for c in file_cases if c.corpus in ("words-14m.txt", "words-55m.txt", "text-crlf.txt")
                  and c.regime != "fuzzy"], 1.0)
    ratio_target("fuzzy on the 55 MB word list: at most 1.5 × the read limit (Brisalma / dd)",
                 [c for c in file_cases if c.corpus == "words-55m.txt" and c.regime == "fuzzy"], 1.5,
                 den=LIMIT)
    many = [c for c in cases if c.kind == "many" and c.corpus == "text.txt"]
    ratio_target("1 GiB text, many patterns (-f): brisalma-grep never behind grep -F -f with 10 words "
                 "(brisalma-grep / grep ≤ 1)", [c for c in many if c.pattern == "10"], 1.0,
                 num="brisalma-grep", den="grep")
    ratio_target("1 GiB text, many patterns (-f): brisalma-grep at most 1.5 × grep -F -f with 10,000 "
                 "words (brisalma-grep / grep)", [c for c in many if c.pattern == "10000"], 1.5,
                 num="brisalma-grep", den="grep")
    ratio_target("Brisalma-monad ahead of GNU grep in every exact and wildcards case (monad / grep < 1)",
                 [c for c in file_cases if c.regime != "fuzzy"], 1.0, num="Brisalma-monad",
                 den="grep", strict=True)

    # Cost linear in file size: from one size to the next, time grows no faster than size
    # (the log-log slope of each segment at most 1 + tolerance); fixed costs make the small
    # sizes' slopes lower, which is fine.
    series = [by_id[i] for i in SIZE_SERIES if i in by_id]
    points = [(c.size, c.median("Brisalma")) for c in series if c.median("Brisalma")]
    if len(points) >= 2:
        slopes = [math.log(t2 / t1) / math.log(s2 / s1) for (s1, t1), (s2, t2) in zip(points, points[1:])]
        per_gib = "; ".join(f"{s / 2**30:.3g} GiB {t:.3f} s ({t / (s / 2**30):.3f} s/GiB)" for s, t in points)
        fig = (f"{per_gib}; growth of time over growth of size, per step: "
               + ", ".join(f"{k:.2f}" for k in slopes))
        rows.append(("cost linear in file size, 64 MB to 4.5 GiB (Brisalma, exact `ramjet`: from each "
                     f"size to the next, time grows at most {1 + LINEAR_TOLERANCE:.2f} times as fast "
                     "as size, in log-log terms)", fig,
                     "met" if max(slopes) <= 1 + LINEAR_TOLERANCE else "NOT met"))
    else:
        rows.append(("cost linear in file size, 64 MB to 4.5 GiB", "size series not run", "not measured"))

    worst = None
    for c in cases:
        for name, role, count, status, rss, cmd in c.tools:
            if name.split(" ")[0] in ("Brisalma", "Brisalma-monad") and rss is not None:
                if worst is None or rss > worst[0]:
                    worst = (rss, name, c.id)
    if worst:
        rows.append((f"peak memory at most 16 MiB (Brisalma and Brisalma-monad, every case; GNU time %M)",
                     f"largest: {worst[0] / 1024:.1f} MiB ({worst[1]}, {worst[2]})",
                     "met" if worst[0] <= MEMORY_LIMIT_KIB else "NOT met"))
    empties = [c for c in cases if c.kind == "empty"]
    if empties:
        figs, good = [], True
        for c in empties:
            for name in ("Brisalma", "Brisalma-monad"):
                t = c.median(name)
                if t is None:
                    continue
                figs.append(f"{c.id} {name} {t * 1000:.2f} ms")
                good = good and t <= EMPTY_LIMIT_S
        rows.append(("a run on an empty file at most 2 ms (median, no shell)", "; ".join(figs),
                     "met" if good else "NOT met"))
    else:
        rows.append(("a run on an empty file at most 2 ms", "empty cases not run", "not measured"))
    return rows


def main():
    run = sys.argv[1]
    env = read_tsv(os.path.join(run, "environment.tsv"))
    env_d = {k: (v[0] if len(v) == 1 else v) for k, *v in env}
    cases, by_id = load_cases(run)
    failures = read_tsv(os.path.join(run, "failures.tsv"))
    quick = env_d.get("quick") == "1"
    targets = judge_targets(cases, by_id)
    # tool, median ms, largest ms, trials, status, command
    latency = read_tsv(os.path.join(run, "latency.tsv"))
    ours = [r for r in latency if r[0] == "brisalma-grep"]
    if ours:
        tool, med, top, trials, status, cmd = ours[0]
        met = status == "ok" and float(top) <= 50
        targets.append(("a line from a slow pipe shows on the terminal within 50 ms of its arrival "
                        "(brisalma-grep, every trial)",
                        f"median {med} ms, largest {top} ms over {trials} trials" if status == "ok"
                        else status, "met" if met else "NOT met"))

    out = []
    w = out.append
    w(f"# Brisalma benchmark{' (quick check: small corpora, not for citing)' if quick else ''}")
    w("")
    w(f"`bench/run{' --quick' if quick else ''}` from {env_d.get('started', '?')} to {env_d['date']} on "
      f"host `{env_d['host']}`: {env_d['nproc']} processors ({env_d['cpu']}; {env_d.get('flags', '').strip()}), "
      f"{env_d['memory']}, Linux {env_d['kernel']}, OMP_NUM_THREADS {env_d['OMP_NUM_THREADS']}"
      + (f", the whole run under `taskset -c {env_d['cpus']}`. " if env_d.get("cpus", "all") != "all" else ". ") +
      f"Load average (1/5/15 min) at start / end of the run: {env_d['load']}; each case's own "
      f"1-minute load at its start is in the table. Programs built from `{env_d['Brisalma']}` "
      f"({env_d.get('commit', '?')}), {env_d.get('compiler', '')}. Timed runs per command: "
      f"{env_d['runs']} (the huge inputs fewer, see the *runs* column), after one checked run "
      "that also warms the page cache; the tables show medians (hyperfine). "
      f"brisalma-grep: {env_d.get('brisalma-grep', '?')}; pipe path: {env_d.get('pipe path', '?')}.")
    w("")
    if env_d.get("note"):
        w(f"Note: {env_d['note']}")
        w("")
    if failures:
        w("## WRONG RESULTS")
        w("")
        w("These outputs of the project's programs disagree with the references; the run exited 1.")
        w("")
        for case_id, msg in failures:
            w(f"- **{case_id}**: {msg}")
        w("")
    else:
        w("Every output of Brisalma, Brisalma-monad" + (", brisalma-grep" if env_d.get("brisalma-grep") == "yes" else "")
          + " agrees with the references (GNU grep, or `fuzzy_ref.py` for the fuzzy regime).")
        w("")

    residency = read_tsv(os.path.join(run, "residency.tsv"))
    partly = [f"{case_id} ({before}% before, {after}% after)" for case_id, before, after in residency
              if "-" not in (before, after) and min(int(before), int(after)) < 100]
    if residency:
        w("Page cache: " + ("every case's input was wholly in the page cache before and after its "
                            "timed runs." if not partly else
                            "these inputs were partly out of the page cache around their timed runs, "
                            "so some runs read from disk: " + "; ".join(partly) + "."))
        w("")

    w("## Targets")
    w("")
    w("| target | figures | verdict |")
    w("|---|---|---|")
    for label, fig, verdict in targets:
        v = f"**{verdict}**" if verdict.startswith("NOT") else verdict
        w(f"| {label} | {fig} | {v} |")
    w("")

    summary = summary_table(cases)
    w("## Medians per case")
    w("")
    w("Seconds unless marked ms. Three read limits of the same file: *dd* (`dd bs=7M`, one "
      "thread), *pread* (`bench/tools/pread_limit`: as many threads as the run has CPUs, each "
      "copying 256 KB pieces of the page-cached file into its own buffer) and *pread-1* (one "
      "thread, one 7 MB buffer). *B/rg* is Brisalma's median over rg's; *B/dd* and *B/pread* "
      "Brisalma's over those limits, *bg/pread* brisalma-grep's over pread; *B/peer* Brisalma's "
      "over the fuzzy peer's (`bench/tools/fuzzy_peer`: bit-parallel Levenshtein on every "
      "thread). A dash: the tool was not run, or its output disagreed with the reference (see "
      "the detailed table).")
    w("")
    out.extend(summary)
    w("")

    if len(sys.argv) > 2:
        out.extend(baseline_section(sys.argv[2], cases))

    pipe = by_id.get("pipe-metal-text")
    if pipe:
        w(f"## Pipe against file (the same {pipe.size / 2**30:.3g} GiB, exact `{pipe.pattern}`)")
        w("")
        w("| command | count | median s | × file | × read limit |")
        w("|---|---:|---:|---:|---:|")
        for name, role, count, status, rss, cmd in pipe.tools:
            t = pipe.median(name, agreeing=False)
            base = name.replace(" (pipe)", "")
            w(f"| {name} | {count if status == 'ok' else status} | {fmt_time(t)} | "
              f"{fmt_ratio(ratio(t, pipe.median(base, agreeing=False)))} | "
              f"{fmt_ratio(ratio(t, pipe.median(LIMIT, agreeing=False)))} |")
        if env_d.get("pipe path") != "yes":
            w("")
            w(f"The pipe rows are missing: {env_d.get('pipe path')}.")
        w("")

    packed = [c for c in cases if c.kind == "compressed"]
    if packed:
        w(f"## Compressed inputs (the {packed[0].size / 2**30:.3g} GiB text, exact `{packed[0].pattern}`)")
        w("")
        w("Each format's file searched by the three programs (`brisalma-grep --decompress`), "
          "`rg -z` and `ugrep -z`, against the format's decoders writing to /dev/null, one "
          "thread and many. *× best decoder*: the median over the fastest decoder's.")
        w("")
        w("| case | command | count | median s | × best decoder | peak MB |")
        w("|---|---|---:|---:|---:|---:|")
        for c in packed:
            decoders = [c.median(t[0], agreeing=False) for t in c.tools if t[1] == "limit" and t[0] != LIMIT]
            best = min((d for d in decoders if d is not None), default=None)
            for name, role, count, status, rss, cmd in c.tools:
                if name == LIMIT:
                    continue
                t = c.median(name, agreeing=False)
                mb = f"{rss / 1024:.0f}" if rss else "—"
                w(f"| {c.id} | {name} | {count if status == 'ok' else status} | {fmt_time(t)} | "
                  f"{fmt_ratio(ratio(t, best))} | {mb} |")
        w("")

    shards = by_id.get("shards-metal-text")
    if shards:
        w(f"## Scale-out on one machine (the same {shards.size / 2**30:.3g} GiB, exact `{shards.pattern}`)")
        w("")
        w("One run over the file against the README's recipe over its shards (cut before, "
          "`split -n l/N`): GNU parallel runs one Brisalma-monad per shard, as many at once as "
          "there are cores, each in a fresh folder, then brisalma-merge joins the dumps.")
        w("")
        w("| command | count | median s | × Brisalma | × read limit |")
        w("|---|---:|---:|---:|---:|")
        for name, role, count, status, rss, cmd in shards.tools:
            t = shards.median(name, agreeing=False)
            w(f"| {name} | {count if status == 'ok' else status} | {fmt_time(t)} | "
              f"{fmt_ratio(ratio(t, shards.median('Brisalma', agreeing=False)))} | "
              f"{fmt_ratio(ratio(t, shards.median(LIMIT, agreeing=False)))} |")
        w("")

    if latency:
        w("## First line from a slow pipe on a terminal")
        w("")
        w("A writer sends three lines that do not match, pauses 0.2 s (the tool now waits for "
          "more), then a matching line; the time from that write until the line is on the "
          "terminal (a pty) the tool writes to (`helpers.py first-line`).")
        w("")
        w("| tool | median ms | largest ms | trials | status | command |")
        w("|---|---:|---:|---:|---|---|")
        for tool, med, top, trials, status, cmd in latency:
            w(f"| {tool} | {med} | {top} | {trials} | {status} | {md_code(cmd)} |")
        w("")

    size_cases = [by_id[i] for i in SIZE_SERIES if i in by_id]
    if size_cases:
        w("## Time against file size (exact `ramjet`)")
        w("")
        w("![time against file size](size.png)")
        w("")
        w("| file | bytes | " + " | ".join(t for t in ("Brisalma", "Brisalma-monad", "brisalma-grep", "rg", "grep", "dd")) + " |")
        w("|---|---:|" + "---:|" * 6)
        for c in size_cases:
            w(f"| {c.corpus} | {c.size:,} | " + " | ".join(
                fmt_time(c.median(t)) for t in ("Brisalma", "Brisalma-monad", "brisalma-grep", "rg", "grep", "dd")) + " |")
        w("")
        write_size_chart(run, size_cases, env_d)

    thread_cases = [c for c in cases if c.kind == "threads"]
    if thread_cases:
        w("## Time against thread count (Brisalma, OMP_NUM_THREADS = 1 to all)")
        w("")
        w("![time against threads](threads.png)")
        w("")
        w("| threads | " + " | ".join(f"{c.id} ({md_code(c.pattern)}, {c.want:,} lines)" for c in thread_cases) + " |")
        w("|---:|" + "---:|" * len(thread_cases))
        series = [thread_series(c) for c in thread_cases]
        counts = sorted({t for s in series for t in s})
        for t in counts:
            w(f"| {t} | " + " | ".join(fmt_time(s.get(t)) for s in series) + " |")
        w("")
        write_threads_chart(run, thread_cases, series, by_id, env_d)

    w("## Every tool per case")
    w("")
    w("*check*: the tool's output against the reference: `ok`, or what differs (a peer that differs "
      "is left out of the ratios). *× rg*, *× limit*: median over rg's and over the read limit's. "
      "*peak RSS*: GNU `time -f %M` of the checked run; rg maps the file, so its figure includes "
      "the mapped part of the corpus.")
    w("")
    w("| case | tool | lines | check | median s | MB/s | × rg | × dd | × pread | peak RSS MiB | load at start |")
    w("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    chart_rows = []
    for c in cases:
        if c.kind == "threads":
            continue
        rg = c.median("rg")
        lim = c.median(LIMIT, agreeing=False)
        pread = c.median(PREAD)
        chart = {}
        for name, role, count, status, rss, cmd in c.tools:
            t = c.median(name, agreeing=False)
            good = status == "ok"
            mbs = f"{c.size / 1e6 / t:,.0f}" if t and c.size else "—"
            check = "read limit" if role == "limit" and good else status
            if role == "info" and not good:
                check = f"other semantics ({status})"
            rss_s = f"{rss / 1024:.1f}" if rss is not None else "—"
            cnt = f"{int(count):,}" if count.isdigit() else count
            w(f"| {c.id} | {name} | {cnt} | {check.replace('|', '/')} | {fmt_time(t)} | {mbs} | "
              f"{fmt_ratio(ratio(t, rg)) if good or role == 'limit' else '—'} | "
              f"{fmt_ratio(ratio(t, lim))} | {fmt_ratio(ratio(t, pread))} | {rss_s} | "
              f"{c.load_start.split(' ')[0]} |")
            if good and role != "limit" and name in CHART_TOOLS and lim:
                chart[name] = t / lim
        if c.kind == "file":
            chart_rows.append((c.id, chart))
    w("")
    w("![median time over the read limit, per case and tool](chart.png)")
    w("")
    write_case_chart(run, chart_rows, env_d)

    w("## Corpora")
    w("")
    w("Built by the script into `$BENCH_CACHE` (default `~/.cache/brisalma-bench`) from Debian "
      "packages and generators; rebuilt when a package's version or the recipe changes.")
    w("")
    w("| corpus | bytes | lines | files | sha256 (first 16) | content |")
    w("|---|---:|---:|---:|---|---|")
    for k, *v in env:
        if k.startswith("corpus "):
            name = k.split(" ", 1)[1]
            size, lines, sha = v[:3]
            files = v[3] if len(v) > 3 and v[3] else "1"
            w(f"| {name} | {int(size):,} | {int(lines):,} | {files} | `{sha}` | {CORPUS_NOTES.get(name, '')} |")
    pkgs = ", ".join(f"{k.split(' ', 1)[1]} {v[0]}" for k, *v in env if k.startswith("package "))
    w("")
    w(f"Source packages: {pkgs}.")
    w("")
    w("| tool | version |")
    w("|---|---|")
    for key in ("grep", "rg", "ugrep", "hyperfine", "python3", "gnuplot"):
        w(f"| {key} | {env_d.get(key, '?')} |")
    w("")
    w("## Cases and how they are checked")
    w("")
    w("- References: exact, `LC_ALL=C grep -a -F`; wildcards, `LC_ALL=C grep -a -x -i -E` with the "
      "pattern translated (`*` `.*`, `@` `.?`, `#` `.`, `^` `[a-zA-Z]?`, `$` `[a-zA-Z]`, `|` "
      "`[^a-zA-Z]?`, `~` `[^a-zA-Z]`, ERE metacharacters escaped; on the CR LF corpus the "
      "expression is followed by the line's CR); fuzzy, `bench/fuzzy_ref.py` (plain banded "
      "Levenshtein per line); the tree, `LC_ALL=C grep -r -a -F`; many patterns, `LC_ALL=C grep "
      "-a -F -f` with `patterns-N.txt`, N words of 3 bytes or more drawn from `words.txt` at a "
      "fixed stride (`pattern_file` in `bench/run`). Each reference runs once per "
      "corpus build and its output is kept.")
    w("- Brisalma and Brisalma-monad: the report's count, the number of records in `Brisalma.txt`, "
      "and (reference of at most 1.5 million lines) every record `[pattern] line /file/` "
      "compared with the reference lines as a sorted multiset. brisalma-grep: its lines against "
      "the reference's, byte for byte in file order for one input, as a multiset for the tree; "
      "and its exit code. Peers: their line count.")
    w("- Every tool writes its matching lines to a file (grep and rg too: on /dev/null grep "
      "stops at the first hit). rg and grep search one file on one thread; rg maps the file.")
    w("- The fuzzy peer (`bench/tools/fuzzy_peer`, whole-line bit-parallel Levenshtein over a "
      "memory map, one share of the lines per thread) is checked line by line in file order; "
      "`pread` and `pread-1` write how many bytes they read, which must be the file's size.")
    w("- *timed*: `no shell`, the case was timed with `hyperfine -N` from a folder of its own, "
      "each command without its `cd` and its redirection (hyperfine writes standard output to "
      "a file, emptied before each run; `LC_ALL=C` for all); `bash`, each run through bash "
      "(hyperfine subtracts the cost of starting it), as the commands below are written. The "
      "empty-file cases run 40 times each without a shell (`hyperfine -N`); the thread series "
      "checks the dump of every thread count.")
    w("")
    w("| case | kind | regime | corpus | arguments | expected lines | runs | timed |")
    w("|---|---|---|---|---|---:|---:|---|")
    for c in cases:
        timed = "no shell" if c.timing == "none" else c.timing
        w(f"| {c.id} | {c.kind} | {c.regime} | {c.corpus} | {md_code(c.args)} | {c.want:,} | {c.runs} | {timed} |")
    w("")
    w("<details><summary>Commands (as timed; paths are the cache's)</summary>")
    w("")
    for c in cases:
        w(f"**{c.id}**")
        w("")
        w("```")
        for name, role, count, status, rss, cmd in c.tools:
            w(f"{name}: {cmd}")
        w("```")
        w("")
    w("</details>")
    w("")
    with open(os.path.join(run, "results.md"), "w") as f:
        f.write("\n".join(out))
    with open(os.path.join(run, "summary.md"), "w") as f:
        f.write("\n".join(summary_header(env_d) + summary + [""] + targets_md(targets)) + "\n")
    return 0


def baseline_section(base_dir, cases):
    base_env = {k: (v[0] if len(v) == 1 else v) for k, *v in read_tsv(os.path.join(base_dir, "environment.tsv"))}
    _, base = load_cases(base_dir)
    rows = [f"## Against the earlier run in `{os.path.basename(os.path.normpath(base_dir))}`", "",
            f"That run: {base_env['date']}, `{base_env['Brisalma']}`, load at start / end "
            f"{base_env['load']}. *before / now*: its median over this run's (above 1: faster now).", "",
            "| case | Brisalma before | now | before / now | Brisalma-monad before | now | before / now | rg before | now |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for c in cases:
        b = base.get(c.id)
        if not b or c.kind not in ("file", "empty", "pipe"):
            continue
        cells = []
        for tool in ("Brisalma", "Brisalma-monad"):
            t0, t1 = b.median(tool), c.median(tool)
            cells += [fmt_time(t0), fmt_time(t1), fmt_ratio(ratio(t0, t1))]
        cells += [fmt_time(b.median("rg")), fmt_time(c.median("rg"))]
        rows.append(f"| {c.id} | " + " | ".join(cells) + " |")
    rows.append("")
    # Without a shell a run saves the shell's start that hyperfine's correction leaves over.
    moved = [c.id for c in cases if c.id in base and c.timing != base[c.id].timing]
    if moved:
        rows += ["Timed otherwise than in that run (with a shell in one, without in the other), "
                 "so part of the difference is that: " + ", ".join(moved) + ".", ""]
    return rows


def summary_header(env_d):
    cpus = env_d.get("cpus", "all")
    return [f"{env_d['date']}, `{env_d['host']}` ({env_d['nproc']} cores"
            + (f" under `taskset -c {cpus}`" if cpus != "all" else "") + f", {env_d['cpu']}), "
            f"Brisalma `{env_d['Brisalma']}`, load average at start / end {env_d['load']}; medians "
            f"of {env_d['runs']} runs (huge inputs fewer), seconds unless marked ms.", ""]


def targets_md(targets):
    out = ["| target | figures | verdict |", "|---|---|---|"]
    for label, fig, verdict in targets:
        v = f"**{verdict}**" if verdict.startswith("NOT") else verdict
        out.append(f"| {label} | {fig} | {v} |")
    return out


def summary_table(cases):
    rows = ["| case | " + " | ".join(SUMMARY_TOOLS)
            + " | B/rg | B/dd | B/pread | bg/pread | B/peer | load |",
            "|---|" + "---:|" * (len(SUMMARY_TOOLS) + 6)]
    for c in cases:
        if c.kind not in ("file", "empty", "tree", "many"):
            continue
        cells = [fmt_time(c.median(t)) for t in SUMMARY_TOOLS]
        b = c.median("Brisalma") or c.median("brisalma-grep")
        pread = c.median(PREAD)
        rows.append(f"| {c.id} | " + " | ".join(cells)
                    + f" | {fmt_ratio(ratio(b, c.median('rg')))} | "
                    f"{fmt_ratio(ratio(b, c.median(LIMIT, agreeing=False)))} | "
                    f"{fmt_ratio(ratio(b, pread))} | {fmt_ratio(ratio(c.median('brisalma-grep'), pread))} | "
                    f"{fmt_ratio(ratio(b, c.median(FUZZY_PEER)))} | {c.load_start.split(' ')[0]} |")
    return rows


def thread_series(c):
    s = {}
    for r in c.results:
        t = int(r.get("parameters", {}).get("threads", 0))
        s[t] = r["median"]
    return s


def machine_line(env_d):
    return (f"{env_d['date']}, {env_d['nproc']} cores ({env_d['cpu']}), load {env_d['load']}, "
            f"Brisalma {env_d['Brisalma']}").replace('"', "'")


def write_case_chart(run, chart_rows, env_d):
    if not chart_rows:
        return
    tools = [t for t in CHART_TOOLS if any(t in chart for _, chart in chart_rows)]
    with open(os.path.join(run, "chart.dat"), "w") as f:
        f.write("case\t" + "\t".join(tools) + "\n")
        for case_id, chart in chart_rows:
            f.write(case_id + "\t" + "\t".join(f"{chart[t]:.4f}" if t in chart else "-" for t in tools) + "\n")
    values = [v for _, chart in chart_rows for v in chart.values()]
    ymin = 10 ** math.floor(math.log10(min(values + [1.0]) * 0.9))
    with open(os.path.join(run, "chart.gp"), "w") as f:
        f.write(f"""\
set terminal pngcairo size {max(1000, 80 * len(chart_rows))},720 font "DejaVu Sans,10"
set output 'chart.png'
set termoption noenhanced
set datafile separator '\\t'
set datafile missing '-'
set title "Median time over the read limit (dd bs=7M of the same file), per case; lower is better.\\nTools whose output disagrees with the reference are left out.\\n{machine_line(env_d)}"
set style data histogram
set style histogram clustered gap 1.5
set style fill solid 0.85 border -1
set boxwidth 0.95
set logscale y
set yrange [{ymin}:*]
set ylabel 'median time / read-limit time (log scale)'
set grid ytics mytics
set xtics rotate by -35 left nomirror
set key outside right top
set bmargin 10
plot for [i=2:{len(tools) + 1}] 'chart.dat' using i:xtic(1) title columnheader(i)
""")


def write_size_chart(run, size_cases, env_d):
    tools = [t for t in ("Brisalma", "Brisalma-monad", "brisalma-grep", "rg", "grep", "dd")
             if any(c.median(t) for c in size_cases)]
    with open(os.path.join(run, "size.dat"), "w") as f:
        f.write("bytes\t" + "\t".join(tools) + "\n")
        for c in size_cases:
            f.write(f"{c.size}\t" + "\t".join(
                f"{c.median(t):.5f}" if c.median(t) else "-" for t in tools) + "\n")
    with open(os.path.join(run, "size.gp"), "w") as f:
        f.write(f"""\
set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'size.png'
set termoption noenhanced
set datafile separator '\\t'
set datafile missing '-'
set title "Median time against file size, exact 'ramjet' (every 16th / 4th line of the 1 GiB text, the text, over 4 GiB)\\n{machine_line(env_d)}"
set logscale xy
set xlabel 'file size (bytes, log scale)'
set ylabel 'median seconds (log scale)'
set grid
set key left top
plot for [i=2:{len(tools) + 1}] 'size.dat' using 1:i with linespoints title columnheader(i)
""")


def write_threads_chart(run, thread_cases, series, by_id, env_d):
    counts = sorted({t for s in series for t in s})
    with open(os.path.join(run, "threads.dat"), "w") as f:
        f.write("threads\t" + "\t".join(c.id for c in thread_cases) + "\n")
        for t in counts:
            f.write(f"{t}\t" + "\t".join(f"{s[t]:.5f}" if t in s else "-" for s in series) + "\n")
    # rg and the read limit of the same search, from its file case, as flat lines.
    refs = []
    for c in thread_cases:
        base = by_id.get(c.id.replace("threads-", "exact-" if c.regime == "exact" else "wild-", 1))
        if base:
            for tool in ("Brisalma-monad", "rg", LIMIT):
                t = base.median(tool, agreeing=tool != LIMIT)
                if t:
                    refs.append(f"{t:.5f} title '{tool}, {base.id}' dashtype 2")
    plots = [f"'threads.dat' using 1:{i + 2} with linespoints title columnheader({i + 2})"
             for i in range(len(thread_cases))] + refs
    with open(os.path.join(run, "threads.gp"), "w") as f:
        f.write(f"""\
set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on {thread_cases[0].corpus} ({thread_cases[0].size / 2**30:.3g} GiB)\\n{machine_line(env_d)}"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot {", ".join(plots)}
""")


if __name__ == "__main__":
    sys.exit(main())
