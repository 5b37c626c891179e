#!/bin/bash
# A search on a Slurm cluster: one Brisalma-monad per task of a job array,
# each task in a folder of its own, then brisalma-merge over the folders.
#
# One huge file, cut at line ends into as many parts as the array has tasks;
# each task reads its part through standard input (split -n l/K/N), so no
# shard is ever written:
#
#   sbatch --array=1-16 brisalma-array.sbatch metal /data/huge.txt
#   sbatch --array=1-16 brisalma-array.sbatch 2 organise /data/huge.txt
#
# Many files: a list of input names, one per line, and one task per name;
# task K searches the K-th file:
#
#   ls -d "$PWD"/corpus/*.txt > corpus.list
#   sbatch --array=1-"$(wc -l < corpus.list)" brisalma-array.sbatch metal @corpus.list
#
# The arguments are Brisalma's own: [AtMostLevenshteinDistance] string, then
# the input.  With --grep first, the task runs brisalma-grep -H -n -b with
# the arguments before the input instead, and its lines say where each hit
# is (over parts of one file, the merge shifts them into the file's line
# numbers and offsets):
#
#   sbatch --array=1-16 brisalma-array.sbatch --grep -i -e metal /data/huge.txt
#
# Task K works in brisalma-jobs.JOBID/K under the folder sbatch was called
# from (its standard output console.txt, or grep.txt; its standard error
# stderr.txt; input.id, what identifies its input), and logs to
# brisalma-jobs.JOBID.K.log beside it.  When every task has ended, merge;
# brisalma-merge exits with 1 when a run failed and names it:
#
#   brisalma-merge -o brisalma-jobs.JOBID.txt -n 16 brisalma-jobs.JOBID
#
# or let Slurm run the merge after the array, and wait for it: sbatch --wait
# returns when the merge has ended, with its exit status; its report is in
# brisalma-jobs.JOBID.merge.log, the merged records in brisalma-jobs.JOBID.txt:
#
#   id=$(sbatch --parsable --array=1-16 brisalma-array.sbatch metal /data/huge.txt)
#   sbatch --wait --dependency=afterany:"$id" --output=brisalma-jobs."$id".merge.log \
#     --wrap "brisalma-merge -o brisalma-jobs.$id.txt -n 16 brisalma-jobs.$id"
#
# A task may run again: requeued by Slurm (scontrol requeue JOBID_K, or a
# node that failed), it replaces its earlier attempt's folder with a fresh
# one, and keeps the earlier attempt's log as
# brisalma-jobs.JOBID.K.attempt-A.log; a merge job that waits for the array
# waits for it too.  Task K of an array of N that failed runs again, into its
# own folder, with --rerun JOBID/N and --array=K, the rest as before; then
# merge again:
#
#   sbatch --array=3 brisalma-array.sbatch --rerun 1234/16 metal /data/huge.txt
#
# K is the number of the task's folder (its index in an array 1-N).
#
# Brisalma-monad, one thread per task: ask Slurm for one CPU per task and let
# it place as many tasks on a node as it has CPUs.  The folder must be on a
# file system that every node shares, and so must the input.
#SBATCH --job-name=brisalma
#SBATCH --cpus-per-task=1
#SBATCH --mem=100M
#SBATCH --output=brisalma-jobs.%A.%a.log
# A requeued task appends to its log, which Slurm would otherwise empty
# before the script starts; the script moves the earlier attempt's lines to
# a log of their own.
#SBATCH --open-mode=append
#SBATCH --requeue
set -euo pipefail

usage() {
  echo "usage: sbatch --array=1-N $0 [--rerun JOBID/N] [AtMostLevenshteinDistance] string INPUT|@LIST" >&2
  echo "       sbatch --array=1-N $0 [--rerun JOBID/N] --grep BRISALMA-GREP-ARGUMENTS... INPUT|@LIST" >&2
  exit 2
}
rerun=
if [[ ${1:-} == --rerun ]]; then
  [[ ${2:-} =~ ^[0-9]+/[1-9][0-9]*$ ]] || usage
  rerun=$2
  shift 2
