#!/usr/bin/env bash
# Builds Corvalen and starts it with the built-in simulated gateway ("SIM").
# Any arguments go to the program, e.g. ./run.sh --port /dev/ttyUSB0
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
build="$("$root/scripts/build.sh" --target corvalen corvalen-gateway-sim)"
cd "$build"  # the connection diagram DS2430.jpg sits beside the program
args=(--port SIM "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting on a virtual X server (xvfb-run); run from a desktop session to see the window." >&2
  exec xvfb-run -a ./corvalen "${args[@]}"
fi
exec ./corvalen "${args[@]}"
