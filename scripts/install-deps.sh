#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # MIDI on JACK, and real peers for the tests
  jackd2 libjack-jackd2-dev fluidsynth
  # PipeWire's JACK, the other server users run, with a session bus for the tests
  pipewire pipewire-jack wireplumber dbus
  # FluidSynth as a library, for the SoundFont manager benchmark only
  libfluidsynth-dev
  # RtMidi, which the JACK layer's benchmark compares with
  librtmidi-dev
  # SoundFonts: the system's default GM one, and more for the tests
  fluid-soundfont-gm timgm6mb-soundfont
  # the window program
  qt6-base-dev libgl1-mesa-dev xvfb xauth
  # the Windows build, and its tests under Wine (wine32 needs the i386
  # architecture, added below; fonts-wine brings "MS Sans Serif")
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 fonts-wine python3
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
# The 32-bit Windows programs run on Wine's i386 half.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
