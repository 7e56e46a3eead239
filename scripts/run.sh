#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, builds, and runs yav_example_console (or, with
# --window, the window program yav_example), with sound where the machine
# can make it:
#
# - A JACK server that answers (jackd, or PipeWire's JACK through the
#   system's libjack) is used. A PipeWire session that only pw-jack reaches
#   ($XDG_RUNTIME_DIR/pipewire-0 and pw-jack installed): JACK's own tools
#   used here run under pw-jack; our programs find PipeWire's JACK library
#   themselves.
# - On such a server this starts yav_sfsynth (unless a client of that name
#   runs), its audio joined to the playback ports, and a MIDI source playing
#   a short phrase where the graph has no MIDI source yet.
# - With no server, a private jackd for the run: on the first ALSA playback
#   card, or with the dummy driver (silent) where there is none.
#
# Only what this started is stopped at the end, also when the dialogue is
# ended by Ctrl+C or the terminal is closed.
#
#   scripts/run.sh            install, build, run the console
#   scripts/run.sh --window   the same with the window program
#   scripts/run.sh --no-install [--window]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/stop-pids.sh
. scripts/stop-pids.sh

install=1
target=yav_example_console
for arg in "$@"; do
  case $arg in
    --no-install) install=0 ;;
    --window) target=yav_example ;;
    *)
      echo "usage: scripts/run.sh [--no-install] [--window]" >&2
      exit 2
      ;;
  esac
done
if [ "$install" -eq 1 ]; then ./scripts/install-deps.sh run; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target "$target" sfman32 yav_sfsynth
program=$root/build/release/bin/$target
synth=$root/build/release/bin/yav_sfsynth

work=$(mktemp -d)
# What this starts runs in sessions of its own, so that Ctrl+C or a closed
# terminal reaches only this script and the program; the script then stops
# the JACK clients first and the server last. jackd signalled while its
# clients are still leaving waits seconds for them before it ends.
jackd_pid=""
pids=()
runner=()
cleanup() {
  # The clients first, last started first.
  stop_pids
  if [ -n "$jackd_pid" ]; then
    # Until only the server's own ports are left.
    for _ in $(seq 40); do
      jack_lsp 2>/dev/null | grep -v '^system:' > /dev/null || break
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

export JACK_NO_START_SERVER=1
lsp() { "${runner[@]}" jack_lsp "$@" 2>/dev/null; }

# The first ALSA card with a playback device, as hw:N; empty when none.
first_playback_card() {
  local pcm
  [ -r /proc/asound/pcm ] || return 0
  pcm=$(grep -m 1 ': playback' /proc/asound/pcm || true)
  [ -n "$pcm" ] || return 0
  echo "hw:$((10#${pcm%%-*}))"
}

start_private_server() {
  local card=$1
  export JACK_DEFAULT_SERVER=yav-run-$$
  if [ -n "$card" ]; then
    setsid jackd -n "$JACK_DEFAULT_SERVER" -d alsa -d "$card" -P -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
  else
    setsid jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
  fi
  jackd_pid=$!
  for _ in $(seq 100); do
    lsp >/dev/null && return 0
    kill -0 "$jackd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$jackd_pid" 2>/dev/null || true
  wait "$jackd_pid" 2>/dev/null || true
  jackd_pid=""
  return 1
}

if lsp >/dev/null; then
  where="the running JACK server"
elif [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && command -v pw-jack >/dev/null &&
  pw-jack jack_lsp >/dev/null 2>&1; then
  runner=(pw-jack)
  # PipeWire's JACK ignores a server's name; so do our programs, on it.
  unset JACK_DEFAULT_SERVER
  where="PipeWire's JACK"
else
  card=$(first_playback_card)
  if [ -n "$card" ] && start_private_server "$card"; then
    echo "No JACK server runs: a private jackd on the sound card $card (ALSA) for this run."
    where="a private JACK server on $card"
  else
    if [ -n "$card" ]; then
      echo "jackd could not open the sound card $card (another program may hold it):" >&2
      tail -n 3 "$work/jackd.log" >&2 || true
    fi
    if ! start_private_server ""; then
      echo "The private JACK server did not start:" >&2
      cat "$work/jackd.log" >&2
      exit 1
    fi
    echo "No JACK server runs and no sound card was found: a private jackd with the dummy driver for" \
      "this run. Nothing will be heard: the dummy driver keeps time but has no speaker behind it."
    where="a private JACK server (dummy driver, silent)"
  fi
fi

# The synthesizer reads the same device file as the manager library beside
# it, so each SoundFont device plays the presets the lists show for it. Its
# audio goes to the playback ports.
started=()
if ! lsp | grep '^yav_sfsynth:' > /dev/null; then
  setsid "$synth" >"$work/sfsynth.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^yav_sfsynth: ready' "$work/sfsynth.log" && lsp | grep '^yav_sfsynth:' > /dev/null && break
    sleep 0.1
  done
  if ! grep -q '^yav_sfsynth: ready' "$work/sfsynth.log"; then
    echo "The SoundFont synthesizer did not start:" >&2
    cat "$work/sfsynth.log" >&2
    exit 1
  fi
  grep '^yav_sfsynth: not serving' "$work/sfsynth.log" >&2 || true
  started+=(yav_sfsynth)
fi

# A MIDI source: a port of MIDI type that sends (a keyboard, a sequencer);
# ALSA's "Midi Through" port, which PipeWire's MIDI bridge shows on every
# desktop, plays nothing of its own.
has_midi_source() {
  lsp -p -t | awk '
    /^[^ \t]/ { output = 0; through = /Midi Through/; next }
    through { next }
    /properties:/ { output = ($0 ~ /output/); next }
    /midi/ && output { found = 1 }
    END { exit !found }'
}
if ! has_midi_source; then
  rate=$("${runner[@]}" jack_samplerate 2>/dev/null || echo 48000)
  # A C major arpeggio, looping every second.
  q=$((rate / 4))
  setsid "${runner[@]}" jack_midiseq yav-phrase "$rate" 0 60 $((q * 5 / 6)) "$q" 64 $((q * 5 / 6)) \
    $((q * 2)) 67 $((q * 5 / 6)) $((q * 3)) 72 $((q * 5 / 6)) >"$work/midiseq.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    lsp | grep '^yav-phrase:' > /dev/null && break
    sleep 0.1
  done
  started+=("a MIDI source playing a phrase (yav-phrase)")
fi

if [ ${#started[@]} -gt 0 ]; then
  printf '(on %s, for this run: %s)\n' "$where" "$(IFS=,; echo "${started[*]}" | sed 's/,/, /g')"
else
  echo "(on $where)"
fi
if [ "$target" = yav_example ]; then
  echo "The window lists the MIDI ports it finds as it opens; a source started later needs the" \
    "window program restarted."
fi
"$program"
