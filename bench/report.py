#!/usr/bin/env python3
"""Turns one benchmark run directory into results.md, chart.dat and chart.gp.

Usage: report.py RUN_DIR

RUN_DIR holds what bench/run wrote: cases.tsv, tools.tsv, environment.tsv and one hyperfine
JSON export per case. Nothing here measures anything; it only joins counts and timings.
"""
import json
import math
import os
import sys

PROGRAMS = ("Brisalma", "Brisalma-spin", "Brisalma-monad")
READ_LIMIT = "cat"
CHART_TOOLS = ("Brisalma", "Brisalma-spin", "Brisalma-monad", "grep", "rg", "ugrep", "tre-agrep", "fuzzy_ref.py")

CORPUS_NOTES = {
    "words.txt": "wamerican-insane and wbritish-insane merged, `LC_ALL=C sort -u`; smaller than "
    "one 7,340,032-byte block, so Brisalma scans it serially on one thread",
    "words-x4.txt": "four copies of words.txt back to back",
    "text.txt": "Linux manual pages (roff source, manpages and manpages-dev), the WordNet "
    "database, then the Linux kernel source tree (linux-source) in archive order; CR and NUL "
    "bytes removed, lines of 20,000 bytes or more dropped, cut at the last whole line within "
    "the size limit; LF line ends",
    "text-crlf.txt": "the first lines of text.txt (a smaller slice, to save disk and time), "
    "each ended by CR LF",
}


