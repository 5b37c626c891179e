#!/usr/bin/env bash
# The layers of src/, lowest first.  A file may include headers of its own
# layer and of the layers below it; nothing includes src/app, whose files are
# entry points.  Every quoted include names its layer directory
# ("scan/worker.h"), so that the direction of each arrow can be read off it.
# The driver's block engine (driver/engine/) knows nothing of the programs
# that run it: of the driver it includes only its own headers.
#
#   check_layers.sh SRC_DIR     lists every include that breaks the rules;
#                               exit status 1 when there is one
#   check_layers.sh --self-test runs the check on small trees made for the
#                               purpose, one per rule, and on a clean tree
set -euo pipefail

LAYERS=(common match scan driver app)

# rank NAME: position of NAME in LAYERS, or -1.
rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    if [[ ${LAYERS[$i]} == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

# check_tree SRC: prints one line per broken rule; status 1 when any.
check_tree() {
  local src=${1%/} bad=0 files=0 file rel own own_rank lineno text target dir dir_rank
  while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    own=${rel%%/*}
    own_rank=$(rank "$own")
    if [[ $rel != */* || $own_rank -lt 0 ]]; then
      echo "$rel: not inside a layer directory (${LAYERS[*]})"
      bad=1
      continue
    fi
    files=$((files + 1))
    while IFS=: read -r lineno text; do
      [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] || continue
      target=${BASH_REMATCH[1]}
      dir=${target%%/*}
      dir_rank=$(rank "$dir")
      if [[ $target != */* || $dir_rank -lt 0 ]]; then
        echo "$rel:$lineno: \"$target\" names no layer directory"
        bad=1
      elif [[ $dir == app ]]; then
        echo "$rel:$lineno: \"$target\" includes an entry point (app)"
        bad=1
      elif ((dir_rank > own_rank)); then
        echo "$rel:$lineno: \"$target\" points up from $own to $dir"
        bad=1
      elif [[ $rel == driver/engine/* && $dir == driver && $target != driver/engine/* ]]; then
        echo "$rel:$lineno: \"$target\" points out of the engine to a program's driver"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
    -o -name '*.c' -o -name '*.inc' \) -print0 | sort -z)
  if ((files == 0)); then
    echo "$src: no source files found"
    return 1
  fi
  return "$bad"
}

# expect NAME STATUS PATTERN TREE: the check on TREE ends with STATUS and its
# report matches the extended regex PATTERN.
expect() {
  local name=$1 want=$2 pattern=$3 tree=$4 got=0 report
  report=$(check_tree "$tree") || got=$?
  if [[ $got != "$want" ]] || ! grep -Eq -- "$pattern" <<< "$report"; then
    echo "self-test '$name': status $got (want $want), report:"
    echo "$report"
    return 1
  fi
}

self_test() {
  local root
  root=$(mktemp -d)
  trap 'rm -rf "$root"' RETURN
  # put TREE FILE LINE...: writes FILE of TREE with one line per argument.
  put() {
    local tree=$1 file=$2
    shift 2
    mkdir -p "$root/$tree/$(dirname "$file")"
    printf '%s\n' "$@" > "$root/$tree/$file"
  }
  put clean common/sizes.h '#pragma once'
  put clean match/m.h '#include "common/sizes.h"' '#include <cstdint>'
  put clean scan/s.h '#include "match/m.h"' '#include "scan/t.h"'
  put clean scan/t.h '  #  include "common/sizes.h"'
  put clean driver/d.cpp '#include "scan/s.h"' '#include "common/sizes.h"' \
    '#include "driver/engine/e.h"'
  put clean driver/engine/e.h '#include "driver/engine/f.h"' '#include "scan/s.h"'
  put clean app/main.cpp '#include "driver/d.h"'
  put up common/sizes.h '#pragma once'
  put up match/m.h '#include "scan/s.h"'
  put sideways common/sizes.h '#pragma once'
  put sideways driver/d.cpp '#include "app/main.h"'
  put within-app app/main.cpp '#include "app/other.h"'
  put unnamed scan/s.cpp '#include "worker.h"'
  put dotdot scan/s.cpp '#include "../driver/d.h"'
  put stray common/a.h '#pragma once'
  put stray extra/x.h '#pragma once'
  put empty README ''
  put engine driver/engine/e.cpp '#include "driver/engine/e.h"' '#include "driver/run.h"'
  local failed=0
  expect "clean tree" 0 '^$' "$root/clean" || failed=1
  expect "upward include" 1 'match/m.h:1: "scan/s.h" points up from match to scan' "$root/up" ||
    failed=1
  expect "include of app" 1 'driver/d.cpp:1: "app/main.h" includes an entry point' \
    "$root/sideways" || failed=1
  expect "app including app" 1 'app/main.cpp:1: "app/other.h" includes an entry point' \
    "$root/within-app" || failed=1
  expect "include without layer" 1 'scan/s.cpp:1: "worker.h" names no layer' "$root/unnamed" ||
    failed=1
  expect "relative include" 1 '"../driver/d.h" names no layer' "$root/dotdot" || failed=1
  expect "file outside the layers" 1 'extra/x.h: not inside a layer' "$root/stray" || failed=1
  expect "no sources" 1 'no source files' "$root/empty" || failed=1
  expect "engine including the driver" 1 \
    'driver/engine/e.cpp:2: "driver/run.h" points out of the engine' "$root/engine" || failed=1
  return "$failed"
}

case "${1:-}" in
  --self-test) self_test ;;
  '' | -*)
    echo "usage: check_layers.sh SRC_DIR | --self-test" >&2
    exit 2
    ;;
  *) check_tree "$1" ;;
esac
