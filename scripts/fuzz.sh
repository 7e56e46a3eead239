#!/usr/bin/env bash
# Runs every fuzz target for a bounded time (seconds, default 60) on a copy of
# its seed corpus, so the seeds in the repository stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "$bin"/fuzz_*; do
  name=$(basename "$target")
  seeds=fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/$name"/; fi
  echo "-- $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$name" 2>&1 | tail -n 12
done
