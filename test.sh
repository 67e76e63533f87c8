#!/usr/bin/env bash
# Builds Corvalen and runs every test, then builds the Windows programs into
# build-windows/ and runs their tests under Wine. CORVALEN_SANITIZE=1 builds
# with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (and
# leaves the Windows programs out).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
build="$("$root/scripts/build.sh")"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
# The sanitizers slow every thread two or three times over: one test at a
# time keeps the simulated gateways' threads on the pace their tests expect.
jobs=2
skip=()
if [ "${CORVALEN_SANITIZE:-0}" = "1" ]; then
  jobs=1
  # The slowest suites run once, in the build without the sanitizers: what
  # they spend is the bus's own time (every command on every chip through the
  # simulated board, the DS28EC20's 2560 bytes through each adapter), and the
  # same code runs under the sanitizers in the smaller cases.
  skip=(-E '^(FastMode\.EveryCommandAndTheStationGiveTheSameInBothModes|Cli/EveryChip\.WriteVerifyReadAndInfo/DS28EC20_.*)$')
fi
ctest --output-on-failure -j"$jobs" --timeout 600 "${skip[@]}"

# The Windows programs, built with mingw-w64 and tested under Wine against
# the Linux build's simulated gateways (once: the sanitizers are Linux's).
if [ "${CORVALEN_SANITIZE:-0}" != "1" ]; then
  started=$SECONDS
  "$root/build-windows.sh" --zip >&2
  # A Wine session started apart from the tests' output, which its services
  # would otherwise hold open (tests/wine-run.sh.in).
  "$root/build-windows/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
  (cd "$root/build-windows" && ctest --output-on-failure -j2 --timeout 600)
  echo "The Windows programs built and tested under Wine in $((SECONDS - started)) s"
fi
