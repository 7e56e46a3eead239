#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that libyav.so exports exactly the names listed in
# toolkit/libyav.symbols: the toolkit's ABI, which changes only on purpose.
#   scripts/abi-check.sh [LIBRARY...]           check (default: the ci build's)
#   scripts/abi-check.sh --update [LIBRARY]     write the list from LIBRARY
# A name that appears is a new export (hidden by toolkit/libyav.map unless it
# is meant); one that goes is a change for every program linked with the
# library, and calls for a new soname (VERSION and SOVERSION in
# toolkit/CMakeLists.txt). The list is of mangled names, sorted; the report
# shows them demangled.
set -euo pipefail
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
# Libraries named relative to where we were called from.
libraries=()
for library in "$@"; do
  case $library in /*) ;; *) library=$PWD/$library ;; esac
  libraries+=("$library")
done
cd "$(dirname "$0")/.."
[ ${#libraries[@]} -gt 0 ] || libraries=("$PWD/build/ci/bin/libyav.so")
set -- "${libraries[@]}"
list=toolkit/libyav.symbols

for tool in nm c++filt; do
  if ! command -v "$tool" > /dev/null; then
    echo "abi-check: $tool not found (apt-get install binutils)" >&2
    exit 2
  fi
done

# Every defined dynamic name, without its version (there is none today).
exported() {
  nm -D --defined-only --format=posix "$1" | awk '{ sub(/@.*/, "", $1); print $1 }' | LC_ALL=C sort -u
}

if [ "$update" = 1 ]; then
  [ -f "$1" ] || { echo "abi-check: $1: no such library (build it first)" >&2; exit 2; }
  {
    echo "# SPDX-License-Identifier: MIT"
    echo "# What libyav.so exports, mangled and sorted: scripts/abi-check.sh compares the"
    echo "# built library with it, and scripts/abi-check.sh --update writes it anew."
    exported "$1"
  } > "$list"
  echo "abi-check: $list: $(grep -vc '^#' "$list") names, from $1"
  exit 0
fi

expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
grep -v '^#' "$list" > "$expected"
status=0
for library in "$@"; do
  if [ ! -f "$library" ]; then
    echo "abi-check: $library: no such library (build it first)" >&2
    exit 2
  fi
  if report=$(diff "$expected" <(exported "$library")); then
    echo "abi-check: $library exports the $(wc -l < "$expected") names of $list"
  else
    echo "abi-check: $library does not export what $list lists:" >&2
    # "-" names the list has and the library lacks; "+" new ones.
    grep '^[<>]' <<< "$report" | sed 's/^</-/; s/^>/+/' | c++filt >&2
    echo "abi-check: if the change is meant: scripts/abi-check.sh --update $library, and commit" >&2
    status=1
  fi
done
exit $status
