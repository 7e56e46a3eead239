#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the toolkit and its programs and uses them as a user would:
#
# - the release build installed to ~/.local (a HOME of our own), as the
#   README says: the README's example program (examples/toolkit/listen.cpp)
#   built against it with find_package and with pkg-config (run path, then
#   LD_LIBRARY_PATH) lists the MIDI ports, receives from a MIDI source and
#   lists the presets of "Default SoundFont"; the manual pages are found;
# - that prefix moved elsewhere: the installed programs still find the
#   manager library and its device file;
# - the example built against the tree added with add_subdirectory;
# - the Debian packages (the deb preset): what each holds, its fields, and
#   lintian on each, failing on any error or warning; as Debian has them
#   (debian_policy_check): Multi-Arch, the library package's files all
#   named after its version, the -dbgsym packages holding each ELF file's
#   debugging information by build id, the documents compressed as
#   dh_compress would, the one conffile, plain pkg-config paths, no
#   dependency on a particular libjack;
# - the packaged programs, unpacked and then installed, on a private
#   PipeWire session as on Debian's desktop, without pw-jack: the console
#   lists the session's MIDI source and yav_sfsynth's port;
# - the packages installed on this machine: first those of the previous
#   Debian revision (built from the commit before the changelog's newest
#   entry, or from YAV_UPGRADE_FROM, a commit), then upgraded to these with
#   apt-get; the programs, their manual pages, the user unit and the example
#   built against libyav-dev; an administrator's change to the conffile kept
#   when the package is installed again; then purged, leaving no file of any
#   of them. This part runs under a machine-wide lock, and not at all where
#   any of the packages was installed before (it would replace and then
#   purge someone's own).
#
# No lintian overrides: none is needed.
# Informational tags are shown, not failed on, except a missing hardening
# feature (relro, bindnow, PIE, stack protector): the packaged build must have
# them. hardening-no-fortify-functions is left as information: lintian gives
# it for a binary whose calls the compiler could prove safe, so that none
# needed a checked variant (libsfman32.so).
#
# Installs nothing else (scripts/install-deps.sh does). YAV_JOBS sets the
# build's parallelism (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/stop-pids.sh
. scripts/stop-pids.sh
jobs=${YAV_JOBS:-$(nproc)}
build=$root/build/release
debs=$root/build/deb
failures=0

pass() { printf 'ok   %s\n' "$*"; }
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
note() { printf '     %s\n' "$*"; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo -n); fi
packages=(yav libyav0.2 libyav-dev)
dbgsym_packages=(yav-dbgsym libyav0.2-dbgsym)

cmake --preset release > /dev/null
cmake --build --preset release -j "$jobs"

