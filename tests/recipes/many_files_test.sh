#!/usr/bin/env bash
# The README's recipe for many files on one machine, run as written: one
# huge file cut at line ends with split -n l/N, one Brisalma-monad per shard in
# a folder of its own (GNU parallel or xargs -P), brisalma-merge over the
# folders.  The merged records must equal a single run's (as a multiset
# against Brisalma, byte for byte but for the input names against
# Brisalma-monad) and the summed counts the single run's report; a run that
# fails, or that does not fit the others or its input, must make the merge
# fail, naming it, and leave the target as it was.
#
#   many_files_test.sh BRISALMA BRISALMA_MONAD BRISALMA_MERGE SOURCE_DIR VERSION
set -uo pipefail

brisalma=$1
monad=$2
merge=$3
source_dir=$4
version=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# The recipe calls the programs by name, as an installed system would.
mkdir "$scratch/bin"
ln -s "$brisalma" "$scratch/bin/Brisalma"
ln -s "$monad" "$scratch/bin/Brisalma-monad"
ln -s "$merge" "$scratch/bin/brisalma-merge"
export PATH=$scratch/bin:$PATH

# About 16 MB of short lines, some ended by CR LF, a fraction of them near
# "metal": more than two blocks, so that the single run goes through the
# block loop and the parallel pass, and two shards are a block each.  No line
# holds a "/" (records are compared without their input name) and none is
# long enough to stop a fuzzy run.
cd "$scratch" || exit 1
awk 'BEGIN {
  srand(14)
  n = split("metal petal meta metals Metal mettle METAL steel iron fatigue x of the a", w, " ")
  while (bytes < 16500000) {
    k = 1 + int(rand() * 8)
    line = ""
    for (i = 0; i < k; i++) line = line (i ? " " : "") (rand() < 0.5 ? w[1 + int(rand() * n)] : sprintf("%c%c%c", 97 + int(rand() * 26), 97 + int(rand() * 26), 97 + int(rand() * 26)))
    if (rand() < 0.02) line = ""
    end = rand() < 0.1 ? "\r\n" : "\n"
    printf "%s%s", line, end
    bytes += length(line) + length(end)
  }
}' > big.txt
size=$(wc -c < big.txt)
((size > 2 * 7340032)) || fail "the generated input has only $size bytes"

# strip_names: the records without their " /input name/" ending (exact and
# wildcards records); fuzzy records pass unchanged.
strip_names() { awk '{ i = index($0, " /"); print (i ? substr($0, 1, i - 1) : $0) }' "$@"; }
# report_counts CONSOLE: the counts line without its "NAME: " prefix.
report_counts() { sed -n 's/^[A-Za-z-]*: \(\(Total\/Checked\/\)\{0,1\}Dumped xgrams: .*\)$/\1/p' "$1"; }
# group N: N with a comma between groups of three digits, as the programs
# print their figures.
group() { rev <<< "$1" | sed 's/[0-9]\{3\}/&,/g; s/,$//' | rev; }
# fill MESSAGE: MESSAGE with each @REPORT:K@ replaced by run K's dumped
# count, each @ID:K@ by the size and time run K's input.id holds and each
# @STAT:FILE@ by FILE's size and time now.
fill() {
  local text=$1 token
  while [[ $text =~ @(REPORT|ID|STAT):([^@]*)@ ]]; do
    token=${BASH_REMATCH[0]}
    case ${BASH_REMATCH[1]} in
      REPORT) text=${text//"$token"/$(sed -n 's/^Brisalma: Dumped xgrams: //p' "jobs/${BASH_REMATCH[2]}/console.txt")} ;;
      ID) text=${text//"$token"/$(awk '$1 == "size" { s = $2 } $1 == "mtime" { m = $2 } END { printf "size %s, mtime %s", s, m }' "jobs/${BASH_REMATCH[2]}/input.id")} ;;
      STAT) text=${text//"$token"/$(stat -c 'size %s, mtime %.9Y' "${BASH_REMATCH[2]}")} ;;
    esac
  done
  printf '%s\n' "$text"
}

# single NAME ARGS...: one run of program NAME over the whole file in its
# own folder.
single() {
  local name=$1
  shift
  mkdir "$scratch/$name" && (cd "$scratch/$name" && "$name" "$@" ../big.txt > console.txt)
}