fi
grep=
if [[ ${1:-} == --grep ]]; then
  grep=1
  shift
  (($# >= 2)) || usage
else
  (($# >= 2 && $# <= 3)) || usage
fi
: "${SLURM_ARRAY_TASK_ID:?submit with sbatch --array}"
input=${!#}
args=("${@:1:$#-1}")
submit=${SLURM_SUBMIT_DIR:-$PWD}

# A requeued task (Slurm counts its restarts) finds its earlier attempt's
# lines in its log, its standard output, before this attempt wrote one: keep
# them under a name of their own.
log=
if ((${SLURM_RESTART_COUNT:-0} > 0)); then
  log=$(readlink "/proc/$$/fd/1" || true)
fi
if [[ $log == /* && -f $log && -s $log ]]; then
  attempt=1
  while [[ -e ${log%.log}.attempt-$attempt.log ]]; do attempt=$((attempt + 1)); done
  cp -- "$log" "${log%.log}.attempt-$attempt.log"
  : > "$log"
  echo "brisalma-array: the earlier attempt's log is ${log%.log}.attempt-$attempt.log" >&2
fi
if [[ -n $rerun ]]; then
  # The task's number and the array's size are the first attempt's, and so
  # is the folder.
  job=${rerun%/*}
  n=${rerun#*/}
  k=$SLURM_ARRAY_TASK_ID
  if ((k < 1 || k > n)); then
    echo "brisalma-array: --rerun $rerun: task $k is not one of 1-$n" >&2
    exit 1
  fi
else
  # Tasks count from 1 in input order, whatever the array's first index
  # (give a plain range such as 1-16 or 0-15, without a step).
  job=${SLURM_ARRAY_JOB_ID:?}
  k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1))
  n=${SLURM_ARRAY_TASK_COUNT:?}
fi
jobs=$submit/brisalma-jobs.$job
# A first line in every attempt's log, so that a requeued task's earlier
# attempt has a log to keep.
echo "brisalma-array: task $k of $n of job $job, attempt $((${SLURM_RESTART_COUNT:-0} + 1)) on $(hostname)" >&2
case $input in
  @*)
    list=${input#@}
    [[ $list == /* ]] || list=$submit/$list
    input=$(sed -n "${k}p" "$list")
    part=
    ;;
  *) part=l/$k/$n ;;
esac
if [[ -z $input ]]; then
  echo "brisalma-array: task $k: no line $k in $list" >&2
  exit 1
fi
[[ $input == /* ]] || input=$submit/$input

if [[ -n $rerun && ! -d $jobs ]]; then
  echo "brisalma-array: --rerun $rerun: no folder $jobs" >&2
  exit 1
fi
mkdir -p "$jobs"
# A fresh folder per attempt, renamed over the earlier attempt's, so that no
# file of that attempt is taken for one of this one's.
fresh=$(mktemp -d "$jobs/.$k.XXXXXX")
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$fresh"
if [[ -e $jobs/$k ]]; then
  echo "brisalma-array: task $k of $n: replacing the earlier attempt's $jobs/$k" >&2
  old=$(mktemp -u "$jobs/.$k.earlier.XXXXXX")
  mv -T -- "$jobs/$k" "$old"
  mv -T -- "$fresh" "$jobs/$k"
  rm -rf -- "$old"
else
  mv -T -- "$fresh" "$jobs/$k"
fi
cd "$jobs/$k"
# What identifies the input, taken before the run reads it: the merge holds
# the input to it without opening the input.
if ! brisalma-merge --identify ${part:+--part "$k/$n"} "$input" > input.id 2> stderr.txt; then
  cat stderr.txt >&2
  exit 1
fi
if [[ -n $grep ]]; then
  # The format of the output, for the merge: --json is another engineer's
  # to shift; plain lines are NAME:LINE:OFFSET:text.
  format=plain
  for a in "${args[@]}"; do [[ $a == --json ]] && format=json; done
  set +e
  if [[ -z $part ]]; then
    brisalma-grep -H -n -b "${args[@]}" "$input" > grep.txt 2> stderr.txt
    status=$?
  else
    # The part's bytes and lines, counted as it passes (tee -p feeds the
    # count even when brisalma-grep stops reading early), shift the later
    # parts' numbers.
    split -n "$part" "$input" | { tee -p >(wc -l -c > part.counts) && wait $!; } |
      brisalma-grep -H -n -b --label="$input" "${args[@]}" - > grep.txt 2> stderr.txt
    statuses=("${PIPESTATUS[@]}")
    status=${statuses[2]}
    read -r lines bytes < part.counts
    rm part.counts
    if ((statuses[0] != 0 || statuses[1] != 0)); then
      echo "brisalma-array: task $k: split -n $part $input failed (status ${statuses[0]}/${statuses[1]})" | tee -a stderr.txt >&2
      status=2
    fi
    printf 'part-bytes %s\npart-lines %s\n' "$bytes" "$lines" >> input.id
  fi
  set -e
  # Written last: the run has ended.
  printf 'exit %d\nformat %s\n' "$status" "$format" > grep.status
  ((status <= 1)) || exit "$status"
  exit 0
fi
if [[ -z $part ]]; then
  exec Brisalma-monad "${args[@]}" "$input" > console.txt 2> stderr.txt
fi
set +e
split -n "$part" "$input" | Brisalma-monad "${args[@]}" /dev/stdin > console.txt 2> stderr.txt
statuses=("${PIPESTATUS[@]}")
set -e
# A cut that failed would leave a search of less than the part ending in
# "Brisalma: Done.": say so last, where brisalma-merge looks.
if ((statuses[0] != 0)); then
  echo "brisalma-array: task $k: split -n $part $input failed (status ${statuses[0]})" | tee -a console.txt >&2
  exit 1
fi
exit "${statuses[1]}"
