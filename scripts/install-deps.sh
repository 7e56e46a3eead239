#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the groups named (default: run test):
#   run      building and running the programs: build tools, libjack and a
#            JACK server, Qt 6, FluidSynth and a General MIDI SoundFont
#   test     what the tests, benchmarks, fuzz targets and install checks add
#   windows  what the Windows build and its tests under Wine add
#   all      every group
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(run test); fi

run_packages=(
  build-essential cmake ninja-build pkg-config
  # the manual pages' markup
  scdoc
  # MIDI on JACK, and a server to run on
  jackd2 libjack-jackd2-dev
  # the window program (Qt's CMake package looks for OpenGL)
  qt6-base-dev libgl1-mesa-dev
  # FluidSynth as a library, for yav_sfsynth, and the system's default GM SoundFont
  libfluidsynth-dev fluid-soundfont-gm
)
test_packages=(
  git googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the C++ format check (scripts/format-check.sh)
  clang-format
  # the fluidsynth program, a synthesizer for the tests and benchmarks to compare with
  fluidsynth
  # RtMidi, which the JACK layer's benchmark compares with
  librtmidi-dev
  # more SoundFonts for the tests (the two .sf3 ones are compressed, as
  # Debian ships them)
  timgm6mb-soundfont musescore-general-soundfont-small fluidr3mono-gm-soundfont
  # PipeWire's JACK, the other server users run, with a session bus: the
  # JACK tests run on it too
  pipewire pipewire-jack wireplumber dbus
  # measuring what the audible test records from PipeWire's null sink
  sox
  # the window tests' X server
  xvfb xauth
  # cpack -G DEB and its dependency list, and lintian to check the packages
  dpkg-dev file lintian
  # systemd-analyze, which checks yav_sfsynth's user unit (scripts/unit-check.sh),
  # and man, with which it finds the unit's manual page
  systemd man-db
)
# wine32 needs the i386 architecture, added below; fonts-wine brings
# "MS Sans Serif"; googletest's sources are built with MinGW for the MIDI
# tests under Wine.
windows_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 fonts-wine python3 xvfb xauth
  googletest
)

packages=()
windows=0
for group in "${groups[@]}"; do
  case $group in
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    windows) packages+=("${windows_packages[@]}"); windows=1 ;;
    all) packages+=("${run_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"); windows=1 ;;
    *) echo "usage: $0 [run] [test] [windows] [all]  (default: run test)" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
# The 32-bit Windows programs run on Wine's i386 half.
if [ "$windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -x i386 > /dev/null; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
# Another apt or dpkg at work (on a shared machine) is waited for, not failed on.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y --no-install-recommends "${packages[@]}"
