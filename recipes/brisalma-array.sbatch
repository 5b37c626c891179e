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
# the input.  Task K works in brisalma-jobs.JOBID/K under the folder sbatch
# was called from, and logs to brisalma-jobs.JOBID.K.log beside it.  When
# every task has ended, merge; brisalma-merge exits with 1 when a run failed
# and names it:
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
# Task K of an array of N that failed runs again, into its own folder (the
# earlier attempt's folder is replaced), with --rerun JOBID/N and
# --array=K, the rest as before; then merge again:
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
set -euo pipefail

usage() {
  echo "usage: sbatch --array=1-N $0 [AtMostLevenshteinDistance] string INPUT|@LIST" >&2
  echo "       sbatch --array=K $0 --rerun JOBID/N [AtMostLevenshteinDistance] string INPUT|@LIST" >&2
  exit 2
}
rerun=
if [[ ${1:-} == --rerun ]]; then
  [[ ${2:-} =~ ^[0-9]+/[1-9][0-9]*$ ]] || usage
  rerun=$2
  shift 2
fi
(($# >= 2 && $# <= 3)) || usage
: "${SLURM_ARRAY_TASK_ID:?submit with sbatch --array}"
input=${!#}
args=("${@:1:$#-1}")
submit=${SLURM_SUBMIT_DIR:-$PWD}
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

if [[ -n $rerun ]]; then
  if [[ ! -d $jobs ]]; then
    echo "brisalma-array: --rerun $rerun: no folder $jobs" >&2
    exit 1
  fi
  if [[ -e $jobs/$k ]]; then
    echo "brisalma-array: task $k of $n: replacing the earlier attempt's $jobs/$k" >&2
    rm -rf "${jobs:?}/$k"
  fi
else
  mkdir -p "$jobs"
fi
# A fresh folder per task: a folder left by an earlier attempt (a requeued
# task) stops the task rather than mixing its dump with this one's.
mkdir "$jobs/$k"
cd "$jobs/$k"
if [[ -z $part ]]; then
  exec Brisalma-monad "${args[@]}" "$input" > console.txt
fi
set +e
split -n "$part" "$input" | Brisalma-monad "${args[@]}" /dev/stdin > console.txt
statuses=("${PIPESTATUS[@]}")
set -e
# A cut that failed would leave a search of less than the part ending in
# "Brisalma: Done.": say so last, where brisalma-merge looks.
if ((statuses[0] != 0)); then
  echo "brisalma-array: task $k: split -n $part $input failed (status ${statuses[0]})" | tee -a console.txt >&2
  exit 1
fi
exit "${statuses[1]}"