def read_tsv(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def fmt_time(s):
    return f"{s:.4f}" if s < 0.1 else f"{s:.3f}"


def fmt_ratio(r):
    return f"{r:.2f}" if r < 10 else f"{r:.1f}"


def md_code(s):
    """Inline code that survives a Markdown table cell."""
    s = s.replace("|", "\\|").replace("\r", "\\r")
    return f"`{s}`"


def main():
    run = sys.argv[1]
    env = read_tsv(os.path.join(run, "environment.tsv"))
    cases = read_tsv(os.path.join(run, "cases.tsv"))
    tools = {}
    for row in read_tsv(os.path.join(run, "tools.tsv")):
        case_id, name, count, rss, cmd = row[0], row[1], row[2], row[3], "\t".join(row[4:])
        tools.setdefault(case_id, []).append((name, count, rss, cmd))

    env_d = {k: v[0] if len(v) == 1 else v for k, *v in env}
    out = []
    w = out.append
    quick = env_d.get("quick") == "1"
    w(f"# Brisalma benchmark{' (quick smoke run: not for citing)' if quick else ''}")
    w("")
    w(f"Run of `bench/run{' --quick' if quick else ''}` on {env_d['date']}, host "
      f"`{env_d['host']}`: {env_d['nproc']} processors ({env_d['cpu']}), {env_d['memory']}, "
      f"Linux {env_d['kernel']}, OMP_NUM_THREADS {env_d['OMP_NUM_THREADS']}, "
      f"OMP_WAIT_POLICY {env_d['OMP_WAIT_POLICY']}; load average (1/5/15 min) at start / end: "
      f"{env_d['load']}. "
      f"Each command: 1 warm-up run, then {env_d['runs']} timed runs (hyperfine); the table "
      "shows the median.")
    w("")
    w("| tool | version |")
    w("|---|---|")
    for key in ("Brisalma", "grep", "rg", "ugrep", "tre-agrep", "hyperfine", "python3", "gnuplot"):
        label = "Brisalma (git describe)" if key == "Brisalma" else key
        w(f"| {label} | {env_d.get(key, '?')} |")
    w("")
    w("Corpora (built by the script into `$BENCH_CACHE`, default `~/.cache/brisalma-bench`):")
    w("")
    w("| file | bytes | lines | sha256 (first 16) | content |")
    w("|---|---:|---:|---|---|")
    for k, *v in env:
        if k.startswith("corpus "):
            name = k.split(" ", 1)[1]
            size, lines, sha = v
            w(f"| {name} | {int(size):,} | {int(lines):,} | `{sha}` | {CORPUS_NOTES.get(name, '')} |")
    pkgs = ", ".join(f"{k.split(' ', 1)[1]} {v[0]}" for k, *v in env if k.startswith("package "))
    w("")
    w(f"Source packages: {pkgs}.")
    w("")
    w("How to read the table:")
    w("")
    w("- *count*: matching lines. Brisalma's comes from its report (checked against the lines "
      "of `Brisalma.txt`), a peer's from the lines it printed. Every peer run on a case is "
      "checked against Brisalma; `differs (peer vs Brisalma)` marks a peer that found another "
      "number, and such a peer is left out of the fastest-peer ratio and the chart. "
      "Brisalma-monad must dump the same records as Brisalma (the script stops otherwise).")
    w("- *MB/s*: corpus bytes (10^6) per second of median wall time. Every tool writes its "
      "matching lines to a file, as Brisalma writes `Brisalma.txt`; `cat FILE > /dev/null` is "
      "the read limit, timed in the same hyperfine run.")
    w("- *× peer*: median time over that of the fastest peer whose count agrees (below 1: "
      "faster than every agreeing peer). *× cat*: median time over the read limit's.")
    w("- *peak RSS*: GNU `time -f %M` of the count-checking run; rg maps the file, so its "
      "figure includes the mapped corpus.")
    w("- The peers search one file with one thread; Brisalma scans each 7 MB block as 16 "
      "portions in parallel, Brisalma-monad scans the same portions on one thread. "
      "Brisalma lets its idle OpenMP threads sleep while the main thread reads the next block "
      "(unless `OMP_WAIT_POLICY` or `GOMP_SPINCOUNT` is set); *Brisalma-spin* is the same "
      "binary with the runtime's own spinning wait (`GOMP_SPINCOUNT=300000`). The main thread "
      "reads each block while the team waits, so read and scan never overlap.")
    w("- Wildcards on the peers: the pattern becomes a POSIX ERE for `grep -E -i -x` "
      "(`LC_ALL=C`) and `rg -i -x --no-unicode`: `*` `.*`, `@` `.?`, `#` `.`, `^` `[a-zA-Z]?`, "
      "`$` `[a-zA-Z]`, `|` `[^a-zA-Z]?`, `~` `[^a-zA-Z]`; both byte modes make bytes "
      "0x80-0xFF non-letters that `.` matches. On text-crlf.txt, whose every line ends in "
      "one CR, grep gets the expression followed by a CR and rg gets `--crlf`. Exact needles "
      "hold no CR, so exact peers run unchanged on text-crlf.txt.")
    w("- Fuzzy on the peers: `tre-agrep -E K '^P$'` (`LC_ALL=C`, bytes), `ugrep -U -x -ZK P` "
      "and `fuzzy_ref.py` (a plain Python Levenshtein search: length prefilter, banded "
      "table, early exit per line).")
    w("")
    w("| case | tool | count | median s | MB/s | × peer | × cat | peak RSS MB |")
    w("|---|---|---|---:|---:|---:|---:|---:|")

    chart_rows = []
    all_differ = []
    details = []
    for case in cases:
        case_id, regime, corpus, size, limit, pattern, bcount = case
        size = int(size)
        with open(os.path.join(run, f"{case_id}.json")) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
        rows = tools[case_id]
        cat_t = medians[READ_LIMIT]
        peers = [r for r in rows if r[0] not in PROGRAMS and r[0] != READ_LIMIT]
        agreeing = [r for r in peers if r[1] == bcount]
        fastest = min((medians[r[0]] for r in agreeing), default=None)
        if peers and not agreeing:
            all_differ.append((case_id, bcount, [(r[0], r[1]) for r in peers]))
        chart = {}
        for name, count, rss, cmd in rows:
            t = medians[name]
            if name in PROGRAMS:
                status = f"{int(count):,}"
            elif name == READ_LIMIT:
                status = "read limit"
            elif count == bcount:
                status = "ok"
            else:
                status = f"differs ({int(count):,} vs {int(bcount):,})"
            ok = name in PROGRAMS or name == READ_LIMIT or count == bcount
            peer_ratio = fmt_ratio(t / fastest) if (fastest and ok and name != READ_LIMIT) else "—"
            rss_mb = f"{int(rss) / 1024:.1f}" if rss.isdigit() else "?"
            w(f"| {case_id} | {name} | {status} | {fmt_time(t)} | {size / 1e6 / t:,.0f} | "
              f"{peer_ratio} | {fmt_ratio(t / cat_t)} | {rss_mb} |")
            if ok and name != READ_LIMIT:
                chart[name] = t / cat_t
        chart_rows.append((case_id, chart))
        args = f"{limit} {pattern}" if regime == "fuzzy" else pattern
        details.append((case_id, regime, corpus, args, bcount, rows))
    w("")
    w("Cases (pattern exactly as passed; fuzzy: limit, then pattern):")
    w("")
    w("| case | regime | corpus | arguments | Brisalma's count |")
    w("|---|---|---|---|---:|")
    for case_id, regime, corpus, args, bcount, _ in details:
        w(f"| {case_id} | {regime} | {corpus} | {md_code(args)} | {int(bcount):,} |")
    w("")
    if all_differ:
        w("Cases where no peer agrees with Brisalma's count:")
        w("")
        for case_id, bcount, peer_counts in all_differ:
            pc = ", ".join(f"{n} {int(c):,}" for n, c in peer_counts)
            w(f"- {case_id}: Brisalma {int(bcount):,}; {pc}.")
        w("")
    else:
        w("In every case at least one peer agrees with Brisalma's count.")
        w("")
    w("![median time over the read limit, per case and tool](chart.png)")
    w("")
    w("<details><summary>Commands (as timed; the corpus path is the cache's)</summary>")
    w("")
    for case_id, _, _, _, _, rows in details:
        w(f"**{case_id}**")
        w("")
        w("```")
        for name, _, _, cmd in rows:
            w(f"{name}: {cmd}")
        w("```")
        w("")
    w("</details>")
    w("")
    with open(os.path.join(run, "results.md"), "w") as f:
        f.write("\n".join(out))

    with open(os.path.join(run, "chart.dat"), "w") as f:
        f.write("case\t" + "\t".join(CHART_TOOLS) + "\n")
        for case_id, chart in chart_rows:
            vals = [f"{chart[t]:.4f}" if t in chart else "-" for t in CHART_TOOLS]
            f.write(case_id + "\t" + "\t".join(vals) + "\n")
    with open(os.path.join(run, "chart.gp"), "w") as f:
        values = [v for _, chart in chart_rows for v in chart.values()]
        ymin = 10 ** math.floor(math.log10(min(values + [1.0]) * 0.9))
        versions = ", ".join(
            f"{key} {env_d.get(key, '?')}" for key in ("Brisalma", "grep", "rg", "ugrep", "tre-agrep"))
        machine = (f"{env_d['date']}, {env_d['nproc']} cores ({env_d['cpu']}), load "
                   f"{env_d['load']}. {versions}").replace('"', "'")
        f.write(GNUPLOT.format(ntools=len(CHART_TOOLS) + 1, width=max(900, 110 * len(chart_rows)),
                               ymin=ymin, machine=machine))
    return 0


GNUPLOT = """\
set terminal pngcairo size {width},720 font "DejaVu Sans,10"
set output 'chart.png'
set termoption noenhanced
set datafile separator '\\t'
set datafile missing '-'
set title "Median time over the read limit (cat FILE > /dev/null), per case; lower is better.\\nPeers whose match count differs from Brisalma's are left out.\\n{machine}"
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
set bmargin 9
plot for [i=2:{ntools}] 'chart.dat' using i:xtic(1) title columnheader(i)
"""

if __name__ == "__main__":
    sys.exit(main())
