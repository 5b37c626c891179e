#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the Debian package,
# then checks what a user gets: every program runs from bin/, every program
# has a man page that man finds by the program's name and renders without a
# warning, and the package holds exactly the installed files, the project's
# version and the libraries the programs really link, and passes lintian.
#
#   install_test.sh BUILD_DIR VERSION SOURCE_DIR
set -uo pipefail

build=$1
version=$2
source_dir=$3
deb=
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install into a scratch prefix"
  exit 1
fi

# The programs a user must find, and how each proves that it runs: the
# arguments, the exit status and a line its output must hold.
programs=(
  "Brisalma||0|Usage: Brisalma [AtMostLevenshteinDistance] string textualfile"
  "Brisalma-monad||0|Usage: Brisalma [AtMostLevenshteinDistance] string textualfile"
  "brisalma-merge|-h|0|Usage: brisalma-merge [-o DUMP] JOBS FILE..."
  "brisalma-merge|--version|0|brisalma-merge $version"
  "brisalma-grep|--version|0|brisalma-grep $version"
  "brisalma-index|--version|0|brisalma-index $version"
)
for row in "${programs[@]}"; do
  IFS='|' read -r name args status line <<< "$row"
  exe=$prefix/bin/$name
  if [[ ! -x $exe ]]; then
    fail "$name is not installed in bin/"
    continue
  fi
  # shellcheck disable=SC2086 # args is a word list
  out=$(cd "$scratch" && "$exe" $args 2>&1)
  got=$?
  [[ $got == "$status" ]] || fail "$name $args: exit status $got, expected $status"
  grep -qxF -- "$line" <<< "$out" || fail "$name $args: no line '$line' in its output"
done

# A real search with each installed searcher, so that a program installed
# without what it needs at run time, or under the other's name, is caught.
printf 'metal\nmetals\nmettle\n' > "$scratch/words.txt"
for row in "Brisalma|Enforcing DUDAZOVED i.e. hexadecuple-threads ..." \
  "Brisalma-monad|Enforcing MONAD i.e. single-thread ..."; do
  IFS='|' read -r name line <<< "$row"
  [[ -x $prefix/bin/$name ]] || continue
  rm -f "$scratch/Brisalma.txt"
  out=$(cd "$scratch" && "$prefix/bin/$name" 1 metal words.txt 2>&1)
  [[ $? == 0 && $out == *"Brisalma: Done." ]] || fail "$name 1 metal words.txt did not end in Done: $out"
  grep -qxF -- "$line" <<< "$out" || fail "$name: no start-up line '$line'"
  [[ $(cat "$scratch/Brisalma.txt" 2> /dev/null) == $'metal\r\nmetals\r' ]] ||
    fail "$name 1 metal words.txt: unexpected dump"
done

