#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows programs, makes the Windows download
# (yav-<version>-win32.zip), unpacks it into a fresh Wine prefix and tests
# the programs from there:
#  - the download: its files, the binaries stripped, the texts in CR LF;
#  - the binaries: static runtime, SFMAN32.DLL exporting only "SFManager";
#  - sfman32-check.exe: --help, the device file it reads (the user's in
#    %APPDATA%\yav first, then the one beside SFMAN32.DLL), the example;
#  - yav_example_console.exe with piped answers, beside our SFMAN32.DLL and
#    generated SoundFonts, byte for byte against the Linux program's
#    transcript for the same answers, and what it sends on the MIDI output;
#  - with the loopback MIDI driver (tests/wine) as the prefix's one MIDI
#    driver: the toolkit's ports through Wine's own winmm, the console
#    dialogue sending to a loopback port that another process reads;
#  - yav_example.exe under Xvfb, driven from outside by form_probe.exe, its
#    preset clicks read by another process on the loopback input.
# Installs nothing (scripts/install-deps.sh does). Output, screenshots
# included, stays in build/mingw32/wine-tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
results=$root/build/mingw32/wine-tests
failures=0

say() { printf '%s\n' "$*"; }
pass() { say "ok   $*"; }
fail() { say "FAIL $*"; failures=$((failures + 1)); }

# --- build ---------------------------------------------------------------

