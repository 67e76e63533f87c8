#!/usr/bin/env bash
# corvalen.exe's device operations, started from the window on the Windows
# controls under Wine, on a COM port mapped to corvalen-gateway-sim's pty
# with 3 DS2430 devices, against their mandated pauses; the window on an
# X display of its own (about a minute). Needs build/ and build-windows/
# (./test.sh and ./build-windows.sh make them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="$root/build" windows="$root/build-windows"
cmake --build "$linux" --target corvalen-gateway-sim >/dev/null
cmake --build "$windows" --target window_com_pacing_bench >/dev/null
export WINEPREFIX="$windows/wine-prefix-windows"
link="$WINEPREFIX/dosdevices/com42"
mkdir -p "$WINEPREFIX/dosdevices"
rm -f "$link"
"$linux/corvalen-gateway-sim" --devices 3 --link "$link" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$link"' EXIT
sleep 0.5
echo "corvalen.exe's operations under Wine, COM42 (mapped to $(readlink "$link")):"
xvfb-run -a -s "-screen 0 1024x768x24" "$windows/wine-run-windows" "$windows/bench/window_com_pacing_bench.exe" COM42
