#!/usr/bin/env bash
# Installs the release build into a temporary prefix and uses it as a user
# would: programs built outside the tree against the installed toolkit
# (find_package and pkg-config), and against the tree added with
# add_subdirectory, list MIDI ports and SoundFont devices, the
# installed console program lists "Default SoundFont" from a prefix other than
# the one it was installed to, and the Debian package holds what it should.
# Installs nothing (scripts/install-deps.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
build=$root/build/release
failures=0

pass() { printf 'ok   %s\n' "$*"; }
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

cmake --preset release > /dev/null
cmake --build --preset release -j "$jobs"

work=$(mktemp -d /tmp/yav-install-XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2> /dev/null || true
    wait "${pids[i]}" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Installed to one prefix and then moved: nothing may depend on where it was
# installed.
cmake --install "$build" --prefix "$work/installed" > "$work/install.log"
mv "$work/installed" "$work/prefix"
prefix=$work/prefix

# A private JACK server with one MIDI source, so that the MIDI lists have an
# entry that the installed toolkit must find.
export JACK_DEFAULT_SERVER=yav-install-$$ JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy > "$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_midiseq yav-install-source 48000 0 60 1000 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp 2> /dev/null | grep -q '^yav-install-source:' && break; sleep 0.1; done

# Each consumer names the version of the headers, one MIDI input (the
# source) and our manager's one device.
check_consumer() {
  local how=$1 program=$2 out=$work/$1.out
  if ! (cd / && env -u LD_LIBRARY_PATH "$program") > "$out" 2> "$work/$how.err"; then
    fail "$how consumer failed: $(cat "$work/$how.err")"
    return
  fi
  if grep -qx "yav $version" "$out" && grep -q '^MIDI input: .*yav-install-source' "$out" &&
     grep -qx 'SoundFont device: Default SoundFont' "$out"; then
    pass "$how consumer lists the MIDI source and \"Default SoundFont\" (yav $version)"
  else
    fail "$how consumer printed:"
    sed 's/^/     /' "$out"
  fi
}
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
version=$(pkg-config --modversion yav)

cmake -S tests/install/find_package -B "$work/find_package" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/find_package.log"
cmake --build "$work/find_package" > "$work/find_package-build.log"
check_consumer find_package "$work/find_package/consumer"

# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -Wall -Wextra -Werror -o "$work/pkg-config-consumer" tests/install/consumer.cpp \
  $(pkg-config --cflags --libs yav) -Wl,-rpath,"$(pkg-config --variable=libdir yav)"
check_consumer pkg-config "$work/pkg-config-consumer"

# The tree itself, added by another project.
cmake -S tests/install/subdirectory -B "$work/subdirectory" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DYAV_SOURCE_DIR="$root" > "$work/subdirectory.log"
cmake --build "$work/subdirectory" -j "$jobs" --target consumer > "$work/subdirectory-build.log"
check_consumer add_subdirectory "$work/subdirectory/consumer"

# The installed console program, from the folder it was moved to.
console_lists_default() {
  local program=$1 out
  out=$(printf '0\n0\n0\n0\n0\n\n' | (cd / && env -u LD_LIBRARY_PATH timeout 60 "$program") 2>&1) || true
  # The dialogue's lines end in CR LF, as on Windows.
  printf '%s\n' "$out" | grep -qx $'0: Default SoundFont\r'
}
if console_lists_default "$prefix/bin/yav_example_console"; then
  pass "installed yav_example_console lists \"Default SoundFont\" from a moved prefix"
else
  fail "installed yav_example_console does not list \"Default SoundFont\""
fi

# The installed sfman32-check reads the device file beside the installed
# manager library, as the programs' library does.
printf 'device Checked here\nsoundfont 0 %s\n' /usr/share/sounds/sf2/TimGM6mb.sf2 \
  > "$prefix/lib/yav/sfman32.conf"
if out=$(cd / && env -u LD_LIBRARY_PATH timeout 60 "$prefix/bin/sfman32-check" 2>&1) &&
   printf '%s\n' "$out" | grep -q 'Checked here'; then
  pass "installed sfman32-check reads the device file beside the installed manager library"
else
  fail "installed sfman32-check does not read the installed manager library's device file: $out"
fi
rm -f "$prefix/lib/yav/sfman32.conf"

# --- the Debian package ------------------------------------------------------

rm -f "$build"/yav_*.deb
(cd "$build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(find "$build" -maxdepth 1 -name "yav_*.deb" | head -n 1)
if [ -n "$deb" ]; then
  mkdir "$work/deb"
  dpkg-deb -x "$deb" "$work/deb"
  (cd "$work/deb" && find . -type f -o -type l | sed 's|^\./|/|' | sort) > "$work/deb.files"
  missing=""
  for f in /usr/bin/yav_example_console /usr/bin/yav_example /usr/lib/yav/libsfman32.so \
           /usr/lib/libyav.so "/usr/lib/libyav.so.${version%.*}" "/usr/lib/libyav.so.$version" /usr/lib/libyav.a \
           /usr/include/yav/YAV_MIDIInput.h /usr/include/yav/YAV_SFManager.h /usr/include/yav/version.h \
           /usr/lib/cmake/yav/yavConfig.cmake /usr/lib/cmake/yav/yavConfigVersion.cmake \
           /usr/lib/pkgconfig/yav.pc /usr/share/doc/yav/README.md /usr/share/doc/yav/sfman32.conf.example; do
    grep -qx "$f" "$work/deb.files" || missing="$missing $f"
  done
  if [ -z "$missing" ]; then pass "$(basename "$deb") holds programs, libraries, headers, package files and docs"
  else fail "$(basename "$deb") lacks:$missing"; fi
  if grep -q '/test_\|/bench_\|/fuzz_' "$work/deb.files"; then
    fail "the package holds tests or benchmarks: $(grep '/test_\|/bench_\|/fuzz_' "$work/deb.files" | tr '\n' ' ')"
  fi
  if [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]; then pass "the package's version is $version"
  else fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"; fi
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  if [[ $depends == *libjack* && $depends == *libqt6widgets6* ]]; then
    pass "the package depends on libjack and Qt 6 Widgets: $depends"
  else
    fail "the package's dependencies: $depends"
  fi
  if [[ $recommends == *fluid-soundfont-gm* ]]; then pass "the package recommends a GM SoundFont: $recommends"
  else fail "the package's recommendations: $recommends"; fi
  if console_lists_default "$work/deb/usr/bin/yav_example_console"; then
    pass "the unpacked package's yav_example_console lists \"Default SoundFont\""
  else
    fail "the unpacked package's yav_example_console does not list \"Default SoundFont\""
  fi
else
  fail "cpack made no .deb"
fi

if [ "$failures" -ne 0 ]; then
  printf '%s install check(s) failed\n' "$failures"
  exit 1
fi
printf 'all install checks passed\n'
