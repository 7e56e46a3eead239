#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hears what a user would: a private PipeWire (its own session bus, runtime
# and configuration folders) whose only sink is a null audio sink; there
# yav_sfsynth plays the phrase source through the console's choices, first a
# piano and then an organ preset, while the sink's monitor is recorded and
# measured with sox: not silent, and the organ brighter than the piano. Our
# programs run as on a desktop where the loader hands out jackd's libjack:
# without pw-jack and without LD_LIBRARY_PATH (JACK's own tools, which
# link that libjack, run under pw-jack). Then run.sh, run the way a desktop
# user runs it, must start the synthesizer and list its port, and run.sh
# --window the window program. Everything started here is stopped by its
# process id, on failure too. Needs the ci build (./scripts/test.sh makes
# it); run.sh makes the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/stop-pids.sh
. scripts/stop-pids.sh
bin=$root/build/ci/bin

work=$(mktemp -d /tmp/yav-audible.XXXXXX)
pids=()
stop() {
  exec 3>&- 2>/dev/null || true
  stop_pids
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "audible test: $*" >&2
  for f in "$work"/*.log; do
    [ -f "$f" ] || continue
    echo "--- $(basename "$f")" >&2
    tail -n 25 "$f" >&2
  done
  exit 1
}

. scripts/private-pipewire.sh
pipewire_session_env
# No device file in the private configuration: the default device (the
# system's GM SoundFont).
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/yav-null-sink.conf" <<'EOF'
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = yav-null
      node.description = "YAV null sink"
      media.class      = Audio/Sink
      audio.position   = [ FL FR ]
      object.linger    = true
    }
  }
]
EOF

pipewire_start
ready=0
for _ in $(seq 100); do
  if pw-jack jack_lsp 2>/dev/null | grep '^YAV null sink:playback_FL' > /dev/null; then ready=1; break; fi
  sleep 0.1
done
[ "$ready" -eq 1 ] || fail "PipeWire's JACK does not show the null sink"

# Waits until the file holds the text (a fixed string), at most $3 seconds.
wait_for() {
  local i
  for ((i = 0; i < ${3:-20} * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The number the console shows for the entry beginning with $2 in the list
# that follows the last heading $3 in the file (its lines end in CR LF).
number_of() {
  awk -v entry="$2" -v heading="$3" '
    { sub(/\r$/, "") }
    $0 == heading { n = ""; inlist = 1; next }
    inlist && index($0, ": " entry) { split($0, a, ":"); n = a[1] }
    END { if (n != "") print n }' "$1"
}

unset LD_LIBRARY_PATH
"$bin/yav_sfsynth" --verbose >"$work/sfsynth.log" 2>&1 &
synth_pid=$!
pids+=($synth_pid)
wait_for "$work/sfsynth.log" "yav_sfsynth: ready" 60 || fail "yav_sfsynth did not get ready"
grep -q '^yav_sfsynth: JACK library .*/pipewire-0.3/jack/' "$work/sfsynth.log" ||
  fail "yav_sfsynth did not load PipeWire's JACK library"
pw-jack jack_midiseq yav-phrase 48000 0 60 10000 12000 64 10000 24000 67 10000 36000 72 10000 \
  >"$work/midiseq.log" 2>&1 &
phrase_pid=$!
pids+=($phrase_pid)
for _ in $(seq 100); do pw-jack jack_lsp 2>/dev/null | grep '^yav-phrase:out' > /dev/null && break; sleep 0.1; done

# The phrase through the console's choices at bank 0, preset $1, recorded
# from the sink's monitor for 3 seconds into $2.
play() {
  local preset=$1 wav=$2 log="$work/console-$1.log" in out
  rm -f "$work/answers"
  mkfifo "$work/answers"
  "$bin/yav_example_console" <"$work/answers" >"$log" 2>&1 &
  local console=$!
  pids+=($console)
  exec 3>"$work/answers"
  wait_for "$log" "Choose MIDI Input:" || fail "the console asked nothing"
  sleep 0.3
  in=$(number_of "$log" "yav-phrase:out" "Choose MIDI Input:")
  [ -n "$in" ] || fail "the phrase source is not in the console's input list"
  echo "$in" >&3
  wait_for "$log" "Choose MIDI Output:" || fail "the console did not ask for an output"
  sleep 0.3
  out=$(number_of "$log" "yav_sfsynth:" "Choose MIDI Output:")
  [ -n "$out" ] || fail "yav_sfsynth is not in the console's output list"
  printf '%s\n0\n0\n%s\n' "$out" "$preset" >&3
  wait_for "$log" "Press ENTER to disconnect and exit" 30 || fail "the console did not connect"
  # The program change, and the samples it loads, before the recording.
  sleep 1
  timeout 4 pw-record -P '{ stream.capture.sink = true }' --target yav-null --rate 48000 --channels 2 \
    "$wav" >"$work/record-$preset.log" 2>&1 || true
  echo >&3
  exec 3>&-
  wait "$console" || fail "the console did not end cleanly"
  [ -s "$wav" ] || fail "nothing was recorded"
}

# RMS amplitude and spectral centroid (Hz) of the recording, mixed to mono.
measure() {
  local rms centroid
  rms=$(sox "$1" -n remix - stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
  centroid=$(sox "$1" -n remix - trim 0.5 2 stat -freq 2>&1 |
    awk 'NF == 2 && $1 + 0 > 20 { s += $1 * $2; p += $2 } END { if (p > 0) printf "%.0f", s / p; else print 0 }')
  echo "$rms $centroid"
}

play 0 "$work/piano.wav"
play 19 "$work/organ.wav"
read -r piano_rms piano_centroid <<<"$(measure "$work/piano.wav")"
read -r organ_rms organ_centroid <<<"$(measure "$work/organ.wav")"
echo "audible test: piano (preset 0): RMS $piano_rms, spectral centroid $piano_centroid Hz"
echo "audible test: organ (preset 19): RMS $organ_rms, spectral centroid $organ_centroid Hz"
awk -v p="$piano_rms" -v o="$organ_rms" 'BEGIN { exit !(p > 0.001 && o > 0.001) }' ||
  fail "the sink's monitor is silent"
awk -v p="$piano_centroid" -v o="$organ_centroid" 'BEGIN { exit !(o > p * 1.15 || p > o * 1.15) }' ||
  fail "the two presets sound alike"

# run.sh as a desktop user runs it: PipeWire that JACK's tools reach only
# through pw-jack. Our synthesizer is stopped first, so that run.sh starts
# its own.
for pid in "$synth_pid" "$phrase_pid"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
for _ in $(seq 100); do pw-jack jack_lsp 2>/dev/null | grep '^yav_sfsynth:' > /dev/null || break; sleep 0.1; done
rm -f "$work/answers"
mkfifo "$work/answers"
setsid ./scripts/run.sh --no-install <"$work/answers" >"$work/run.log" 2>&1 &
run=$!
pids+=($run)
exec 3>"$work/answers"
wait_for "$work/run.log" "Choose MIDI Input:" 600 || fail "run.sh did not reach its first question"
sleep 0.3
in=$(number_of "$work/run.log" "yav-phrase:out" "Choose MIDI Input:")
[ -n "$in" ] || fail "run.sh started no phrase source"
echo "$in" >&3
wait_for "$work/run.log" "Choose MIDI Output:" || fail "run.sh's program did not ask for an output"
sleep 0.3
[ -n "$(number_of "$work/run.log" "yav_sfsynth:" "Choose MIDI Output:")" ] ||
  fail "yav_sfsynth is not in run.sh's output list"
grep -F "PipeWire's JACK" "$work/run.log" || fail "run.sh did not say it uses PipeWire"
# Ending the dialogue (its input closed) ends run.sh, which stops what it
# started.
exec 3>&-
for _ in $(seq 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$run" 2>/dev/null || true
wait "$run" 2>/dev/null || true
for _ in $(seq 100); do pw-jack jack_lsp 2>/dev/null | grep -E '^(yav_sfsynth|yav-phrase):' > /dev/null || break; sleep 0.1; done
if pw-jack jack_lsp 2>/dev/null | grep -E '^(yav_sfsynth|yav-phrase):' > /dev/null; then
  fail "run.sh left what it started running"
fi
# run.sh --window: the same setup with the window program (on Qt's
# offscreen platform here). The window closed (its program ended, by its
# process id) ends run.sh, which stops what it started.
QT_QPA_PLATFORM=offscreen setsid ./scripts/run.sh --no-install --window </dev/null >"$work/run-window.log" 2>&1 &
run=$!
pids+=($run)
wait_for "$work/run-window.log" "(on PipeWire's JACK, for this run: yav_sfsynth" 600 ||
  fail "run.sh --window did not start the synthesizer on PipeWire"
window=""
for _ in $(seq 100); do
  window=$(pgrep -P "$run" -x yav_example || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "run.sh --window did not run yav_example"
sleep 2
kill -0 "$window" 2>/dev/null || fail "yav_example ended by itself"
kill -TERM "$window"
for _ in $(seq 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run" 2>/dev/null && fail "run.sh --window did not end with its window"
wait "$run" 2>/dev/null || true
for _ in $(seq 100); do pw-jack jack_lsp 2>/dev/null | grep -E '^(yav_sfsynth|yav-phrase):' > /dev/null || break; sleep 0.1; done
if pw-jack jack_lsp 2>/dev/null | grep -E '^(yav_sfsynth|yav-phrase):' > /dev/null; then
  fail "run.sh --window left what it started running"
fi
echo "audible test: run.sh --window ran yav_example and stopped what it started when it closed"
echo "audible test: passed"
