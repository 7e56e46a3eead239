#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, and runs every test.
# Tests that need a JACK server or FluidSynth start private ones themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh all
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# The tests with real JACK peers run on their own afterwards: on a busy
# machine the dummy driver runs late, and JACK drops MIDI in late cycles.
ctest --preset ci -j "$(nproc)" -LE jack --no-tests=error
ctest --preset ci -L jack --no-tests=error