# Every program in bin/ has its man page, compressed, found by its name as
# "man NAME" finds it, rendered without a warning, naming the program and
# the version.
man1=$prefix/share/man/man1
for exe in "$prefix"/bin/*; do
  name=${exe##*/}
  page=$man1/$name.1.gz
  if [[ ! -e $page ]]; then
    fail "no man page $name(1) for bin/$name"
    continue
  fi
  found=$(MANPATH=$prefix/share/man man -w "$name" 2> /dev/null)
  [[ $found == "$man1"/* ]] || fail "man $name finds '$found', not a page in $man1"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
  [[ -z $warnings ]] || fail "man -l $name.1 warns: $warnings"
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [[ -z $warnings ]] || fail "groff -man -ww $name.1 warns: $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2> /dev/null)
  name_section=$(sed -n '/^NAME/,/^[A-Z]/p' <<< "$text")
  [[ $name_section == *"$name"* ]] || fail "$name.1: the NAME section does not name $name"
  grep -q "Brisalma $version" <<< "$text" || fail "$name.1 does not show version $version"
done
# Pages that are not a program's are not installed by mistake either.
for page in "$man1"/*; do
  name=$(basename "$page" .1.gz)
  [[ -x $prefix/bin/$name ]] || fail "man page $name.1 belongs to no installed program"
done

# A bash completion file completes an installed program and is valid bash.
for file in "$prefix"/share/bash-completion/completions/*; do
  [[ -e $file ]] || continue
  name=${file##*/}
  [[ -x $prefix/bin/$name ]] || fail "bash completion $name belongs to no installed program"
  bash -n "$file" 2> /dev/null || fail "bash completion $name is not valid bash"
done

# The Debian package.
if ! command -v dpkg-shlibdeps > /dev/null; then
  fail "dpkg-shlibdeps (Debian package dpkg-dev) is missing: the package cannot list its dependencies"
elif ! (cd "$build" && cpack -G DEB -B "$scratch/package") > "$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack -G DEB"
else
  debs=("$scratch"/package/*.deb)
  deb=${debs[0]}
  [[ ${#debs[@]} == 1 && -f $deb ]] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    fail "package version '$(dpkg-deb -f "$deb" Version)', project version $version"
  [[ $(basename "$deb") == brisalma_"$version"_*.deb ]] || fail "package file name $(basename "$deb")"

  # The package's files are the installed ones, under /usr.
  (cd "$prefix" && find . ! -type d | sed 's|^\./|./usr/|' | sort) > "$scratch/installed.txt"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort > "$scratch/packaged.txt"
  if ! diff "$scratch/installed.txt" "$scratch/packaged.txt" > "$scratch/files.diff"; then
    fail "package files differ from the installed ones (< installed, > packaged):"
    cat "$scratch/files.diff"
  fi

  # Depends names the package of each library the programs are linked to
  # (their NEEDED entries, as ldd resolves them).
  depends=$(dpkg-deb -f "$deb" Depends)
  depends_names=$(tr ',|' '\n' <<< "$depends" | awk '{ print $1 }')
  linked=0
  for exe in "$prefix"/bin/*; do
    readelf -h "$exe" > /dev/null 2>&1 || continue # a script
    resolved=$(ldd "$exe")
    for needed in $(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      lib=$(awk -v n="$needed" '$1 == n && $3 ~ /^\// { print $3 }' <<< "$resolved")
      [[ -n $lib ]] || continue
      linked=$((linked + 1))
      owner=$(dpkg -S "$(readlink -f "$lib")" 2> /dev/null || dpkg -S "/usr$lib" 2> /dev/null)
      owner=${owner%%:*}
      [[ -n $owner ]] || continue # a library of no package (a local build)
      grep -qxF "$owner" <<< "$depends_names" ||
        fail "Depends '$depends' lacks $owner (for ${exe##*/}'s $needed)"
    done
  done
  ((linked > 0)) || fail "readelf and ldd find no library of the installed programs"

  # A script's interpreter comes with the package, or with one it depends
  # on (python3 brings /usr/bin/python3 of python3-minimal), unless its
  # package is essential.
  provided=$depends_names
  for name in $depends_names; do
    provided+=$'\n'$(dpkg-query -W -f='${Pre-Depends},${Depends}' "$name" 2> /dev/null | tr ',|' '\n' | awk '{ print $1 }')
  done
  for exe in "$prefix"/bin/*; do
    readelf -h "$exe" > /dev/null 2>&1 && continue
    read -r shebang < "$exe"
    interpreter=${shebang#\#!}
    interpreter=${interpreter%% *}
    [[ $shebang == '#!'/* ]] || {
      fail "${exe##*/} is neither a program nor a script with an interpreter: $shebang"
      continue
    }
    owner=$(dpkg -S "$interpreter" 2> /dev/null)
    owner=${owner%%:*}
    [[ -n $owner ]] || {
      fail "${exe##*/}'s interpreter $interpreter belongs to no Debian package"
      continue
    }
    [[ $(dpkg-query -W -f='${Essential}' "$owner") == yes ]] && continue
    grep -qxF "$owner" <<< "$provided" ||
      fail "Depends '$depends' brings no $owner (for ${exe##*/}'s $interpreter)"
  done
fi

# The changelog's latest entry is this version's (lintian does not look).
top=$(zcat "$prefix/share/doc/brisalma/changelog.gz" 2> /dev/null | head -n 1)
[[ $top == "brisalma ($version) "* ]] || fail "the changelog's latest entry is '$top', not version $version's"

# The package's copyright is the project's licence, word for word, and
# claims no more than it grants.
copyright=$prefix/share/doc/brisalma/copyright
if [[ ! -f $copyright ]]; then
  fail "no share/doc/brisalma/copyright"
else
  licence=$(cat "$source_dir/LICENSE")
  [[ $(cat "$copyright") == *"$licence" ]] || fail "share/doc/brisalma/copyright does not end with LICENSE"
  grep -q '^MIT License$' "$copyright" || fail "share/doc/brisalma/copyright names no MIT License"
  ! grep -qi 'all rights reserved' "$copyright" || fail "share/doc/brisalma/copyright reserves all rights"
fi

# Debian's checks of the package: no error and no warning (an information
# tag is advice).
if [[ -z $deb || ! -f $deb ]]; then
  :
elif command -v lintian > /dev/null; then
  lintian --fail-on error,warning "$deb" > "$scratch/lintian.txt" 2> "$scratch/lintian.err"
  status=$?
  if ((status != 0)) || grep -q '^[EW]: ' "$scratch/lintian.txt"; then
    fail "lintian (status $status) finds errors or warnings in the package:"
    cat "$scratch/lintian.txt" "$scratch/lintian.err"
  fi
elif ((EUID == 0)); then
  fail "lintian is missing: tools/prerequisites cluster installs it"
else
  echo "lintian: SKIPPED, not installed and not root to install it (tools/prerequisites cluster)"
fi

if ((failures > 0)); then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
echo "install and package: all checks passed"