# run_shards RUNNER ARGS...: the recipe's jobs over the shards in ./shards,
# into ./jobs, as the README writes them.
run_shards() {
  local runner=$1
  shift
  local cmd
  cmd="Brisalma-monad $(printf '%q ' "$@")"
  mkdir jobs || return 1
  case $runner in
    parallel)
      parallel "mkdir jobs/{#} && cd jobs/{#} && brisalma-merge --identify {} > input.id 2> stderr.txt && exec $cmd{} > console.txt 2> stderr.txt" ::: "$PWD"/shards/*
      ;;
    xargs)
      printf '%s\n' "$PWD"/shards/* | awk '{ print NR; print }' |
        xargs -d '\n' -n 2 -P "$(nproc)" sh -c \
          "mkdir \"jobs/\$1\" && cd \"jobs/\$1\" && brisalma-merge --identify \"\$2\" > input.id 2> stderr.txt && exec $cmd\"\$2\" > console.txt 2> stderr.txt" sh
      ;;
  esac
}

# Sound runs: regime arguments, shard count (z: shards 2 to 4 compressed with
# gzip, zstd and xz, which the runs decode), runner.
cases=(
  "z5|parallel|metal"
  "z4|xargs|1|metal"
  "16|parallel|metal"
  "5|xargs|metal"
  "16|xargs|*m#tal*"
  "2|parallel|*M#TAL*"
  "16|parallel|1|metal"
  "3|xargs|2|metal"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<< "$row"
  shards=${fields[0]}
  compressed=0
  [[ $shards == z* ]] && compressed=1 shards=${shards#z}
  runner=${fields[1]}
  args=("${fields[@]:2}")
  what="${args[*]} over $shards shards with $runner"
  work=$scratch/case
  rm -rf "$work" "$scratch/Brisalma" "$scratch/Brisalma-monad"
  mkdir "$work" && cd "$work" || exit 1

  single Brisalma "${args[@]}" || fail "$what: the single Brisalma run failed"
  single Brisalma-monad "${args[@]}" || fail "$what: the single Brisalma-monad run failed"
  mkdir shards && split -n "l/$shards" -d "$scratch/big.txt" shards/part-
  cat shards/* | cmp -s - "$scratch/big.txt" || fail "$what: the shards do not add up to the input"
  if ((compressed)); then
    gzip shards/part-01 && zstd -q --rm shards/part-02 && xz shards/part-03 ||
      fail "$what: cannot compress the shards"
  fi
  run_shards "$runner" "${args[@]}" || fail "$what: $runner reported failed jobs"
  # The runs were given absolute names, the merge names the same files
  # relative to here: a run's input is known by the file, not by its name.
  if ! brisalma-merge jobs shards/* > merge.txt 2> merge.err; then
    fail "$what: brisalma-merge failed: $(cat merge.err)"
    continue
  fi
  [[ ! -s merge.err ]] || fail "$what: brisalma-merge wrote to standard error: $(cat merge.err)"

  strip_names "$scratch/Brisalma/Brisalma.txt" | sort > want.sorted
  strip_names Brisalma.txt | sort > got.sorted
  (($(wc -l < want.sorted) > 100)) || fail "$what: only $(wc -l < want.sorted) records; the input is too poor to tell"
  cmp -s want.sorted got.sorted || fail "$what: merged records differ from the single run's: $(diff want.sorted got.sorted | head -5)"
  # Each record as the single run wrote it, in its order, but for the input
  # it names: the shard where the single run names the whole file.
  sed "s| /$work/shards/part-[0-9]*[.a-z]*/\r\$| /../big.txt/\r|" Brisalma.txt |
    cmp -s - "$scratch/Brisalma-monad/Brisalma.txt" ||
    fail "$what: the merged dump is not the single Brisalma-monad run's, byte for byte"
  [[ -z $(find . -maxdepth 1 -name '.*' ! -name .) ]] || fail "$what: the merge left a temporary file: $(ls -A)"

  want=$(report_counts "$scratch/Brisalma/console.txt")
  got=$(report_counts merge.txt)
  [[ -n $want && $want == "$got" ]] || fail "$what: summed counts '$got', single run '$want'"
  got=$(sed -n 's/^brisalma-merge: Input bytes: //p' merge.txt | tr -d ,)
  # The merge reads no input: it sums the files' sizes, compressed or not.
  ((compressed)) || [[ $got == "$size" ]] || fail "$what: input bytes '$got', file size $size"
  [[ $(tail -n 1 merge.txt) == "brisalma-merge: Done." ]] || fail "$what: the merge did not end in Done"

  # The same runs counted by -n, as for runs that read standard input.
  brisalma-merge -o by-count.txt -n "$shards" jobs > count.txt 2>&1 || fail "$what: brisalma-merge -n failed: $(cat count.txt)"
  cmp -s by-count.txt Brisalma.txt || fail "$what: brisalma-merge -n merged other records"
  [[ $(report_counts count.txt) == "$want" ]] || fail "$what: brisalma-merge -n summed other counts"
