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
# jack2 keeps its metadata in a Berkeley DB environment in /dev/shm, which a
# jackd ending cleanly deletes under the clients there; one opening it just
# then can die of a bus error. As root each test program that starts servers
# has a /dev/shm of its own (tests/support/jack_server.cpp); otherwise they
# share one, and a failed test runs once more, so that a failure that stands
# is one that repeats.
repeat=()
if [ "$(id -u)" -ne 0 ]; then repeat=(--repeat until-pass:2); fi
ctest --preset ci -j "${YAV_JACK_TEST_JOBS:-4}" -L jack --no-tests=error "${repeat[@]}"