work=$(mktemp -d /tmp/yav-install-XXXXXX)
pids=()
system_installed=0
cleanup() {
  if [ "$system_installed" = 1 ]; then
    "${sudo_cmd[@]}" dpkg --purge "${dbgsym_packages[@]}" > "$work/purge-dbgsym.log" 2>&1 || cat "$work/purge-dbgsym.log"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y "${packages[@]}" \
      > "$work/purge.log" 2>&1 || cat "$work/purge.log"
  fi
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT

# A private JACK server with one MIDI source playing a note a second, so that
# the MIDI lists have an entry that the installed toolkit must find and the
# example has something to receive.
export JACK_DEFAULT_SERVER=yav-install-$$ JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy > "$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_midiseq yav-install-source 48000 0 60 1000 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp 2> /dev/null | grep '^yav-install-source:' > /dev/null && break; sleep 0.1; done
# Nothing of the user's own: no other prefixes, no device file of theirs
# or of the system's (which would be read before the one beside the library).
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH LD_LIBRARY_PATH
export XDG_CONFIG_HOME=$work/no-config XDG_CONFIG_DIRS=$work/no-system-config

version=$(sed -n 's/^project(yav VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

# The example names the version of its headers, the MIDI source among the
# inputs, a message received from it (note 60 is 3C), "Default SoundFont"
# and the first preset of the system's General MIDI SoundFont.
# check_listen <name> <how it was built> <command>...
check_listen() {
  local out=$work/run-$1.out err=$work/run-$1.err how=$2
  shift 2
  if ! (cd / && "$@" 2) > "$out" 2> "$err"; then
    fail "$how: the example failed: $(cat "$err")"
    return
  fi
  if grep -qx "yav $version" "$out" && grep -q '^MIDI input [0-9]*: yav-install-source' "$out" &&
     grep -q '^received [89]. 3C ' "$out" && grep -qx 'SoundFont device 0: Default SoundFont' "$out" &&
     grep -q '^  0:0 .' "$out"; then
    pass "$how: the example lists the ports, receives from the source and lists the presets"
  else
    fail "$how: the example printed:"
    head -n 20 "$out" | sed 's/^/     /'
  fi
}

# The installed console program lists the default SoundFont device.
console_lists_default() {
  local program=$1 out
  out=$(printf '0\n0\n0\n0\n0\n\n' | (cd / && timeout 60 "$program") 2>&1) || true
  # The dialogue's lines end in CR LF, as on Windows.
  printf '%s\n' "$out" | grep -x $'0: Default SoundFont\r' > /dev/null
}

# --- ~/.local, as the README says --------------------------------------------

export HOME=$work/home
mkdir -p "$HOME"
local_prefix=$HOME/.local
cmake --install "$build" --prefix ~/.local > "$work/install.log"

missing=""
for f in bin/yav_example_console bin/yav_example bin/yav_sfsynth bin/sfman32-check \
         lib/libyav.so "lib/libyav.so.${version%.*}" "lib/libyav.so.$version" lib/libyav.a \
         lib/yav-0.2/libsfman32.so include/yav/YAV_MIDIInput.h include/yav/version.h \
         lib/cmake/yav/yavConfig.cmake lib/pkgconfig/yav.pc \
         share/man/man1/yav_example_console.1.gz share/man/man1/yav_example.1.gz \
         share/man/man1/yav_sfsynth.1.gz share/man/man1/sfman32-check.1.gz \
         share/man/man5/sfman32.conf.5.gz share/doc/yav/README.md share/doc/yav/LICENSE \
         share/doc/yav/CHANGELOG.md share/doc/yav/sfman32.conf.example \
         share/systemd/user/yav-sfsynth.service; do
  [ -e "$local_prefix/$f" ] || missing="$missing $f"
done
if [ -z "$missing" ]; then pass "the prefix ~/.local holds the programs, libraries, headers, package files, manual pages and documents"
else fail "the prefix ~/.local lacks:$missing"; fi

# man finds the pages through PATH (~/.local/bin gives ~/.local/share/man).
if page=$(PATH=$local_prefix/bin:$PATH man -w yav_sfsynth 2> /dev/null) &&
   [ "$page" = "$local_prefix/share/man/man1/yav_sfsynth.1.gz" ]; then
  pass "man finds yav_sfsynth(1) in ~/.local"
else
  fail "man -w yav_sfsynth with ~/.local/bin on PATH gives: ${page:-nothing}"
fi

cmake -S examples/toolkit -B "$work/listen-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$HOME/.local" \
  > "$work/listen-cmake.log"
cmake --build "$work/listen-cmake" > "$work/listen-cmake-build.log"
check_listen local-cmake "find_package, ~/.local" "$work/listen-cmake/listen"

# shellcheck disable=SC2046 # the flags are words
PKG_CONFIG_PATH=~/.local/lib/pkgconfig g++ -std=c++20 -Wall -Wextra -Werror -o "$work/listen-pc" \
  examples/toolkit/listen.cpp $(PKG_CONFIG_PATH=~/.local/lib/pkgconfig pkg-config --cflags --libs yav) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH=~/.local/lib/pkgconfig pkg-config --variable=libdir yav)"
check_listen local-pc "pkg-config with a run path, ~/.local" "$work/listen-pc"
# shellcheck disable=SC2046
PKG_CONFIG_PATH=~/.local/lib/pkgconfig g++ -std=c++20 -o "$work/listen-pc-plain" \
  examples/toolkit/listen.cpp $(PKG_CONFIG_PATH=~/.local/lib/pkgconfig pkg-config --cflags --libs yav)
check_listen local-pc-env "pkg-config with LD_LIBRARY_PATH, ~/.local" env LD_LIBRARY_PATH="$HOME/.local/lib" \
  "$work/listen-pc-plain"

# --- the prefix moved: nothing may depend on where it was installed ----------

mv "$local_prefix" "$work/moved"
prefix=$work/moved
if console_lists_default "$prefix/bin/yav_example_console"; then
  pass "installed yav_example_console lists \"Default SoundFont\" from a moved prefix"
else
  fail "installed yav_example_console does not list \"Default SoundFont\""
fi

# The installed sfman32-check and yav_sfsynth read the device file beside the
# installed manager library, as the programs' library does, though they live
# apart from it.
printf 'device Checked here\nsoundfont 0 %s\n' /usr/share/sounds/sf2/TimGM6mb.sf2 \
  > "$prefix/lib/yav-0.2/sfman32.conf"
if out=$(cd / && timeout 60 "$prefix/bin/sfman32-check" 2>&1) &&
   printf '%s\n' "$out" | grep 'Checked here' > /dev/null; then
  pass "installed sfman32-check reads the device file beside the installed manager library"
else
  fail "installed sfman32-check does not read the installed manager library's device file: $out"
fi
if out=$(cd / && timeout 60 "$prefix/bin/yav_sfsynth" --list 2>&1) &&
   printf '%s\n' "$out" | grep -x '"Checked here"' > /dev/null; then
  pass "installed yav_sfsynth reads the device file beside the installed manager library"
else
  fail "installed yav_sfsynth does not read the installed manager library's device file: $out"
fi
rm -f "$prefix/lib/yav-0.2/sfman32.conf"

# --- the tree itself, added by another project --------------------------------

cmake -S tests/install/subdirectory -B "$work/subdirectory" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DYAV_SOURCE_DIR="$root" > "$work/subdirectory.log"
cmake --build "$work/subdirectory" -j "$jobs" --target listen > "$work/subdirectory-build.log"
check_listen subdirectory add_subdirectory "$work/subdirectory/listen"

# --- the Debian packages --------------------------------------------------------

cmake --preset deb > "$work/deb-configure.log" || { cat "$work/deb-configure.log"; exit 1; }
cmake --build --preset deb -j "$jobs" > "$work/deb-build.log" || { tail -n 40 "$work/deb-build.log"; exit 1; }
rm -f "$debs"/*.deb "$debs"/*.ddeb
cpack --preset deb > "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
deb_version=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
lib=/usr/lib/$multiarch
manager_dir=$lib/yav-${version%.*}
# deb_of <package>: its file, .ddeb for the debugging symbols.
deb_of() {
  local ending=deb
  [[ $1 == *-dbgsym ]] && ending=ddeb
  printf '%s/%s_%s_%s.%s' "$debs" "$1" "$deb_version" "$arch" "$ending"
}

# holds <package> <path>...: the package holds every path named.
holds() {
  local package=$1 deb missing=""
  shift
  deb=$(deb_of "$package")
  dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' > "$work/$package.files"
  for f in "$@"; do grep -qx "$f" "$work/$package.files" || missing="$missing $f"; done
  if [ -z "$missing" ]; then pass "$package holds the $# files it should"
  else fail "$package lacks:$missing"; fi
}
for package in "${packages[@]}" "${dbgsym_packages[@]}"; do
  if [ ! -f "$(deb_of "$package")" ]; then
    fail "cpack made no $(basename "$(deb_of "$package")")"
    cat "$work/cpack.log"
    exit 1
  fi
done
docs() { printf '/usr/share/doc/%s/copyright /usr/share/doc/%s/changelog.Debian.gz' "$1" "$1"; }
# shellcheck disable=SC2046
holds yav /usr/bin/yav_example_console /usr/bin/yav_example /usr/bin/yav_sfsynth /usr/bin/sfman32-check \
  /usr/share/man/man1/yav_example_console.1.gz /usr/share/man/man1/yav_example.1.gz \
  /usr/share/man/man1/yav_sfsynth.1.gz /usr/share/man/man1/sfman32-check.1.gz \
  /usr/share/man/man5/sfman32.conf.5.gz /usr/share/doc/yav/README.md.gz \
  /usr/share/doc/yav/sfman32.conf.example /usr/share/doc/yav/changelog.gz \
  /usr/lib/systemd/user/yav-sfsynth.service /etc/default/yav-sfsynth $(docs yav)
# shellcheck disable=SC2046
holds libyav0.2 "$lib/libyav.so.${version%.*}" "$lib/libyav.so.$version" "$manager_dir/libsfman32.so" $(docs libyav0.2)
# shellcheck disable=SC2046
holds libyav-dev "$lib/libyav.so" "$lib/libyav.a" /usr/include/yav/YAV_MIDIInput.h \
  /usr/include/yav/YAV_SFManager.h /usr/include/yav/version.h "$lib/cmake/yav/yavConfig.cmake" \
  "$lib/cmake/yav/yavConfigVersion.cmake" "$lib/pkgconfig/yav.pc" /usr/share/doc/libyav-dev/examples/listen.cpp \
  /usr/share/doc/libyav-dev/examples/CMakeLists.txt $(docs libyav-dev)
if cat "$work"/*.files | grep '/test_\|/bench_\|/fuzz_\|^/usr/lib/lib\|^/usr/lib/yav\|/yav/libsfman32' > /dev/null; then
  fail "the packages hold tests, benchmarks or libraries outside $lib: $(cat "$work"/*.files | grep '/test_\|/bench_\|/fuzz_\|^/usr/lib/lib\|^/usr/lib/yav\|/yav/libsfman32' | tr '\n' ' ')"
fi

field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
depends=$(field yav Depends)
if [[ $depends == *"libyav0.2 (= $deb_version)"* && $depends != *libjack* && $depends == *libqt6widgets6* &&
      $depends == *libfluidsynth* ]]; then
  pass "yav depends on libyav0.2, Qt 6 Widgets and FluidSynth, and on no particular libjack"
else
  fail "yav's dependencies: $depends"
fi
recommends=$(field yav Recommends)
if [[ $recommends == "pipewire-jack | jackd2, fluid-soundfont-gm"* ]]; then pass "yav recommends PipeWire's JACK first and a GM SoundFont"
else fail "yav's recommendations: $recommends"; fi
if [[ $(field libyav0.2 Depends) != *libjack* && $(field libyav0.2 Recommends) == "pipewire-jack | libjack-jackd2-0" &&
      $(field libyav-dev Depends) == *"libyav0.2 (= $deb_version)"* && $(field libyav-dev Depends) != *libjack* ]]; then
  pass "libyav0.2 depends on no libjack and recommends PipeWire's or jackd's, libyav-dev depends on libyav0.2"
else
  fail "dependencies: libyav0.2: $(field libyav0.2 Depends) (recommends $(field libyav0.2 Recommends));" \
    "libyav-dev: $(field libyav-dev Depends)"
fi
dpkg-deb --ctrl-tarfile "$(deb_of libyav0.2)" | tar -xO ./shlibs > "$work/shlibs" 2> /dev/null || true
control=$(dpkg-deb --ctrl-tarfile "$(deb_of libyav0.2)" | tar -t)
if grep -qx "libyav ${version%.*} libyav0.2 (>= $version)" "$work/shlibs" &&
   dpkg-deb --ctrl-tarfile "$(deb_of libyav0.2)" | tar -xO ./triggers | grep -x 'activate-noawait ldconfig' > /dev/null &&
   ! grep -q 'postinst\|postrm' <<< "$control"; then
  pass "libyav0.2 has a shlibs file and an ldconfig trigger, and no maintainer scripts"
else
  fail "libyav0.2's control files: $(tr '\n' ' ' <<< "$control"), shlibs: $(cat "$work/shlibs")"
fi
for package in "${packages[@]}"; do
  description=$(field "$package" Description)
  for word in yav_example_console yav_example yav_sfsynth sfman32-check .sf2 .sf3; do
    grep -qF -- "$word" <<< "$description" || fail "$package's description does not name $word"
  done
done

# --- as Debian would have them ------------------------------------------------

# verdict <what> <faults>: passes when there are no faults.
verdict() {
  if [ -z "$2" ]; then pass "$1"; else fail "$1:$2"; fi
}

# What a Debian maintainer looks for beyond lintian, on the packages unpacked
# one by one.
debian_policy_check() {
  local package expected value bad="" tree file id debug name bytes
  for package in "${packages[@]}" "${dbgsym_packages[@]}"; do
    mkdir -p "$work/policy/$package"
    dpkg-deb -x "$(deb_of "$package")" "$work/policy/$package"
  done

  # Multi-Arch: the library, its development files and the library's
  # debugging symbols for several architectures at once; the programs serve
  # any architecture; the programs' symbols, as debhelper's, none (dpkg
  # reads a missing field as "no").
  for expected in yav=foreign libyav0.2=same libyav-dev=same libyav0.2-dbgsym=same yav-dbgsym=no; do
    package=${expected%%=*} expected=${expected#*=}
    value=$(dpkg-deb -f "$(deb_of "$package")" Multi-Arch)
    [ "$value" = "$expected" ] || bad="$bad $package has $value, not $expected;"
  done
  verdict "Multi-Arch: yav foreign; libyav0.2, libyav-dev and libyav0.2-dbgsym same" "$bad"

  # The library package beside the next version's: every file it holds is
  # named after its version. A Multi-Arch: same package's files outside the
  # architecture's folder are the same for every architecture: no ELF file.
  bad=$(grep -v '/$' "$work/libyav0.2.files" | grep -v -e "^$lib/libyav\.so\.${version%.*}" \
          -e "^$manager_dir/" -e '^/usr/share/doc/libyav0\.2/' | tr '\n' ' ' || true)
  for package in libyav0.2 libyav-dev libyav0.2-dbgsym; do
    while IFS= read -r -d '' file; do
      [[ $file == "$work/policy/$package$lib/"* ]] && continue
      [[ $file == "$work/policy/$package/usr/lib/debug/"* ]] && continue
      file -b "$file" | grep '^ELF' > /dev/null && bad="$bad ${file#"$work/policy/$package"} (ELF, in $package);"
    done < <(find "$work/policy/$package" -type f -print0)
  done
  verdict "libyav0.2's files are all named after version ${version%.*}; no ELF file in a shared folder" "$bad"

  # Each ELF file stripped, its debugging information in the -dbgsym package
  # under its build id.
  bad=""
  for package in yav libyav0.2; do
    while IFS= read -r -d '' file; do
      file -b "$file" | grep '^ELF' > /dev/null || continue
      name=${file#"$work/policy/$package"}
      id=$(readelf -n "$file" 2> /dev/null | sed -n 's/^ *Build ID: *//p')
      debug=$work/policy/$package-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
      if [ -z "$id" ]; then bad="$bad $name has no build id;"; continue; fi
      readelf -S "$file" 2> /dev/null | grep ' \.debug_info\| \.symtab' > /dev/null && bad="$bad $name is not stripped;"
      if [ ! -f "$debug" ] || ! readelf -S "$debug" 2> /dev/null | grep ' \.debug_info' > /dev/null; then
        bad="$bad $name: no debugging information in $package-dbgsym;"
      fi
    done < <(find "$work/policy/$package" -type f -print0)
  done
  verdict "every program and library is stripped, with its debugging information in its -dbgsym package" "$bad"

  # Documents as dh_compress leaves them: copyright plain; every changelog and
  # any other file over 4 kB compressed, gzip -9n (no name, no time stamp).
  bad=""
  for package in "${packages[@]}"; do
    tree=$work/policy/$package/usr/share/doc/$package
    [ -f "$tree/copyright" ] || bad="$bad $package has no plain copyright;"
    [ -f "$tree/changelog.Debian.gz" ] || bad="$bad $package has no changelog.Debian.gz;"
    while IFS= read -r -d '' file; do
      name=${file#"$work/policy/$package"}
      if [[ $file == *.gz ]]; then
        bytes=$(od -An -tu1 -N9 "$file" | tr -s ' ')
        # magic, deflate, flags (no name), time stamp 0, maximum compression
        [ "$bytes" = " 31 139 8 0 0 0 0 0 2" ] || bad="$bad $name is not gzip -9n ($bytes);"
      elif [[ $(basename "$file") == changelog* ]] || { [ "$(basename "$file")" != copyright ] &&
             [ "$(stat -c %s "$file")" -gt 4096 ]; }; then
        bad="$bad $name is not compressed;"
      fi
    done < <(find "$tree" -type f -print0)
  done
  verdict "the documents are compressed as dh_compress would, the copyright files plain" "$bad"

  # /etc holds the conffile alone; the user unit ships, not enabled.
  bad=""
  value=$(dpkg-deb --ctrl-tarfile "$(deb_of yav)" | tar -xO ./conffiles 2> /dev/null || true)
  [ "$value" = /etc/default/yav-sfsynth ] || bad="$bad yav's conffiles: ${value:-none};"
  for package in libyav0.2 libyav-dev; do
    if dpkg-deb --ctrl-tarfile "$(deb_of "$package")" | tar -t | grep conffiles > /dev/null; then
      bad="$bad $package has conffiles;"
    fi
  done
  bad="$bad$(cat "$work"/*.files | grep -v '/$' | grep -e '^/etc/' -e '\.wants/' |
             grep -vx /etc/default/yav-sfsynth | sed 's/$/;/' | tr '\n' ' ' || true)"
  verdict "/etc/default/yav-sfsynth is yav's one conffile; the user unit is not enabled" "$bad"

  # yav.pc: plain paths, which pkg-config then leaves out as the system's.
  file=$work/policy/libyav-dev$lib/pkgconfig/yav.pc
  bad=""
  for value in prefix=/usr "includedir=\${prefix}/include" "libdir=\${prefix}/lib/$multiarch"; do
    grep -qxF -- "$value" "$file" || bad="$bad no $value;"
  done
  value=$(pkg-config --cflags --libs "$file" | sed 's/ *$//')
  [ "$value" = -lyav ] || bad="$bad pkg-config gives '$value';"
  verdict "yav.pc names /usr plainly: pkg-config gives -lyav alone" "$bad"
}
debian_policy_check