done

# The README's own blocks, as written (they search for "metal"): the
# many-files ones over a corpus of shards, the huge-file one over the input.
readme=$source_dir/README.md
readme_blocks() { # SECTION: its ```sh blocks, each ended by a \x1e byte
  awk -v section="### $1" '
    $0 == section { on = 1; next }
    on && /^##/ { exit }
    on && /^```sh$/ { block = 1; next }
    on && block && /^```$/ { block = 0; printf "\036"; next }
    on && block { print }' "$readme"
}
rm -rf "$scratch/Brisalma" "$scratch/readme-single"
mkdir "$scratch/readme-single" && (cd "$scratch/readme-single" && Brisalma metal ../big.txt > console.txt)
strip_names "$scratch/readme-single/Brisalma.txt" | sort > "$scratch/readme-want.sorted"
want=$(report_counts "$scratch/readme-single/console.txt")
blocks=0
for section in "One machine, many files" "One huge file"; do
  while IFS= read -r -d $'\036' block; do
    blocks=$((blocks + 1))
    what="README, $section, block $blocks"
    work=$scratch/case
    rm -rf "$work"
    mkdir -p "$work/corpus" && cd "$work" || exit 1
    split -n l/7 -d --additional-suffix=.txt "$scratch/big.txt" corpus/part-
    ln -s "$scratch/big.txt" huge.txt
    if ! bash -e -c "$block" > merge.txt 2> merge.err; then
      fail "$what failed: $(tail -n 3 merge.err)"
      continue
    fi
    strip_names Brisalma.txt | sort | cmp -s - "$scratch/readme-want.sorted" ||
      fail "$what: merged records differ from a single run's"
    [[ $(report_counts merge.txt) == "$want" ]] || fail "$what: summed counts '$(report_counts merge.txt)', single run '$want'"
  done < <(readme_blocks "$section")
done
((blocks == 3)) || fail "found $blocks of the README's 3 blocks of many-files recipes"

# expect_refusal WHAT MESSAGE ARGS...: brisalma-merge ARGS, run here over an
# earlier merged dump, must end with status 1 and MESSAGE (naming the run),
# print no report and leave every file here as it was, the earlier dump
# included.
expect_refusal() {
  local what=$1 message=$2
  shift 2
  printf 'earlier merge\n' > Brisalma.txt
  : > merge.txt
  : > merge.err
  local before
  before=$(ls -A)
  brisalma-merge "$@" > merge.txt 2> merge.err
  local status=$?
  [[ $status == 1 ]] || fail "$what: brisalma-merge exit status $status, expected 1"
  grep -qxF -- "brisalma-merge: $message" merge.err || fail "$what: no message '$message' in: $(cat merge.err)"
  [[ $(cat Brisalma.txt) == "earlier merge" ]] || fail "$what: the earlier merged dump was touched"
  [[ $(ls -A) == "$before" ]] || fail "$what: files here changed: $(ls -A)"
  [[ ! -s merge.txt ]] || fail "$what: a report was printed: $(cat merge.txt)"
}

