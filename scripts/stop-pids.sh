# SPDX-License-Identifier: MIT
# Stops the processes the array pids holds, for the scripts that start some;
# sourced. One at a time, newest first (each signalled, then waited for):
# clients leaving together slow a server down, and a server stopped before
# its clients keeps them waiting.
stop_pids() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2> /dev/null || true
    wait "${pids[i]}" 2> /dev/null || true
  done
}