# lintian: no error, no warning; information shown; the hardening features
# of the packaged build must all be there.
for package in "${packages[@]}" "${dbgsym_packages[@]}"; do
  deb=$(deb_of "$package")
  lintian --pedantic --display-info --fail-on none "$deb" > "$work/lintian-$package.log" 2>&1 || true
  tags=$(grep -E '^[EWIPX]: ' "$work/lintian-$package.log" || true)
  bad=$(grep -E '^[EW]: |^I: [^ ]+ hardening-no-(relro|bindnow|pie|stackprotector)' <<< "$tags" || true)
  if [ -z "$bad" ]; then
    pass "lintian: no error or warning on $(basename "$deb")"
  else
    fail "lintian on $(basename "$deb"):"
    printf '%s\n' "$bad" | sed 's/^/     /'
  fi
  grep -vE '^[EW]: ' <<< "$tags" | sed '/^$/d; s/^/     /' || true
done

# The unpacked programs run from where they lie (no install needed).
mkdir "$work/deb"
dpkg-deb -x "$(deb_of yav)" "$work/deb"
dpkg-deb -x "$(deb_of libyav0.2)" "$work/deb"
if console_lists_default "$work/deb/usr/bin/yav_example_console"; then
  pass "the unpacked yav_example_console lists \"Default SoundFont\""