# Runs that fail: how the shards or folders are spoilt, the regime, and what
# the merge must say.  Each case starts from 16 fresh shards.
bad=(
  "shard 3 cannot be opened|metal|run 3 (jobs/3, input $scratch/case/shards/part-02): no saved console output jobs/3/console.txt; its standard error: brisalma-merge: cannot identify $scratch/case/shards/part-02: No such file or directory"
  "shard 12 stops the fuzzy regime|1|metal|run 12 (jobs/12, input $scratch/case/shards/part-11): did not end in \"Brisalma: Done.\"; its last line: Brisalma: Incoming xgram exceeding the limit."
  "run 7 left no dump|*etal*|run 7 (jobs/7, input $scratch/case/shards/part-06): left no dump jobs/7/Brisalma.txt"
  "a folder of an earlier search|metal|jobs/17 is not one of the 16 runs (left from an earlier run?)"
  "run 16 never ran|metal|run 16 (jobs/16, input $scratch/case/shards/part-15): no folder jobs/16"
  "run 5 searched in another regime|metal|run 5 (jobs/5, input $scratch/case/shards/part-04): its report is of another regime than run 1's"
  "run 4 searched for another pattern|metal|run 4 (jobs/4, input $scratch/case/shards/part-03): its pattern [metals] is not run 1's [metal]"
  "run 6 searched with wildcards, the others fuzzy|1|metal|run 6 (jobs/6, input $scratch/case/shards/part-05): its records are of the wildcards regime, run 1's of the fuzzy regime"
  "run 9's dump lost records since the run|metal|run 9 (jobs/9, input $scratch/case/shards/part-08): its dump holds 3 records, its report @REPORT:9@ (changed since the run?)"
  "run 11's dump cut inside a record|metal|run 11 (jobs/11, input $scratch/case/shards/part-10): its dump does not end with a whole record (cut, or changed since the run?)"
  "run 8 left no identity of its input|2|metal|run 8 (jobs/8, input $scratch/case/shards/part-07): no jobs/8/input.id, what identifies its input (brisalma-merge --identify INPUT > jobs/8/input.id, before the run)"
  "shard 5 changed since its run|metal|run 5 (jobs/5, input $scratch/case/shards/part-04): its input $scratch/case/shards/part-04 changed since the run (@STAT:shards/part-04@; at the run @ID:5@)"
  "run 10 found no program|metal|run 10 (jobs/10, input $scratch/case/shards/part-09): did not end in \"Brisalma: Done.\"; its last line: (none); its standard error: sh: 1: exec: Brisalma-monad: not found"
)
for row in "${bad[@]}"; do
  IFS='|' read -r -a fields <<< "$row"
  what=${fields[0]}
  message=${fields[-1]}
  args=("${fields[@]:1:${#fields[@]}-2}")
  work=$scratch/case
  rm -rf "$work"
  mkdir "$work" && cd "$work" || exit 1
  mkdir shards && split -n l/16 -d "$scratch/big.txt" shards/part-
  case $what in
    "shard 3 cannot be opened") rm shards/part-02 && ln -s nowhere shards/part-02 ;;
    "shard 12 stops the fuzzy regime") printf '%0127d\n' 0 >> shards/part-11 ;;
  esac
  run_shards parallel "${args[@]}" 2> /dev/null
  case $what in
    "run 7 left no dump") rm jobs/7/Brisalma.txt ;;
    "a folder of an earlier search") mkdir jobs/17 ;;
    "run 16 never ran") rm -r jobs/16 ;;
    "run 5 searched in another regime")
      rm -r jobs/5 && mkdir jobs/5 && (cd jobs/5 && brisalma-merge --identify "$work/shards/part-04" > input.id && Brisalma-monad 1 metal "$work/shards/part-04" > console.txt)
      ;;
    "run 4 searched for another pattern")
      rm -r jobs/4 && mkdir jobs/4 && (cd jobs/4 && brisalma-merge --identify "$work/shards/part-03" > input.id && Brisalma-monad metals "$work/shards/part-03" > console.txt)
      ;;
    "run 6 searched with wildcards, the others fuzzy")
      rm -r jobs/6 && mkdir jobs/6 && (cd jobs/6 && brisalma-merge --identify "$work/shards/part-05" > input.id && Brisalma-monad '*metal*' "$work/shards/part-05" > console.txt)
      ;;
    "run 9's dump lost records since the run") head -n 3 jobs/9/Brisalma.txt > dump && mv dump jobs/9/Brisalma.txt ;;
    "run 11's dump cut inside a record") truncate -s -4 jobs/11/Brisalma.txt ;;
    "run 8 left no identity of its input") rm jobs/8/input.id ;;
    "shard 5 changed since its run") touch -d '2001-02-03 04:05:06.123456789' shards/part-04 ;;
    "run 10 found no program")
      # As a host where the program is not installed runs the job.
      rm -r jobs/10 && mkdir jobs/10 && (cd jobs/10 && brisalma-merge --identify "$work/shards/part-09" > input.id &&
        PATH=/usr/bin:/bin sh -c 'exec Brisalma-monad metal "$1" > console.txt 2> stderr.txt' sh "$work/shards/part-09")
      ;;
  esac
  message=$(fill "$message")
  expect_refusal "$what" "$message" jobs "$PWD"/shards/*
  (($(wc -l < merge.err) == 2)) || fail "$what: other problems reported: $(cat merge.err)"
done

# Sound runs that the merge is told about wrongly: inputs named in another
# order than the runs' (known by the records' input names in the exact
# regime, by the line counts in the fuzzy one, whose records name nothing),
# an input gone since its run, a target folder that is not there.  The
# runs' regime arguments, the merge's arguments and the message.
misnamed=(
  "inputs swapped|metal|jobs shards/part-01 shards/part-00 shards/part-02|run 1 (jobs/1, input $scratch/case/shards/part-01): its records name $scratch/case/shards/part-00, another file"
  "inputs swapped, fuzzy runs|2 metal|jobs shards/part-00 shards/part-02 shards/part-01|run 2 (jobs/2, input $scratch/case/shards/part-02): its input was another file than $scratch/case/shards/part-02 (@ID:2@; $scratch/case/shards/part-02: @STAT:shards/part-02@)"
  "an input gone|metal|jobs shards/part-00 shards/part-01 shards/gone|run 3 (jobs/3, input $scratch/case/shards/gone): its input $scratch/case/shards/gone is not a file (gone since the run?)"
  "no target folder|metal|-o nodir/x.txt jobs shards/part-00 shards/part-01 shards/part-02|cannot write nodir/x.txt: no folder nodir"
)
for row in "${misnamed[@]}"; do
  IFS='|' read -r what regime args message <<< "$row"
  work=$scratch/case
  rm -rf "$work"
  mkdir "$work" && cd "$work" || exit 1
  mkdir shards && split -n l/3 -d "$scratch/big.txt" shards/part-
  read -r -a regime_args <<< "$regime"
  run_shards parallel "${regime_args[@]}" 2> /dev/null
  message=$(fill "$message")
  # Absolute names, as the runs were given them.
  read -r -a argv <<< "${args//shards\//$work/shards/}"
  expect_refusal "$what" "$message" "${argv[@]}"
done

# The merge opens none of the inputs, in the regimes whose records name
# them and in the fuzzy one, whose records do not: under strace, no open
# of a shard, while the runs' dumps are opened (the trace sees opens).
if ! command -v strace > /dev/null; then
  echo "SKIPPED: the merge under strace: no strace (tools/prerequisites test installs it)"
else
  for regime in "metal" "1 metal" "*m#tal*"; do
    work=$scratch/case
    rm -rf "$work"
    mkdir "$work" && cd "$work" || exit 1
    mkdir shards && split -n l/3 -d "$scratch/big.txt" shards/part-
    read -r -a regime_args <<< "$regime"
    run_shards parallel "${regime_args[@]}" 2> /dev/null || fail "strace, $regime: parallel reported failed jobs"
    if ! strace -f -qq -e trace=open,openat -o trace.txt brisalma-merge --counts -o merged.txt jobs "$work"/shards/* > merge.txt 2>&1; then
      fail "strace, $regime: the merge failed: $(cat merge.txt)"
      continue
    fi
    grep -q 'jobs/2/Brisalma.txt' trace.txt || fail "strace, $regime: the trace shows no open of a dump: $(head -3 trace.txt)"
    ! grep 'shards/part-' trace.txt || fail "strace, $regime: the merge opened an input"
    for k in 1 2 3; do
      n=$(grep -c $'\r$' "jobs/$k/Brisalma.txt")
      grep -qxF "brisalma-merge: Run $k (jobs/$k): $(group "$n") records" merge.txt ||
        fail "strace, $regime: --counts does not give run $k's $n records: $(cat merge.txt)"
    done
  done
fi

# Command lines the merge refuses, with exit status 2, before it looks at a
# run: the arguments after the jobs folder, and the message.
usage=(
  "|give the runs' input files, or -n COUNT"
  "-n 0|-n takes a whole number of runs, at least 1"
  "-n 3x|-n takes a whole number of runs, at least 1"
  "-n 2 shards/part-00|give either FILE... or -n COUNT, not both"
)
for row in "${usage[@]}"; do
  IFS='|' read -r args message <<< "$row"
  read -r -a argv <<< "$args"
  # -n goes before the folder; files after it.
  if [[ ${argv[0]:-} == -n ]]; then
    brisalma-merge "${argv[@]:0:2}" jobs "${argv[@]:2}" > merge.txt 2> merge.err
  else
    brisalma-merge jobs "${argv[@]}" > merge.txt 2> merge.err
  fi
  status=$?
  [[ $status == 2 ]] || fail "brisalma-merge jobs $args: exit status $status, expected 2"
  grep -qxF -- "brisalma-merge: $message" merge.err || fail "brisalma-merge jobs $args: no message '$message' in: $(cat merge.err)"
done

# fresh_runs N: the sound exact runs for "metal" over N shards, in ./jobs of
# a fresh $scratch/case, which becomes the current folder.
fresh_runs() {
  work=$scratch/case
  rm -rf "$work"
  mkdir "$work" && cd "$work" || exit 1
  mkdir shards && split -n "l/$1" -d "$scratch/big.txt" shards/part-
  run_shards parallel metal 2> /dev/null || fail "fresh runs over $1 shards: parallel reported failed jobs"
}
# target_state PATH: what a refused target must keep: its own inode, type,
# mode, owner, size and modification time, those of the file it leads to,
# and the entries and modification time of its folder (a temporary file
# made and removed there changes the time).
target_state() {
  local format='%i %f %a %u:%g %t:%T %s %.9Y' folder
  folder=$(dirname "$1")
  stat -c "$format" "$1"
  stat -L -c "$format" "$1" 2> /dev/null || echo "(leads to no file)"
  stat -c '%.9Y' "$folder"
  ls -A "$folder"
}

# -o targets the merge must refuse before it writes anything: a file it
# reads (a named input, under its name, another name or through a link, a
# run's dump or console output), or no regular file.  The target, what it
# is, and the message.  Each is made among sound runs over 3 shards, named
# to the merge by absolute names.
refused_targets=(
  "shards/part-01|an input|cannot write shards/part-01: it is run 2's input $scratch/case/shards/part-01"
  "other-name|a hard link to an input|cannot write other-name: it is run 3's input $scratch/case/shards/part-02"
  "link|a symbolic link to an input|cannot write link: it is run 1's input $scratch/case/shards/part-00"
  "jobs/1/Brisalma.txt|a run's dump|cannot write jobs/1/Brisalma.txt: it is run 1's dump jobs/1/Brisalma.txt"
  "jobs/2/console.txt|a run's console output|cannot write jobs/2/console.txt: it is run 2's console output jobs/2/console.txt"
  "fifo|a FIFO|cannot write fifo: it is a FIFO, not a regular file"
  "fifo-link|a symbolic link to a FIFO|cannot write fifo-link: it is a FIFO, not a regular file"
  "null|a character device|cannot write null: it is a character device, not a regular file"
  "socket|a socket|cannot write socket: it is a socket, not a regular file"
  "folder|a folder|cannot write folder: it is a folder"
  "dangling|a symbolic link to no file|cannot write dangling: it is a symbolic link to nowhere, which leads to no file"
)
for row in "${refused_targets[@]}"; do
  IFS='|' read -r target what message <<< "$row"
  what="-o $target, $what"
  fresh_runs 3
  case $what in
    *", an input" | *"run's dump" | *"run's console output") [[ -f $target && ! -L $target ]] ;;
    *"hard link to an input") ln shards/part-02 "$target" && [[ $target -ef shards/part-02 && ! -L $target ]] ;;
    *"symbolic link to an input") ln -s shards/part-00 "$target" && [[ -L $target && $target -ef shards/part-00 ]] ;;
    *", a FIFO") mkfifo "$target" && [[ -p $target && ! -L $target ]] ;;
    *"symbolic link to a FIFO") mkfifo fifo && ln -s fifo "$target" && [[ -L $target && -p $target ]] ;;
    *"character device")
      # A copy of /dev/null made here: a merge must never replace the
      # machine's own to find out.
      if [[ $(id -u) != 0 ]] || ! mknod "$target" c 1 3 2> /dev/null; then
        echo "SKIPPED: $what: mknod needs root"
        continue
      fi
      [[ -c $target && $(stat -c '%t:%T' "$target") == 1:3 ]]
      ;;
    *"socket") python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$target" && [[ -S $target ]] ;;
    *"folder") mkdir "$target" && printf 'kept\n' > "$target/file" && [[ -d $target ]] ;;
    *"symbolic link to no file") ln -s nowhere "$target" && [[ -L $target && ! -e $target ]] ;;
  esac || fail "$what: the target could not be made so"
  if [[ -f $target ]]; then cat "$target" > "$scratch/saved"; fi
  : > merge.txt
  : > merge.err
  before=$(target_state "$target")
  brisalma-merge -o "$target" jobs "$work"/shards/* > merge.txt 2> merge.err
  status=$?
  [[ $status == 1 ]] || fail "$what: brisalma-merge exit status $status, expected 1"
  grep -qxF -- "brisalma-merge: $message" merge.err || fail "$what: no message '$message' in: $(cat merge.err)"
  # The target is the only problem: the runs are still checked, and sound.
  (($(wc -l < merge.err) == 2)) && grep -qxF "brisalma-merge: 1 problem(s) in 3 runs; nothing merged." merge.err ||
    fail "$what: other problems reported: $(cat merge.err)"
  [[ ! -s merge.txt ]] || fail "$what: a report was printed: $(cat merge.txt)"
  after=$(target_state "$target")
  [[ $after == "$before" ]] || fail "$what: the target or its folder changed: $(diff <(echo "$before") <(echo "$after"))"
  if [[ -f $target ]]; then cmp -s "$scratch/saved" "$target" || fail "$what: the target's bytes changed"; fi
  # What the merge reads is as it was: the same runs merge into a fresh name.
  brisalma-merge -o fresh.txt jobs "$work"/shards/* > merge.txt 2>&1 || fail "$what: the next merge failed: $(cat merge.txt)"
done

# An existing target is replaced whole, through a file beside it, and keeps
# its mode, its group and, where the merge may give it, its owner; a
# symbolic link leads the merged dump to the file it names, which keeps its
# own; a new target has the mode of a new file.  What the target is, the
# name given to -o, and the file written.  The runs over another owner's
# target are run as another user, who may write its folder.
kept_targets=(
  "an existing target of mode 600|Brisalma.txt|Brisalma.txt"
  "a symbolic link to a target of mode 640 in another folder|links/out.txt|elsewhere/out.txt"
  "a new target under umask 027|new.txt|new.txt"
  "another owner's target of mode 664, replaced by a member of its group|shared/out.txt|shared/out.txt"
  "another owner's target of mode 664, replaced by a user outside its group|shared/out.txt|shared/out.txt"
)
root=0
[[ $(id -u) == 0 ]] && root=1
for row in "${kept_targets[@]}"; do
  IFS='|' read -r what target file <<< "$row"
  fresh_runs 3
  brisalma-merge -o "$scratch/want.txt" jobs "$work"/shards/* > merge.txt 2>&1 || fail "$what: the merge into a new file failed: $(cat merge.txt)"
  as=()
  mask=022
  mkdir -p "$(dirname "$file")"
  case $what in
    "an existing target of mode 600")
      printf 'earlier merge\n' > "$file" && chmod 600 "$file"
      # As root, an owner and a group that are not root's.
      if ((root)); then chown 4321:4322 "$file"; fi
      ;;
    "a symbolic link to"*)
      printf 'earlier merge\n' > "$file" && chmod 640 "$file"
      mkdir links && ln -s ../elsewhere/out.txt "$target" && [[ -L $target && $target -ef $file ]] ||
        fail "$what: the link could not be made"
      ;;
    "a new target"*) mask=027 ;;
    "another owner's"*)
      if ((!root)) || ! command -v setpriv > /dev/null; then
        echo "SKIPPED: $what: needs root and setpriv"
        continue
      fi
      # A build tree in a folder only its owner may enter (a clone made
      # under mktemp -d) keeps the merge out of another user's reach.
      if ! setpriv --reuid 4323 --regid 4323 --clear-groups test -r "$(readlink -f "$merge")"; then
        echo "SKIPPED: $what: another user cannot read $merge"
        continue
      fi
      # The user 4323 may read the runs and write the target's folder, not
      # the target, which is 4321's, of group 4322.
      chmod -R a+rX "$scratch" && chown 4323 shared &&
        printf 'earlier merge\n' > "$file" && chown 4321:4322 "$file" && chmod 664 "$file" ||
        fail "$what: the target could not be made"
      as=(setpriv --reuid 4323 --regid 4323)
      case $what in
        *"a member of its group") as+=(--groups 4322) ;;
        *) as+=(--clear-groups) ;;
      esac
      ;;
  esac
  case $what in
    *"mode 600") expected="600 $( ((root)) && echo 4321:4322 || echo "$(id -u):$(id -g)")" ;;
    *"mode 640"*) expected="640 $(id -u):$(id -g)" ;;
    *"umask 027") expected="640 $(id -u):$(id -g)" ;;
    *"a member of its group") expected="664 4323:4322" ;;
    *"outside its group") expected="664 4323:4323" ;;
  esac
  inode=$(stat -c %i "$file" 2> /dev/null)
  : > merge.txt
  : > merge.err
  # The entries of the file's folder but the file: a temporary file left
  # there shows.
  others() { ls -A "$(dirname "$file")" | grep -vxF "$(basename "$file")"; }
  entries=$(others)
  (umask "$mask" && "${as[@]}" brisalma-merge -o "$target" jobs "$work"/shards/*) > merge.txt 2> merge.err
  status=$?
  [[ $status == 0 ]] || fail "$what: brisalma-merge exit status $status, expected 0: $(cat merge.err)"
  cmp -s "$scratch/want.txt" "$file" || fail "$what: $file does not hold the merged dump"
  got=$(stat -c '%a %u:%g' "$file")
  [[ $got == "$expected" ]] || fail "$what: $file has mode and owner $got, expected $expected"
  [[ -z $inode || $(stat -c %i "$file") != "$inode" ]] || fail "$what: $file was written in place, not replaced"
  [[ $(others) == "$entries" ]] || fail "$what: the merge left a temporary file: $(ls -A "$(dirname "$file")")"
  if [[ $target != "$file" ]]; then
    [[ -L $target && $(readlink "$target") == ../elsewhere/out.txt && $(ls -A links) == out.txt ]] ||
      fail "$what: the link $target was not kept as it was: $(ls -l links)"
  fi
done

# Help and version: status 0 and standard output, whatever else the command
# line holds, and nothing written.
rm -rf "$work" && mkdir "$work" && cd "$work" || exit 1
for row in "--help|Usage: brisalma-merge [-o DUMP] JOBS FILE..." "-h|Usage: brisalma-merge [-o DUMP] JOBS FILE..." \
  "--version|brisalma-merge $version" "-V|brisalma-merge $version"; do
  IFS='|' read -r option line <<< "$row"
  printf 'earlier merge\n' > Brisalma.txt
  brisalma-merge "$option" -n 2 nowhere > merge.txt 2> merge.err
  status=$?
  [[ $status == 0 ]] || fail "brisalma-merge $option: exit status $status, expected 0"
  grep -qxF -- "$line" merge.txt || fail "brisalma-merge $option: no line '$line' in: $(cat merge.txt)"
  [[ ! -s merge.err ]] || fail "brisalma-merge $option wrote to standard error: $(cat merge.err)"
  [[ $(cat Brisalma.txt) == "earlier merge" && $(ls -A) == $'Brisalma.txt\nmerge.err\nmerge.txt' ]] ||
    fail "brisalma-merge $option wrote a file: $(ls -A)"
done

if ((failures > 0)); then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
echo "many files: all cases passed"