cmake --preset mingw32 > /dev/null
cmake --build --preset mingw32 -j "$jobs"
cpack --preset win32-zip > /dev/null
version=$(sed -n 's/^project(yav VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
zip=$root/build/mingw32/package/yav-$version-win32.zip
win_test_bin=$root/build/mingw32/test-bin
probe_dir=$root/build/mingw32/wine-probe
mkdir -p "$probe_dir"
i686-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -static-libgcc -static-libstdc++ \
  -o "$probe_dir/form_probe.exe" tests/wine/form_probe.cpp -luser32 -lgdi32

# The Linux program whose transcript the Windows one must match: the release
# build's (only these two, when it has not built them yet).
[ -f build/release/build.ninja ] || cmake --preset release > /dev/null
cmake --build --preset release -j "$jobs" --target yav_example_console sfman32
linux_bin=$root/build/release/bin

rm -rf "$results"
mkdir -p "$results"

# --- a private world: Wine prefix, X server, JACK server ---------------------

# Inside the build folder, as the prefix is this run's alone.
work=$(mktemp -d "$root/build/mingw32/wine-run.XXXXXX")
xvfb_pid=""
jackd_pid=""
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
cleanup() {
  # Only what this script started: our prefix's wineserver and our servers.
  wineserver -k 2> /dev/null || true
  if [ -n "$jackd_pid" ]; then kill "$jackd_pid" 2> /dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; fi
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

export JACK_DEFAULT_SERVER=yav-wine-$$
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy > "$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done

# Without mscoree and mshtml Wine does not offer to download Mono and Gecko.
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 240 wineboot --init > "$work/wineboot.log" 2>&1
# Wine ships "MS Sans Serif" and the other classic faces, but a new prefix
# holds no fonts; copied in, the form is drawn in the face it names.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
reg() { timeout 60 wine reg add "$1" /v "$2" /d "$3" /f > /dev/null 2>&1; }
# No sound driver at first: winmm then lists no MIDI devices, as the private
# JACK server offers none to the Linux program, so both lists are empty.
reg 'HKCU\Software\Wine\Drivers' Audio ''
# The loopback driver, found as wine<name>.drv in the system folder once
# "Audio" names it (see tests/wine/loopback_driver.cpp).
cp "$win_test_bin/wineyavloop.drv" "$WINEPREFIX/drive_c/windows/system32/"
# A virtual desktop: windows get Wine's own title bar and close at once.
reg 'HKCU\Software\Wine\Explorer' Desktop Default
reg 'HKCU\Software\Wine\Explorer\Desktops' Default 1024x768
timeout 60 wineserver -w || true

# The download, unpacked as a user would, into C:\ of the fresh prefix.
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
win_run=$WINEPREFIX/drive_c/yav-$version-win32

# Each program folder: the programs, their manager library beside them, two
# SoundFont devices (each of one generated SoundFont) in the library's
# device file. The Windows one is the unpacked download, with the test
# programs added.
mkdir -p "$work/linux"
cp "$probe_dir/form_probe.exe" "$win_test_bin/yav_loop_listen.exe" "$win_test_bin/yav_winmm_tests.exe" \
  "$win_run/"
cp "$linux_bin/yav_example_console" "$linux_bin/libsfman32.so" "$work/linux/"
for dir in "$win_run" "$work/linux"; do
  python3 tests/wine/make_soundfont.py "$dir/alpha.sf2" "Alpha Font" \
    0:0:Piano 0:5:Organ 8:0:Strings
  python3 tests/wine/make_soundfont.py "$dir/beta.sf2" "Beta Font" 0:1:Bright 2:3:Choir
  printf 'device Alpha Device\nsoundfont 0 alpha.sf2\ndevice Beta Device\nsoundfont 0 beta.sf2\nsoundfont 300 alpha.sf2\n' \
    > "$dir/sfman32.conf"
done

# A SoundFont driver's own SFMAN32.DLL lives in the system folder. Ours,
# put there with a device file of its own, stands in for it: the programs
# beside our library must not see it, a program alone must find it.
sys32=$WINEPREFIX/drive_c/windows/system32
cp "$win_run/SFMAN32.DLL" "$sys32/"
cp "$win_run/alpha.sf2" "$sys32/yav-system.sf2"
printf 'device System Device\nsoundfont 0 yav-system.sf2\n' > "$sys32/sfman32.conf"
mkdir -p "$work/alone"
cp "$win_run/yav_example_console.exe" "$work/alone/"

# --- the download ----------------------------------------------------------

files=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
expected="yav-$version-win32/LICENSE.txt yav-$version-win32/README.txt yav-$version-win32/SFMAN32.DLL \
yav-$version-win32/sfman32-check.exe yav-$version-win32/sfman32.conf.example \
yav-$version-win32/yav_example.exe yav-$version-win32/yav_example_console.exe "
if [ "$files" = "$expected" ]; then pass "$(basename "$zip") holds the programs, SFMAN32.DLL and the texts"
else fail "$(basename "$zip") holds: $files"; fi
for f in yav_example_console.exe yav_example.exe sfman32-check.exe SFMAN32.DLL; do
  if i686-w64-mingw32-objdump -h "$win_run/$f" | grep '\.debug' > /dev/null ||
     [ -n "$(i686-w64-mingw32-nm "$win_run/$f" 2> /dev/null)" ]; then
    fail "$f in the download is not stripped"
  else
    pass "$f in the download is stripped ($(stat -c %s "$win_run/$f") bytes; built: $(stat -c %s "$root/build/mingw32/bin/$f"))"
  fi
done
for f in README.txt LICENSE.txt sfman32.conf.example; do
  # Every line ends in CR LF, the last one included.
  if [ -s "$win_run/$f" ] && ! grep -q $'[^\r]$\|^$' "$win_run/$f" && [ "$(tail -c 2 "$win_run/$f" | od -An -c | tr -d ' ')" = '\r\n' ]; then
    pass "$f in the download has CR LF line ends"
  else
    fail "$f in the download has lines without CR LF"
  fi
done
if grep -q 'sfman32-check.exe' "$win_run/README.txt" && grep -q '%APPDATA%\\yav\\sfman32.conf' "$win_run/README.txt"; then
  pass "README.txt tells of sfman32-check.exe and %APPDATA%\\yav\\sfman32.conf"
else
  fail "README.txt does not tell of sfman32-check.exe and the device file's places"
fi

# --- sfman32-check.exe, from the unpacked folder ---------------------------

set +e
help=$(cd "$win_run" && timeout 60 wine sfman32-check.exe --help 2> /dev/null)
status=$?
set -e
if [ "$status" = 0 ] && [ "${help#usage: sfman32-check }" != "$help" ]; then
  pass "sfman32-check.exe --help prints its usage and ends with 0"
else
  fail "sfman32-check.exe --help: status $status, $(head -1 <<< "$help")"
fi
# Beside SFMAN32.DLL: the test's two devices, which open.
set +e
out=$(cd "$win_run" && timeout 60 wine sfman32-check.exe 2>&1 | tr -d '\r')
status=$?
set -e
printf '%s\n' "$out" > "$results/sfman32-check.txt"
beside="device file $(winepath -w "$win_run")\\sfman32.conf"
if [ "$status" = 0 ] && [ "$(head -1 <<< "$out")" = "$beside" ] && grep -q '^device 1 "Beta Device"$' <<< "$out"; then
  pass "sfman32-check.exe reads and names the device file beside SFMAN32.DLL; every device opens"
else
  fail "sfman32-check.exe beside SFMAN32.DLL (status $status): $(head -3 <<< "$out")"
fi
# The user's own file, in %APPDATA%\yav, wins over the one beside SFMAN32.DLL.
appdata=$(winepath -u "$(timeout 60 wine cmd /c 'echo %APPDATA%' 2> /dev/null | tr -d '\r')")
mkdir -p "$appdata/yav"
printf 'device From AppData\r\n' > "$appdata/yav/sfman32.conf"
out=$(cd "$win_run" && timeout 60 wine sfman32-check.exe 2>&1 | tr -d '\r') || true
if [ "$(head -2 <<< "$out" | tr '\n' '|')" = "device file $(winepath -w "$appdata/yav/sfman32.conf")|device 0 \"From AppData\"|" ]; then
  pass "sfman32-check.exe reads the user's %APPDATA%\\yav\\sfman32.conf before the one beside SFMAN32.DLL"
else
  fail "sfman32-check.exe with %APPDATA%\\yav\\sfman32.conf: $(head -2 <<< "$out" | tr '\n' ' ')"
fi
rm -rf "$appdata/yav"
# The example: every line understood, its two devices listed (their files,
# C:\SoundFonts\..., are not there).
out=$(cd "$win_run" && timeout 60 wine sfman32-check.exe sfman32.conf.example 2>&1 | tr -d '\r') || true
if ! grep -q 'not understood' <<< "$out" && grep -q '^device 0 "General MIDI"$' <<< "$out" &&
   grep -q '^device 1 "GM and more"$' <<< "$out"; then
  pass "sfman32.conf.example in the download reads as two devices"
else
  fail "sfman32.conf.example in the download: $out"
fi

# --- the binaries --------------------------------------------------------

for f in yav_example_console.exe yav_example.exe SFMAN32.DLL; do
  imports=$(i686-w64-mingw32-objdump -p "$win_run/$f" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  if printf '%s' "$imports" | grep -iE 'libstdc|libgcc|libwinpthread' > /dev/null; then
    fail "$f needs the compiler's runtime DLLs: $imports"
  else
    pass "$f imports only system DLLs: $imports"
  fi
done
exports=$(i686-w64-mingw32-objdump -p "$win_run/SFMAN32.DLL" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | tr '\n' ' ')
if [ "$exports" = "SFManager " ]; then pass "SFMAN32.DLL exports exactly \"SFManager\""
else fail "SFMAN32.DLL exports: $exports"; fi
if i686-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Itoolkit tests/wine/contract_i686.cpp; then
  pass "the manager contract's 32-bit layout and cdecl hold on i686"
else
  fail "the manager contract's layout on i686"
fi
subsystem=$(i686-w64-mingw32-objdump -p "$win_run/yav_example.exe" | sed -n 's/^Subsystem\s*//p')
case $subsystem in *"Windows GUI"*) pass "yav_example.exe is a windowed program" ;;
  *) fail "yav_example.exe subsystem: $subsystem" ;; esac

# --- the console dialogue --------------------------------------------------

# name | answers | what the Windows program sends on the MIDI output (winmm's
# midiOutShortMsg words, in order)
console_cases=(
  "alpha-bank8|0\n0\n1\n8\n0\n\n|000800B0 000000C0"
  "beta-bank2|0\n0\n0\n2\n3\n\n|000200B0 000003C0"
  "bank-300-preset-260|0\n0\n0\n300\n260\n\n|002C00B0 000004C0"
  "unused-bank|0\n0\n0\n5\n\n|"
  "hex-and-blank-lines|\n\n\$0\n0x0\n1\n 8 and more\n0\n\n|000800B0 000000C0"
  "end-of-input||000000B0 000000C0"
  "input-error|0\n0\n1\n8x\n|"
)
# Only the low 8 bits of bank 300 and preset 260 travel (0x2C, 4); banks
# above 127 are never listed but can be typed. At the end of input every
# answer reads as 0.
for c in "${console_cases[@]}"; do
  IFS='|' read -r name answers sends <<< "$c"
  printf '%b' "$answers" > "$work/$name.in"
  set +e
  (cd "$work/linux" && timeout 60 ./yav_example_console < "$work/$name.in" \
    > "$results/console-$name.linux.txt" 2> "$work/$name.linux.err")
  linux_status=$?
  (cd "$win_run" && WINEDEBUG=-all,+winmm timeout 120 wine yav_example_console.exe \
    < "$work/$name.in" > "$results/console-$name.windows.txt" 2> "$work/$name.wine.err")
  wine_status=$?
  set -e
  if cmp -s "$results/console-$name.linux.txt" "$results/console-$name.windows.txt" &&
     [ "$linux_status" = "$wine_status" ]; then
    pass "console $name: transcript and exit status $wine_status as on Linux"
  else
    fail "console $name: differs from Linux (status $wine_status, Linux $linux_status)"
    diff <(cat -A "$results/console-$name.linux.txt") <(cat -A "$results/console-$name.windows.txt") |
      head -20 || true
  fi
  got=$(sed -n 's/.*midiOutShortMsg ([0-9A-Fa-f]*, \([0-9A-Fa-f]*\)).*/\1/p' "$work/$name.wine.err" |
    tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$sends" ]; then pass "console $name: sends [${sends}]"
  else fail "console $name: sends [$got], expected [$sends]"; fi
done
# The device list came through the SFMAN32.DLL beside the program (not the
# system folder's), in the toolkit's reverse order.
if grep -q $'^0: Beta Device\r$' "$results/console-alpha-bank8.windows.txt" &&
   grep -q $'^1: Alpha Device\r$' "$results/console-alpha-bank8.windows.txt"; then
  pass "console: SoundFont devices listed through SFMAN32.DLL, last device first"
else
  fail "console: SoundFont device list missing"
fi

# Without a library beside it, the program loads the system folder's.
(cd "$work/alone" && printf '0\n0\n0\n0\n0\n\n' | timeout 120 wine yav_example_console.exe \
  > "$results/console-system-library.windows.txt" 2> /dev/null) || true
if grep -q $'^0: System Device\r$' "$results/console-system-library.windows.txt"; then
  pass "console: without SFMAN32.DLL beside it, the system folder's is used"
else
  fail "console: the system folder's SFMAN32.DLL was not used"
fi

# Beside our library but with no device file: its one device, "Default
# SoundFont", refuses to open and says why, naming no device file.
mkdir -p "$work/no-device-file"
cp "$win_run/yav_example_console.exe" "$win_run/SFMAN32.DLL" "$work/no-device-file/"
(cd "$work/no-device-file" && printf '0\n0\n0\n0\n0\n\n' | timeout 120 wine yav_example_console.exe \
  > "$results/console-default-device.windows.txt" 2> "$work/default-device.err") || true
if tr -d '\r' < "$work/default-device.err" | grep -x 'sfman32: no default SoundFont on this system' > /dev/null; then
  pass "console: the default device says there is no default SoundFont"
else
  fail "console: the default device's refusal reads: $(grep sfman32 "$work/default-device.err" | head -1)"
fi

# --- MIDI through the loopback driver ----------------------------------------

timeout 60 wineserver -w || true
reg 'HKCU\Software\Wine\Drivers' Audio yavloop

# yav_loop_listen.exe in the background on one loopback input: returns once
# it has started the input; its pid is in listen_pid, what it heard in FILE.
listen() {  # INPUT COUNT SECONDS FILE
  (cd "$win_run" && timeout $(($3 + 30)) wine yav_loop_listen.exe "$1" "$2" "$3" > "$4" 2> "$4.err") &
  listen_pid=$!
  for _ in $(seq 600); do
    grep -q '^ready' "$4" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}
heard() { grep -v '^ready' "$1" | tr -d '\r' | tr '\n' ' ' | sed 's/ $//'; }

set +e
(cd "$win_run" && timeout 240 wine yav_winmm_tests.exe) > "$results/winmm-tests.txt" 2>&1
status=$?
set -e
if [ "$status" = 0 ]; then pass "the toolkit's MIDI ports through winmm and the loopback driver ($(grep -c '^\[       OK' "$results/winmm-tests.txt") cases)"
else fail "the toolkit's MIDI ports through winmm (status $status):"; grep -E '^\[  FAILED|Failure|Expected|Which is|actual' "$results/winmm-tests.txt" | head -40 || true; fi
# The number of pairs is the prefix's setting.
reg 'HKCU\Software\YAV\Loopback' Pairs 2
set +e
(cd "$win_run" && YAV_LOOPBACK_PAIRS=2 timeout 120 wine yav_winmm_tests.exe --gtest_filter='Lists.*') \
  > "$results/winmm-tests-2-pairs.txt" 2>&1
status=$?
set -e
if [ "$status" = 0 ]; then pass "the loopback driver offers the pairs its setting names"
else fail "the loopback driver with Pairs 2 (status $status)"; tail -20 "$results/winmm-tests-2-pairs.txt"; fi
timeout 60 wine reg delete 'HKCU\Software\YAV\Loopback' /v Pairs /f > /dev/null 2>&1
timeout 60 wineserver -w || true

# The console dialogue on loopback ports: input 2, output 1, "Alpha Device",
# bank 8, preset 0. Another process reads what it sends on input 1.
if listen "YAV Loopback In 1" 2 90 "$results/console-loopback.heard"; then
  set +e
  printf '1\n0\n1\n8\n0\n\n' | (cd "$win_run" && timeout 120 wine yav_example_console.exe \
    > "$results/console-loopback.windows.txt" 2> "$work/console-loopback.err")
  console_status=$?
  wait "$listen_pid"
  listen_status=$?
  set -e
  got=$(heard "$results/console-loopback.heard")
  if [ "$got" = "000800B0 000000C0" ] && [ "$listen_status" = 0 ]; then
    pass "console on loopback ports: another process reads the bank select and program change [$got]"
  else
    fail "console on loopback ports: the other process read [$got] (status $listen_status)"
  fi
  if [ "$console_status" = 0 ]; then pass "console on loopback ports: ends with status 0"
  else fail "console on loopback ports: ended with status $console_status"; fi
  if grep -q $'^1: YAV Loopback In 2\r$' "$results/console-loopback.windows.txt" &&
     grep -q $'^0: YAV Loopback Out 1\r$' "$results/console-loopback.windows.txt"; then
    pass "console on loopback ports: lists the driver's inputs and outputs"
  else
    fail "console on loopback ports: the driver's ports are not listed"
  fi
else
  fail "the listener on \"YAV Loopback In 1\" did not start"; cat "$results/console-loopback.heard.err" || true
fi

# --- the window program ----------------------------------------------------

timeout 60 wineserver -w || true
# Its first input and output are the loopback's first pair: the clicks'
# messages reach a listener there.
window_listening=0
if listen "YAV Loopback In 1" 4 200 "$results/window-loopback.heard"; then window_listening=1
else fail "the listener on \"YAV Loopback In 1\" did not start"; fi
window_listen_pid=$listen_pid
(cd "$win_run" && WINEDEBUG=-all,+winmm timeout 180 wine yav_example.exe \
  > "$work/gui.out" 2> "$work/gui.err") &
gui_pid=$!
set +e
(cd "$win_run" && timeout 150 wine form_probe.exe "$(winepath -w "$results")") \
  > "$results/form-probe.txt" 2> "$work/probe.err"
probe_status=$?
set -e
sed 's/^/     /' "$results/form-probe.txt"
if [ "$probe_status" = 0 ]; then pass "window: every probe check"
else fail "window: probe checks failed (status $probe_status)"; fi
set +e
wait "$gui_pid"
gui_status=$?
set -e
grep -i 'midi' "$work/gui.err" > "$results/window-winmm-trace.txt" || true
if [ "$gui_status" = 0 ]; then pass "window: the program ended with status 0"
else fail "window: the program ended with status $gui_status"; fi
# Idle click first, then two clicks while running on the item of bank 2,
# preset 3: only those two pairs are sent.
got=$(sed -n 's/.*midiOutShortMsg ([0-9A-Fa-f]*, \([0-9A-Fa-f]*\)).*/\1/p' "$work/gui.err" |
  tr '\n' ' ' | sed 's/ $//')
if [ "$got" = "000200B0 000003C0 000200B0 000003C0" ]; then
  pass "window: a preset clicked while idle sends nothing; each click while running sends its pair"
else
  fail "window: sent [$got]"
fi
if [ "$window_listening" = 1 ]; then
  set +e
  wait "$window_listen_pid"
  listen_status=$?
  set -e
  got=$(heard "$results/window-loopback.heard")
  if [ "$got" = "000200B0 000003C0 000200B0 000003C0" ] && [ "$listen_status" = 0 ]; then
    pass "window: another process reads each click's pair on the loopback input [$got]"
  else
    fail "window: the other process read [$got] (status $listen_status)"
  fi
fi
# Nothing of the prefix keeps running: the wineserver ends with its last
# process.
if timeout 60 wineserver -w; then pass "window: nothing left running in the Wine prefix"
else fail "window: processes still running after the window closed"; fi
if ls "$results"/form-running-1.png > /dev/null 2>&1; then
  pass "window: screenshots kept in $results"
else
  fail "window: no screenshot"
fi

if [ "$failures" -ne 0 ]; then
  say "$failures Wine check(s) failed"
  exit 1
fi
say "all Wine checks passed"
