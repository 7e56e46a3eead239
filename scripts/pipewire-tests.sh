#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the JACK-labelled tests against PipeWire's JACK: a private session
# bus and runtime folder, pipewire and wireplumber started here and stopped
# here by their process ids (on failure too), and the tests under pw-jack
# with YAV_TEST_JACK_SERVER telling them to use that server instead of
# starting jackd. Then the toolkit without pw-jack, in a program that links
# the system's libjack itself (yav_jack_library_probe): it must reach the
# session through PipeWire's own JACK library, list the session's source and
# play into a sink there; and with a private jackd named as
# JACK_DEFAULT_SERVER beside the session, it must use that jackd. Needs the
# ci build (./scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/stop-pids.sh
. scripts/stop-pids.sh
if [ ! -f build/ci/CTestTestfile.cmake ]; then
  echo "pipewire-tests.sh: no ci build to test; run ./scripts/test.sh first" \
    "(or: cmake --preset ci && cmake --build --preset ci)" >&2
  exit 2
fi

work=$(mktemp -d /tmp/yav-pipewire.XXXXXX)
pids=()
stop() {
  # Newest first: wireplumber, pipewire, then the bus.
  stop_pids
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

# Without pw-jack: the loader hands out the system's libjack (jackd's on
# Debian), which cannot reach PipeWire.
unset LD_LIBRARY_PATH
probe=build/ci/test-bin/yav_jack_library_probe
fail() {
  echo "pipewire-tests.sh: $*" >&2
  for f in "$work"/*.log; do echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; done
  exit 1
}
# Waits until jack_lsp (through $1) lists a port that begins with $2.
wait_port() {
  local _
  for _ in $(seq 100); do $1 jack_lsp 2>/dev/null | grep "^$2" > /dev/null && return 0; sleep 0.1; done
  return 1
}
pw-jack jack_midiseq yav-pw-source 48000 0 60 1000 >"$work/pw-source.log" 2>&1 &
pids+=($!)
pw-jack jack_midi_dump yav-pw-dump >"$work/pw-dump.log" 2>&1 &
pids+=($!)
wait_port pw-jack yav-pw-source:out || fail "the session's MIDI source did not start"
wait_port pw-jack yav-pw-dump: || fail "the session's MIDI dump did not start"
sink=$(pw-jack jack_lsp 2>/dev/null | grep -m 1 '^yav-pw-dump:')

"$probe" send "$sink" >"$work/probe-pw.log" 2>&1 || fail "the probe did not send on PipeWire"
grep -qx "in: yav-pw-source:out" "$work/probe-pw.log" || fail "the session's source is not listed"
grep -q '^library: .*/pipewire-0.3/jack/libjack.so' "$work/probe-pw.log" ||
  fail "the toolkit did not load PipeWire's JACK library"
if grep -q '^linked: .*pipewire-0.3' "$work/probe-pw.log"; then fail "the probe's own libjack is PipeWire's"; fi
for _ in $(seq 50); do grep -qi '90 3c 64' "$work/pw-dump.log" && break; sleep 0.1; done
grep -qi '90 3c 64' "$work/pw-dump.log" || fail "the note sent through the toolkit did not arrive"
echo "pipewire-tests.sh: without pw-jack, a program linking libjack reached PipeWire through the toolkit"

# A private jackd named as JACK_DEFAULT_SERVER beside the session: it is used.
export JACK_DEFAULT_SERVER=yav-pw-beside-$$
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_port "" system: || fail "the private jackd did not start"
jack_midiseq yav-jackd-source 48000 0 60 1000 >"$work/jackd-source.log" 2>&1 &
pids+=($!)
wait_port "" yav-jackd-source:out || fail "the jackd's MIDI source did not start"
"$probe" list >"$work/probe-jackd.log" 2>&1 || fail "the probe failed beside jackd"
grep -qx "in: yav-jackd-source:out" "$work/probe-jackd.log" || fail "the jackd's source is not listed"
if grep -q "yav-pw-source" "$work/probe-jackd.log"; then fail "the session's ports were listed, not the jackd's"; fi
if grep -q '^library: .*pipewire-0.3' "$work/probe-jackd.log"; then fail "PipeWire's library was loaded"; fi
echo "pipewire-tests.sh: with a jackd named beside the session, the jackd was used"
