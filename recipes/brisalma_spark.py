"""A search on a Spark cluster: one Brisalma-monad per partition, through RDD.pipe().

    spark-submit brisalma_spark.py [AtMostLevenshteinDistance] string INPUT OUTPUT

INPUT is anything SparkContext.textFile() reads (a file, a folder, a glob;
hdfs://, s3a://, file://).  Every partition's lines go to one Brisalma-monad
through its standard input; its records come back in partition order, each
partition's in file order, and are saved as text under OUTPUT (part-00000,
...).  The counts of all partitions are summed and printed by the driver.
A partition whose run does not end in "Brisalma: Done." fails the job.

Every executor needs Brisalma-monad on its PATH (the Debian package installs
it in /usr/bin) and a POSIX sh.  Spark reads the input as UTF-8 text and ends
lines at CR as well as at LF, so a CR LF line reaches Brisalma as an LF line
and a lone CR cuts a line in two.
"""

import os
import shlex
import sys

# Run once per partition, in a folder of its own (Brisalma-monad writes
# Brisalma.txt in its current directory).  It prints the records, then the
# report's counts line behind a NUL byte: a record never holds one, since a
# record ends at the line's first NUL.
PARTITION_SCRIPT = r"""
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
status=0
Brisalma-monad "$@" /dev/stdin > console.txt || status=$?
if [ "$status" -ne 0 ] || [ "$(tail -n 1 console.txt)" != "Brisalma: Done." ]; then
  echo "Brisalma-monad $* ended with status $status:" >&2
  tr '\r' '\n' < console.txt | tail -n 3 >&2
  exit 1
fi
cat Brisalma.txt
printf '\000%s\n' "$(grep -E '^Brisalma: (Total/Checked/)?Dumped xgrams: ' console.txt)"
"""

REPORT_MARK = "\0"


def partition_command(brisalma_args):
    """The command line RDD.pipe() runs for each partition."""
    return shlex.join(["sh", "-c", PARTITION_SCRIPT, "brisalma-partition", *brisalma_args])


def sum_reports(lines):
    """Sums the partitions' counts lines ("Total/Checked/Dumped xgrams" and
    its figures, or "Dumped xgrams"); (None, None) when they differ in kind."""
    kinds = set()
    sums = None
    for line in lines:
        kind, _, figures = line[len(REPORT_MARK + "Brisalma: "):].rpartition(": ")
        values = [int(v.replace(",", "")) for v in figures.split("/")]
        kinds.add(kind)
        sums = values if sums is None else [a + b for a, b in zip(sums, values)]
    return (kinds.pop(), sums) if len(kinds) == 1 else (None, None)


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    *brisalma_args, source, target = argv[1:]

    from pyspark import SparkContext  # pylint: disable=import-outside-toplevel

    sc = SparkContext(appName="brisalma")
    env = {"PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin")}
    out = sc.textFile(source).pipe(partition_command(brisalma_args), env=env, checkCode=True)
    out.cache()
    out.filter(lambda line: not line.startswith(REPORT_MARK)).saveAsTextFile(target)
    reports = out.filter(lambda line: line.startswith(REPORT_MARK)).collect()
    partitions = out.getNumPartitions()
    kind, sums = sum_reports(reports)
    if len(reports) != partitions or kind is None:
        sys.exit(f"brisalma-spark: {len(reports)} reports from {partitions} partitions")
    print(f"brisalma-spark: Partitions: {partitions}")
    print(f"brisalma-spark: {kind}: {'/'.join(f'{v:,}' for v in sums)}")
    print(f"brisalma-spark: Records in {target}")
    print("brisalma-spark: Done.")
    sc.stop()


if __name__ == "__main__":
    main(sys.argv)
