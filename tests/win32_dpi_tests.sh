#!/usr/bin/env bash
# The window's forms at 100, 125 and 150 % (LogPixels 96, 120, 144) under
# Wine, in a prefix of their own: win32_dpi_tests.exe at each, the first run
# leaving the layout the others are compared with; and the installer's
# Components page, when SETUP_EXE is there (./build-windows.sh --zip).
# usage: win32_dpi_tests.sh DPI_TESTS_EXE PREFIX [SETUP_EXE]
set -euo pipefail
exe="$1"
export WINEPREFIX="$(realpath -m "$2")"
if [ -n "${3:-}" ] && [ -f "$3" ]; then
  export CORVALEN_SETUP_EXE="Z:$(realpath "$3")"
else
  echo "no installer at ${3:-(none given)}: its Components page is not looked at"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
layouts="$(mktemp -d)"
trap 'rm -rf "$layouts"; wineserver -k 2>/dev/null || true' EXIT
export CORVALEN_DPI_LAYOUTS="$layouts"
for dpi in 96 120 144; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  # A new session takes the new DPI.
  wineserver -k 2>/dev/null || true
  wineserver -w
  echo "== LogPixels $dpi"
  CORVALEN_EXPECT_DPI=$dpi xvfb-run -a -s "-screen 0 1600x1200x24" wine "$exe"
done
