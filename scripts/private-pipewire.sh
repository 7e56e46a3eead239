# SPDX-License-Identifier: MIT
# A private PipeWire session, for the scripts that test against one; sourced.
# The caller gives $work (a folder of its own) and the array pids, and stops
# what pids holds (stop_pids, scripts/stop-pids.sh) when it ends.

# The session's own runtime and configuration folders: nothing of the
# user's session (no config, no other bus, no server chosen).
pipewire_session_env() {
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export XDG_CONFIG_HOME="$work/config"
  mkdir -p "$XDG_CONFIG_HOME"
  unset JACK_DEFAULT_SERVER PIPEWIRE_REMOTE
}

# A session bus, pipewire and wireplumber, their logs in $work.
pipewire_start() {
  local _
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  pipewire >"$work/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  wireplumber >"$work/wireplumber.log" 2>&1 &
  pids+=($!)
}
