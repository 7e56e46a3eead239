#!/usr/bin/env bash
# Installs what is needed, builds, and runs yav_example_console.
#
# With a JACK server of your own running, the program uses it. Otherwise, for
# the length of the run, this starts a private JACK server (dummy driver, so no
# sound card is needed), FluidSynth on the system's General MIDI SoundFont as
# a MIDI output, and a MIDI source that plays a short phrase, so that every
# list has something real in it. Everything it started is stopped at the end,
# also when the dialogue is ended by Ctrl+C or the terminal is closed.
#
#   scripts/run.sh            install, build, run
#   scripts/run.sh --no-install
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" != "--no-install" ]; then ./scripts/install-deps.sh run; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target yav_example_console sfman32
program=$root/build/release/bin/yav_example_console

# Is a server of the user's own answering? Never start one by asking.
if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
  exec "$program"
fi

work=$(mktemp -d)
# What this starts runs in sessions of its own, so that Ctrl+C or a closed
# terminal reaches only this script and the program; the script then stops
# the JACK clients first and the server last. jackd signalled while its
# clients are still leaving waits seconds for them before it ends.
jackd_pid=""
pids=()
cleanup() {
  local i pid
  # One at a time, last started first: clients leaving together slow the
  # server down.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$jackd_pid" ]; then
    # Until only the server's own ports are left.
    for _ in $(seq 40); do
      jack_lsp 2>/dev/null | grep -qv '^system:' || break
      sleep 0.05
    done
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

export JACK_DEFAULT_SERVER=yav-run-$$
export JACK_NO_START_SERVER=1
setsid jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
if ! jack_lsp >/dev/null 2>&1; then
  echo "The private JACK server did not start:" >&2
  cat "$work/jackd.log" >&2
  exit 1
fi

# FluidSynth's shell reads from a FIFO that stays open, so it runs until it
# is stopped; its network shell server is never started.
soundfont=/usr/share/sounds/sf2/default-GM.sf2
mkfifo "$work/fluidsynth.in"
setsid sleep infinity >"$work/fluidsynth.in" &
pids+=($!)
setsid fluidsynth -a jack -m jack -g 0.3 "$soundfont" <"$work/fluidsynth.in" >"$work/fluidsynth.log" 2>&1 &
pids+=($!)

# A C major arpeggio, looping every second.
setsid jack_midiseq yav-phrase 48000 0 60 10000 12000 64 10000 24000 67 10000 36000 72 10000 \
  >"$work/midiseq.log" 2>&1 &
pids+=($!)

for _ in $(seq 100); do
  jack_lsp 2>/dev/null | grep -q '^fluidsynth-midi:midi' && jack_lsp 2>/dev/null | grep -q '^yav-phrase:' && break
  sleep 0.1
done

echo "(private JACK server $JACK_DEFAULT_SERVER with FluidSynth and a MIDI source, for this run)"
"$program"
