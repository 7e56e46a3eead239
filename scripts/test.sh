#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, builds with warnings as errors, and runs every test.
# Tests that need a JACK server or FluidSynth start private ones themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

# --no-install: the packages are there already (CI installs them first).
if [ "${1:-}" != --no-install ]; then ./scripts/install-deps.sh all; fi
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# The tests with real JACK peers run afterwards, apart from the rest: on a
# busy machine the dummy driver runs late, and JACK drops MIDI in late
# cycles. Each starts a private server; a machine holds at most 8, shared
# with anyone else's, so only a few run at once.
ctest --preset ci -j "$(nproc)" -LE jack --no-tests=error
# jack2 keeps its metadata in a Berkeley DB environment in /dev/shm, which
# now and then kills a JACK process with a bus error as it opens it, whatever
# the process does: a failed test runs once more, so that a failure that
# stands is one that repeats.
ctest --preset ci -j "${YAV_JACK_TEST_JOBS:-4}" -L jack --no-tests=error --repeat until-pass:2
