#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks yav_sfsynth's systemd user unit as an install writes it: the ci
# build installed (the programs' part) to a prefix of our own, then
# systemd-analyze --user verify on the unit there, which loads it as the
# user's service manager would, checks that its ExecStart program exists and
# that its manual page is found. Any complaint fails, not only an error:
# verify passes over an unknown key or a bad value with a warning. A copy
# with a misspelt key must be complained of, so that a check that has stopped
# looking is caught too.
#
# Needs no running systemd: verify runs the manager's loader on its own,
# given a runtime folder (XDG_RUNTIME_DIR) of ours. Installs nothing (the
# systemd package, scripts/install-deps.sh test, brings systemd-analyze).
# YAV_JOBS sets the build's parallelism (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${YAV_JOBS:-$(nproc)}
failures=0
pass() { printf 'ok   %s\n' "$*"; }
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

cmake --preset ci > /dev/null
cmake --build --preset ci -j "$jobs" > /dev/null

work=$(mktemp -d /tmp/yav-unit-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/ci --prefix "$prefix" --component programs > "$work/install.log"
unit=$prefix/share/systemd/user/yav-sfsynth.service

mkdir -m 700 "$work/runtime" "$work/home"
# verify <unit file>: what systemd-analyze says of it, with its status.
verify() {
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" MANPATH="$prefix/share/man" \
    systemd-analyze --user verify "$1" 2>&1
}

if [ ! -f "$unit" ]; then
  fail "the install wrote no share/systemd/user/yav-sfsynth.service"
elif said=$(verify "$unit") && [ -z "$said" ]; then
  pass "systemd-analyze --user verify finds nothing wrong with yav-sfsynth.service"
else
  fail "systemd-analyze --user verify on yav-sfsynth.service:"
  printf '%s\n' "$said" | sed 's/^/     /'
fi

if [ -f "$unit" ]; then
  # The unit as meant: started once ready, restarted on failure, the program
  # of this prefix with the options of the two files, the user's last.
  missing=""
  for line in "Type=notify" "Restart=on-failure" "After=pipewire.service wireplumber.service" \
              "EnvironmentFile=-/etc/default/yav-sfsynth" "EnvironmentFile=-%E/yav/sfsynth.conf" \
              "ExecStart=$prefix/bin/yav_sfsynth \$YAV_SFSYNTH_OPTIONS" "WantedBy=default.target"; do
    grep -qxF -- "$line" "$unit" || missing="$missing [$line]"
  done
  if [ -z "$missing" ] && [ "$(grep -n '^EnvironmentFile=-/etc' "$unit" | cut -d: -f1)" -lt \
                            "$(grep -n '^EnvironmentFile=-%E' "$unit" | cut -d: -f1)" ]; then
    pass "yav-sfsynth.service: Type=notify, restarted on failure, the prefix's program, /etc/default then the user's file"
  else
    fail "yav-sfsynth.service lacks or misorders:$missing"
  fi

  sed 's/^Restart=/Restrat=/' "$unit" > "$work/yav-sfsynth.service"
  if said=$(verify "$work/yav-sfsynth.service") && [ -z "$said" ]; then
    fail "systemd-analyze --user verify passes a unit with a misspelt key: the check sees nothing"
  else
    pass "a misspelt key is complained of"
  fi
fi

if [ "$failures" -ne 0 ]; then
  printf '%s unit check(s) failed\n' "$failures"
  exit 1
fi
printf 'all unit checks passed\n'
