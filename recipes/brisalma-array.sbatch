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
# was called from; when every task has ended, merge (for a list, with the
# list's files, in the same order, to have the input bytes summed):
#
#   brisalma-merge -n 16 brisalma-jobs.JOBID
#   xargs -d '\n' brisalma-merge brisalma-jobs.JOBID < corpus.list
#
# or let Slurm run the merge after the array:
#
#   id=$(sbatch --parsable --array=1-16 brisalma-array.sbatch metal /data/huge.txt)
#   sbatch --dependency=afterany:"$id" --wrap "brisalma-merge -n 16 brisalma-jobs.$id"
#
# Brisalma-monad, one thread per task: ask Slurm for one CPU per task and let
# it place as many tasks on a node as it has CPUs.  The folder must be on a
# file system that every node shares, and so must the input.
#SBATCH --job-name=brisalma
#SBATCH --cpus-per-task=1
#SBATCH --mem=100M
#SBATCH --output=brisalma-jobs.%A.%a.log
set -euo pipefail

if (($# < 2 || $# > 3)); then
  echo "usage: sbatch --array=1-N $0 [AtMostLevenshteinDistance] string INPUT|@LIST" >&2
  exit 2
fi
: "${SLURM_ARRAY_TASK_ID:?submit with sbatch --array}"
input=${!#}
args=("${@:1:$#-1}")
# Tasks count from 1 in input order, whatever the array's first index (give
# a plain range such as 1-16 or 0-15, without a step).
k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1))
n=${SLURM_ARRAY_TASK_COUNT:?}
submit=${SLURM_SUBMIT_DIR:-$PWD}
jobs=$submit/brisalma-jobs.${SLURM_ARRAY_JOB_ID:?}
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

mkdir -p "$jobs"
# A fresh folder per task: a folder left by an earlier attempt stops the
# task rather than mixing its dump with this one's.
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
