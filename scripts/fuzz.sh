#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for a bounded time (seconds, default 60), all side
# by side, each on a copy of its seed corpus, so the seeds in the repository
# stay as they are. What a target finds (crash, leak, timeout or
# out-of-memory inputs) is kept with the target's log in a folder under
# build/fuzz/findings, named when the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/bin
findings=build/fuzz/findings/$(date -u +%Y%m%dT%H%M%SZ)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first report of any sanitizer ends the target's run, so that libFuzzer
# writes the input that caused it (the build does not recover either).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

targets=("$bin"/fuzz_*)
if [ ! -x "${targets[0]}" ]; then
  echo "fuzz.sh: no fuzz targets in $bin; build the fuzz preset first" >&2
  exit 2
fi
mkdir -p "$findings"

# Side by side, each on a processor of its own where there are enough: each
# run is one process, and its coverage stops growing well within the time.
run_target() {
  local target=$1 name seeds status=0
  name=$(basename "$target")
  seeds=fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/$name"/; fi
  # A single input that runs 10 s is a hang, not a slow parse.
  "$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work/$name" >"$findings/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
}
echo "-- ${targets[*]##*/}: ${seconds}s each, side by side"
runs=()
for target in "${targets[@]}"; do
  run_target "$target" &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid" || true; done

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  log=$findings/$name.log
  status=$(cat "$work/$name.status" 2>/dev/null || echo 1)
  found=$(find "$findings" -maxdepth 1 -type f \
    \( -name "$name-crash-*" -o -name "$name-leak-*" -o -name "$name-timeout-*" \
       -o -name "$name-oom-*" \) | sort)
  echo "-- $name"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    tail -n 80 "$log"
    echo "-- $name FAILED (exit status $status)${found:+; found:}"
    [ -z "$found" ] || printf '   %s\n' $found
    failed+=("$name")
  else
    tail -n 12 "$log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: ${failed[*]} failed; inputs and logs kept in $findings" >&2
  exit 1
fi
rm -rf "$findings"
rmdir --ignore-fail-on-non-empty "$(dirname "$findings")"
