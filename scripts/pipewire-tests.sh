#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the JACK-labelled tests against PipeWire's JACK: a private session
# bus and runtime folder, pipewire and wireplumber started here and stopped
# here by their process ids (on failure too), and the tests under pw-jack
# with YAV_TEST_JACK_SERVER telling them to use that server instead of
# starting jackd. Needs the ci build (./scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/ci/CTestTestfile.cmake ]; then
  echo "pipewire-tests.sh: no ci build to test; run ./scripts/test.sh first" \
    "(or: cmake --preset ci && cmake --build --preset ci)" >&2
  exit 2
fi

work=$(mktemp -d /tmp/yav-pipewire.XXXXXX)
pids=()
stop() {
  # Newest first: wireplumber, pipewire, then the bus.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

. scripts/private-pipewire.sh
pipewire_session_env
pipewire_start

# Ready once a JACK client gets through.
ready=0
for _ in $(seq 100); do
  if pw-jack jack_lsp >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "PipeWire's JACK does not answer" >&2
  tail -n 20 "$work/pipewire.log" "$work/wireplumber.log" >&2
  exit 1
fi

YAV_TEST_JACK_SERVER=default pw-jack ctest --preset ci -L jack --no-tests=error "$@"