else
  fail "the unpacked yav_example_console does not list \"Default SoundFont\""
fi
# The programs in folder $1 on a private PipeWire session, as on Debian's
# desktop: no jackd, no pw-jack, no LD_LIBRARY_PATH (JACK's own tools, which
# link jackd's libjack, run under pw-jack). Its own processes, stopped as it
# ends; a subshell, so that the session's environment stays in it.
pipewire_check() (
  bin=$1
  work=$(mktemp -d "$work/pipewire-XXXXXX")
  pids=()
  trap stop_pids EXIT
  # shellcheck source=scripts/private-pipewire.sh
  . scripts/private-pipewire.sh
  pipewire_session_env
  pipewire_start
  for _ in $(seq 100); do pw-jack jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
  pw-jack jack_midiseq yav-install-pw-source 48000 0 60 1000 > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do pw-jack jack_lsp 2> /dev/null | grep '^yav-install-pw-source:' > /dev/null && break; sleep 0.1; done
  (cd / && exec "$bin/yav_sfsynth" --no-connect) > "$work/sfsynth.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do grep -q '^yav_sfsynth: ready' "$work/sfsynth.log" && break; sleep 0.1; done
  grep -q '^yav_sfsynth: ready' "$work/sfsynth.log" || { cat "$work/sfsynth.log"; exit 1; }
  local out
  out=$(printf '0\n0\n0\n0\n0\n\n' | (cd / && timeout 60 "$bin/yav_example_console") 2>&1) || true
  if ! grep -q $'^[0-9]*: yav-install-pw-source:out\r$' <<< "$out" ||
     ! grep -q $'^[0-9]*: yav_sfsynth:Default SoundFont\r$' <<< "$out"; then
    printf '%s\n' "$out" | head -n 20
    exit 1
  fi
)

