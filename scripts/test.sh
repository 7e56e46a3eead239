#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, and runs every test.
# Tests that need a JACK server or FluidSynth start private ones themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
