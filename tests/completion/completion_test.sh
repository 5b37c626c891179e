#!/usr/bin/env bash
# The bash completion of every program, in real bash with bash-completion
# loaded: each row is a command line as typed, the words bash splits it into
# (COMP_WORDBREAKS holds "=", so --color=a is three words: --color, = and
# a; '' is the empty word being completed) and the candidates it must
# offer, sorted ("-" for none).  Files are completed in a scratch folder
# holding a.txt, b.log and the folder dir.
#
#   completion_test.sh SOURCE_DIR
set -uo pipefail

source_dir=$1
loader=/usr/share/bash-completion/bash_completion
if [[ ! -r $loader ]]; then
  if ((EUID == 0)); then
    echo "FAIL: no $loader: tools/prerequisites test installs bash-completion"
    exit 1
  fi
  echo "SKIPPED: no $loader (Debian's bash-completion), and not root to install it"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch a.txt b.log && mkdir dir

rows=(
  "brisalma-grep --color=a|brisalma-grep --color = a|always auto"
  "brisalma-grep --color=|brisalma-grep --color = ''|always auto never"
  "brisalma-grep --colour=n|brisalma-grep --colour = n|never"
  "brisalma-grep --binary-files=t|brisalma-grep --binary-files = t|text"
  "brisalma-grep --directories=r|brisalma-grep --directories = r|read recurse"
  "brisalma-grep -d s|brisalma-grep -d s|skip"
  "brisalma-grep --devices=|brisalma-grep --devices = ''|read skip"
  "brisalma-grep --exclude-from=a|brisalma-grep --exclude-from = a|a.txt"
  "brisalma-grep -m |brisalma-grep -m ''|-"
  "brisalma-grep --max-count=|brisalma-grep --max-count = ''|-"
  "brisalma-grep --col|brisalma-grep --col|--color --color= --colour --colour="
  "brisalma-grep --js|brisalma-grep --js|--json"
  "brisalma-grep --pr|brisalma-grep --pr|--progress"
  "brisalma-grep --color |brisalma-grep --color ''|a.txt b.log dir"
  "brisalma-grep -e metal |brisalma-grep -e metal ''|a.txt b.log dir"
  "Brisalma |Brisalma ''|-"
  "Brisalma metal |Brisalma metal ''|a.txt b.log dir"
  "Brisalma 2 |Brisalma 2 ''|-"
  "Brisalma 2 metal |Brisalma 2 metal ''|a.txt b.log dir"
  "Brisalma metal a.txt |Brisalma metal a.txt ''|-"
  "Brisalma-monad 1 metal b|Brisalma-monad 1 metal b|b.log"
  "brisalma-merge |brisalma-merge ''|dir"
  "brisalma-merge dir |brisalma-merge dir ''|a.txt b.log dir"
  "brisalma-merge -o |brisalma-merge -o ''|a.txt b.log dir"
  "brisalma-merge -n |brisalma-merge -n ''|-"
  "brisalma-merge -n 3 |brisalma-merge -n 3 ''|dir"
  "brisalma-merge -o out.txt --counts |brisalma-merge -o out.txt --counts ''|dir"
  "brisalma-merge --identify |brisalma-merge --identify ''|a.txt b.log dir"
  "brisalma-merge --part=|brisalma-merge --part = ''|-"
  "brisalma-merge --c|brisalma-merge --c|--counts"
  "brisalma-merge --|brisalma-merge --|--counts --help --identify --part= --version"
  "brisalma-grep --index=a|brisalma-grep --index = a|a.txt"
  "brisalma-grep --index |brisalma-grep --index ''|a.txt b.log dir"
  "brisalma-grep --ind|brisalma-grep --ind|--index --index="
  "brisalma-index |brisalma-index ''|a.txt b.log dir"
  "brisalma-index a.txt -o b|brisalma-index a.txt -o b|b.log"
  "brisalma-index --verify a.txt --index=|brisalma-index --verify a.txt --index = ''|a.txt b.log dir"
  "brisalma-index -j |brisalma-index -j ''|-"
  "brisalma-index --v|brisalma-index --v|--verify --version"
)

out=$(bash --norc --noprofile -c '
  source "$1" || exit 1
  shift
  for file in "$1"/completion/*; do source "$file" || exit 1; done
  shift
  for row in "$@"; do
    IFS="|" read -r line words want <<< "$row"
    eval "COMP_WORDS=($words)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    registered=$(complete -p "${COMP_WORDS[0]}" 2> /dev/null) || { echo "FAIL: $line: no completion for ${COMP_WORDS[0]}"; continue; }
    function=${registered#*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf "%s\n" "${COMPREPLY[@]}" | sed "s|/$||" | sort -u | grep -v "^$" | tr "\n" " ")
    got=${got% }
    [[ -n $got ]] || got=-
    [[ $got == "$want" ]] || echo "FAIL: \"$line\": offers \"$got\", expected \"$want\""
  done
  echo done
' bash "$loader" "$source_dir" "${rows[@]}" 2>&1)
printf '%s\n' "$out"
[[ $(tail -n 1 <<< "$out") == done ]] || { echo "FAIL: the completions did not all run"; exit 1; }
if grep -q '^FAIL' <<< "$out"; then
  exit 1
fi
echo "completion: all ${#rows[@]} rows passed"