if out=$(pipewire_check "$work/deb/usr/bin" 2>&1); then
  pass "on a PipeWire session, without pw-jack, the unpacked yav_example_console lists its source and yav_sfsynth"
else
  fail "the unpacked programs on a PipeWire session: $out"
fi
# Their run path reaches the manager library in the multiarch folder, and
# they read the device file beside it.
printf 'device Checked here\nsoundfont 0 %s\n' /usr/share/sounds/sf2/TimGM6mb.sf2 \
  > "$work/deb/$manager_dir/sfman32.conf"
if out=$(cd / && timeout 60 "$work/deb/usr/bin/sfman32-check" 2>&1) && grep -q 'Checked here' <<< "$out" &&
   out=$(cd / && timeout 60 "$work/deb/usr/bin/yav_sfsynth" --list 2>&1) && grep -qx '"Checked here"' <<< "$out"; then
  pass "the unpacked sfman32-check and yav_sfsynth read the device file beside $manager_dir/libsfman32.so"
else
  fail "the unpacked programs do not read the device file in $manager_dir: $out"
fi

# --- the packages installed on this machine ------------------------------------

apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"
}

# The previous Debian revision's packages, to upgrade from: built from the
# last commit before the one that gave the changelog its newest entry (HEAD
# itself while that entry is not committed yet), or from YAV_UPGRADE_FROM.
# Kept in build/deb-previous/<commit>/ for the next run. Sets previous_debs
# and previous_version.
previous_debs=""
previous_version=""
build_previous_packages() {
  local from=${YAV_UPGRADE_FROM:-} added commit tree
  if [ -z "$from" ]; then
    added=$(git log -1 --format=%H -G"^yav .$deb_version. " -- cmake/debian/changelog)
    from=${added:+$added~1}
    from=${from:-HEAD}
  fi
  if ! commit=$(git rev-parse --verify -q "$from^{commit}"); then
    fail "no commit $from to upgrade from in this clone (a shallow clone: git fetch --unshallow)"
    return 1
  fi
  previous_debs=$root/build/deb-previous/$commit
  if ! ls "$previous_debs"/yav_*.deb > /dev/null 2>&1; then
    tree=$work/previous
    mkdir -p "$tree" "$previous_debs"
    git archive "$commit" | tar -x -C "$tree"
    if ! (cd "$tree" && cmake --preset deb && cmake --build --preset deb -j "$jobs" && cpack --preset deb) \
         > "$work/previous-build.log" 2>&1; then
      fail "the packages of $from (${commit:0:10}) do not build:"
      tail -n 20 "$work/previous-build.log" | sed 's/^/     /'
      rm -rf "$previous_debs"
      return 1
    fi
    cp "$tree"/build/deb/*.deb "$previous_debs/"
    rm -rf "$tree"
  fi
  previous_version=$(dpkg-deb -f "$(ls "$previous_debs"/yav_*.deb)" Version)
  note "upgrading from the packages of ${commit:0:10}, version $previous_version"
}

# files_of <package file>...: the files and links each holds, not its folders.
files_of() {
  local deb
  for deb in "$@"; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}'; done
}

# Installs the previous revision's three packages.
install_previous_packages() {
  local package files=()
  for package in "${packages[@]}"; do files+=("$(ls "$previous_debs/${package}"_*.deb)"); done
  if ! apt_get install -y --no-install-recommends "${files[@]}" > "$work/apt-install-previous.log" 2>&1; then
    fail "apt-get install of the previous packages ($previous_version):"
    tail -n 20 "$work/apt-install-previous.log" | sed 's/^/     /'
    return 1
  fi
  pass "apt-get installs the previous packages, $previous_version"
}

# After the upgrade: nothing of the previous packages' that these no longer
# hold is left, and the debugging symbols install beside them.
check_upgrade() {
  local gone="" file
  while read -r file; do
    grep -qxF "$file" "$work"/*.files || { [ -e "$file" ] && gone="$gone $file"; }
  done < <(files_of "$previous_debs"/*.deb | sort -u)
  [ -e "$lib/yav" ] && gone="$gone $lib/yav/"
  verdict "the upgrade from $previous_version left nothing the packages no longer hold" "$gone"
  if "${sudo_cmd[@]}" dpkg -i "$(deb_of yav-dbgsym)" "$(deb_of libyav0.2-dbgsym)" > "$work/dbgsym.log" 2>&1; then
    pass "dpkg installs yav-dbgsym and libyav0.2-dbgsym beside them"
  else
    fail "dpkg -i of the -dbgsym packages: $(tail -n 5 "$work/dbgsym.log")"
  fi
}

# The user unit, where it is installed, as the user's service manager loads it.
check_installed_unit() {
  local said runtime
  runtime=$(mktemp -d "$work/runtime-XXXXXX")
  if said=$(env HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
              systemd-analyze --user verify /usr/lib/systemd/user/yav-sfsynth.service 2>&1) && [ -z "$said" ]; then
    pass "systemd-analyze --user verify passes the installed yav-sfsynth.service"
  else
    fail "systemd-analyze --user verify on the installed unit: $said"
  fi
}

# An administrator's change to /etc/default/yav-sfsynth survives the package
# installed again, and goes with the purge.
check_conffile() {
  local file=/etc/default/yav-sfsynth line='YAV_SFSYNTH_OPTIONS="--gain 0.5"  # the administrator'"'"'s'
  printf '%s\n' "$line" | "${sudo_cmd[@]}" tee -a "$file" > /dev/null
  if ! "${sudo_cmd[@]}" dpkg -i "$(deb_of yav)" > "$work/reinstall.log" 2>&1; then
    fail "dpkg -i yav again: $(tail -n 5 "$work/reinstall.log")"
  elif grep -qxF "$line" "$file"; then
    pass "an administrator's change to $file is kept when yav is installed again"
  else
    fail "yav installed again lost the administrator's change to $file"
  fi
}

# After the purge: no file of any package, old or new, and no package left
# with its configuration.
check_purged() {
  local left="" file package
  while read -r file; do
    { [ -e "$file" ] || [ -L "$file" ]; } && left="$left $file"
  done < <(for package in "${packages[@]}" "${dbgsym_packages[@]}"; do files_of "$(deb_of "$package")"; done
           files_of "$previous_debs"/*.deb)
  for file in /usr/include/yav "$lib/yav" "$manager_dir" "$lib/cmake/yav" /usr/share/doc/yav \
              /usr/share/doc/libyav0.2 /usr/share/doc/libyav-dev /etc/default/yav-sfsynth; do
    [ -e "$file" ] && left="$left $file"
  done
  left="$left$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" "${dbgsym_packages[@]}" \
                 2> /dev/null | awk '$1 != "un" && $1 != "pn" {print " " $2 " (" $1 ")"}' | tr -d '\n' || true)"
  ldconfig -p | grep 'libyav\.so' > /dev/null && left="$left libyav.so in the loader's cache"
  verdict "the purge leaves no file of the packages, no configuration, nothing in the loader's cache" "$left"
}

install_check() {
  local before
  before=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" "${dbgsym_packages[@]}" 2> /dev/null |
             grep '^.i' || true)
  if [ -n "$before" ]; then
    note "skipped installing the packages: already installed here ($(awk '{print $2}' <<< "$before" | tr '\n' ' '))"
    return
  fi
  if [ ${#sudo_cmd[@]} -ne 0 ] && ! sudo -n true 2> /dev/null; then
    note "skipped installing the packages: neither root nor sudo without a password"
    return
  fi
  build_previous_packages || return
  # Local files only: their dependencies are installed here already, and
  # nothing is to be fetched for what they recommend.
  system_installed=1
  install_previous_packages || return
  # --reinstall: the previous packages may have had this version too.
  if ! (cd "$debs" && apt_get install -y --reinstall \
          --no-install-recommends "./$(basename "$(deb_of yav)")" "./$(basename "$(deb_of libyav0.2)")" \
          "./$(basename "$(deb_of libyav-dev)")") > "$work/apt-install.log" 2>&1; then
    fail "apt-get install of the three packages over $previous_version:"
    tail -n 20 "$work/apt-install.log" | sed 's/^/     /'
    return
  fi
  pass "apt-get upgrades yav, libyav0.2 and libyav-dev together from $previous_version to $deb_version"
  check_upgrade

  if ldconfig -p | grep "libyav.so.${version%.*} .*=> .*/$multiarch/libyav.so.${version%.*}$" > /dev/null; then
    pass "the ldconfig trigger ran: libyav.so.${version%.*} is in the loader's cache"
  else
    fail "libyav.so.${version%.*} is not in the loader's cache"
  fi
  local out
  if [ "$(command -v yav_sfsynth)" = /usr/bin/yav_sfsynth ] &&
     out=$(cd / && timeout 60 yav_sfsynth --list 2>&1) && grep -qx '"Default SoundFont"' <<< "$out" &&
     out=$(cd / && timeout 60 sfman32-check 2>&1) && grep -q 'Default SoundFont' <<< "$out" &&
     console_lists_default yav_example_console; then
    pass "installed yav_sfsynth --list, sfman32-check and yav_example_console show \"Default SoundFont\""
  else
    fail "the installed programs: $out"
  fi
  if out=$(pipewire_check /usr/bin 2>&1); then
    pass "on a PipeWire session, without pw-jack, the installed yav_example_console lists its source and yav_sfsynth"
  else
    fail "the installed programs on a PipeWire session: $out"
  fi
  local page warnings
  for page in yav_example_console.1 yav_example.1 yav_sfsynth.1 sfman32-check.1 sfman32.conf.5; do
    if [ "$(man -w "${page##*.}" "${page%.*}" 2> /dev/null)" != "/usr/share/man/man${page##*.}/$page.gz" ]; then
      fail "man does not find the installed $page"
      continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 "${page##*.}" "${page%.*}" 2>&1 > "$work/$page.txt") || true
    if [ -n "$warnings" ] || ! grep -q "^NAME" "$work/$page.txt"; then
      fail "man ${page##*.} ${page%.*}: ${warnings:-no NAME section}"
    fi
  done
  if grep -q -- '--gain' "$work/yav_sfsynth.1.txt" && grep -q 'soundfont bank path' "$work/sfman32.conf.5.txt"; then
    pass "the five manual pages are found and shown without a warning"
  else
    fail "the manual pages lack what they should say"
  fi

  check_installed_unit
  check_conffile

  # The README's example as libyav-dev ships it, against the installed libyav-dev.
  if ! { cmake -S /usr/share/doc/libyav-dev/examples -B "$work/listen-system" -G Ninja > "$work/listen-system.log" &&
         cmake --build "$work/listen-system" > "$work/listen-system-build.log"; }; then
    fail "the example does not build with find_package against libyav-dev"
  fi
  [ -x "$work/listen-system/listen" ] && check_listen system-cmake "find_package, libyav-dev" "$work/listen-system/listen"
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror -o "$work/listen-system-pc" examples/toolkit/listen.cpp \
    $(pkg-config --cflags --libs yav) || fail "the example does not build with pkg-config against libyav-dev"
  [ -x "$work/listen-system-pc" ] && check_listen system-pc "pkg-config, libyav-dev" "$work/listen-system-pc"

  if "${sudo_cmd[@]}" dpkg --purge "${dbgsym_packages[@]}" > "$work/purge.log" 2>&1 &&
     apt_get purge -y "${packages[@]}" >> "$work/purge.log" 2>&1; then
    system_installed=0
    check_purged
  else
    fail "the purge: $(tail -n 5 "$work/purge.log")"
  fi
}
# One install at a time on this machine: a second run would purge what the
# first is checking.
exec 9> /tmp/yav-deb-install.lock
if flock -w 900 9; then
  install_check
  flock -u 9
else
  fail "another install check held /tmp/yav-deb-install.lock for 15 minutes"
fi

if [ "$failures" -ne 0 ]; then
  printf '%s install check(s) failed\n' "$failures"
  exit 1
fi
printf 'all install checks passed\n'
