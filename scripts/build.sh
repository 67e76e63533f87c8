#!/usr/bin/env bash
# Configures and builds into build/ (or build-asan/ with CORVALEN_SANITIZE=1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
sanitize=OFF
if [ "${CORVALEN_SANITIZE:-0}" = "1" ]; then
  build="$root/build-asan"
  sanitize=ON
fi
# Build output goes to stderr; stdout names the build folder.
cmake -S "$root" -B "$build" -G Ninja -DCORVALEN_SANITIZE=$sanitize >&2
cmake --build "$build" -j2 "$@" >&2
echo "$build"
