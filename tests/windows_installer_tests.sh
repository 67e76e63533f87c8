#!/usr/bin/env bash
# The installer as a user runs it, silently, under Wine in a prefix of its
# own: for the user alone (/CurrentUser, with /AddToPath) and for everyone
# (/AllUsers). Each install puts the programs, the Start-menu shortcuts and
# the Apps & features entry where Windows keeps them, and the installed
# programs run; each uninstall leaves the file tree and the registry keys as
# they were before, but for the user's backups and a dump saved in the
# program's folder, which stay. An uninstall while the window is open
# removes nothing and keeps the Apps & features entry (it may not be left
# half done, the programs kept and the entry gone); once the window is
# closed, the uninstall goes through. Runs on an X display (xvfb-run), for
# the window.
# usage: windows_installer_tests.sh SETUP_EXE PREFIX
set -euo pipefail
setup="$(realpath "$1")"
export WINEPREFIX="$(realpath -m "$2")"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
[ -f "$setup" ] || { echo "no installer at $setup: ./build-windows.sh --zip makes it"; exit 1; }
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
c="$WINEPREFIX/drive_c"
user="$(ls "$c/users" | grep -v '^Public$' | head -1)"
local_app="$c/users/$user/AppData/Local"
keys=('HKCU\Software' 'HKCU\Environment' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')

# The files and the keys an install may touch, as they stand.
snapshot() {
  (cd "$c" && find . -path ./windows -prune -o -path "./users/$user/AppData/Local/Temp" -prune -o \
    -path ./users/$user/Temp -prune -o -print | sort) > "$work/$1.files"
  : > "$work/$1.reg"
  for k in "${keys[@]}"; do
    wine reg export "$k" "$work/key.reg" /y >/dev/null 2>&1 || true
    iconv -f UTF-16LE -t UTF-8 "$work/key.reg" 2>/dev/null | tr -d '\r' >> "$work/$1.reg" || true
  done
}
query() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

# One install and uninstall: MODE (CurrentUser or AllUsers), the folder it
# goes to, the root of its uninstall key, the Start menu it uses.
round() {
  local mode="$1" dir="$2" root="$3" menu="$4" extra="${5:-}"
  local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalen"
  snapshot before
  # shellcheck disable=SC2086
  wine "$setup" /S "/$mode" $extra
  wineserver -w
  for f in corvalen.exe corvalen-cli.exe DS2430.jpg corvalen-gateway.hex README.txt LICENSE.txt \
           THIRD-PARTY-LICENSES.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$mode: $f is not in $dir"
  done
  for l in "Corvalen.lnk" "Corvalen command line.lnk"; do
    [ -f "$menu/Corvalen/$l" ] || fail "$mode: no Start-menu shortcut $l"
  done
  [[ "$(query "$key" DisplayName)" == "Corvalen "* ]] || fail "$mode: no Apps & features entry under $key"
  [ -n "$(query "$key" DisplayVersion)" ] || fail "$mode: the entry has no version"
  [[ "$(query "$key" DisplayIcon)" == *'corvalen.exe,0' ]] || fail "$mode: the entry has no icon"
  size="$(query "$key" EstimatedSize)"
  [[ "$size" =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 1000 ] || fail "$mode: the entry's size is '$size' KB"
  [[ "$(query "$key" UninstallString)" == *uninstall.exe* ]] || fail "$mode: the entry has no uninstaller"
  version="$(cd "$work" && wine "$dir/corvalen-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r' || true)"
  [[ "$version" == "corvalen-cli "* ]] || fail "$mode: the installed corvalen-cli.exe said '$version'"
  if [ -n "$extra" ]; then
    [[ "$(query 'HKCU\Environment' Path)" == *"Corvalen"* ]] || fail "$mode: corvalen-cli is not on the user's PATH"
    found="$(cd "$work" && wine cmd /c "corvalen-cli --version" </dev/null 2>/dev/null | tr -d '\r' || true)"
    [[ "$found" == "corvalen-cli "* ]] || fail "$mode: a new Command Prompt does not find corvalen-cli: '$found'"
  fi
  # What the user made meanwhile: a backup, and (for everyone's install,
  # whose folder's parent is the system's) a dump saved beside the programs.
  mkdir -p "$local_app/Corvalen/backups"
  echo backup > "$local_app/Corvalen/backups/14D4C3B2A10000B0-20261218-data.bin"
  [ "$mode" = AllUsers ] && echo dump > "$dir/my-dump.bin"

  wine "$dir/uninstall.exe" /S "/$mode"
  wineserver -w  # the uninstaller runs on from a copy of itself
  [ -f "$local_app/Corvalen/backups/14D4C3B2A10000B0-20261218-data.bin" ] || fail "$mode: the uninstaller took a backup"
  if [ "$mode" = AllUsers ]; then
    [ -f "$dir/my-dump.bin" ] || fail "$mode: the uninstaller took a dump in the program's folder"
    [ "$(ls "$dir")" = my-dump.bin ] || fail "$mode: the uninstaller left $(ls "$dir" | tr '\n' ' ')"
    rm -rf "$dir"
  fi
  rm -rf "$local_app/Corvalen"
  snapshot after
  diff "$work/before.files" "$work/after.files" >"$work/files.diff" || { fail "$mode: files left or gone"; cat "$work/files.diff"; }
  diff <(grep -v '^#time=' "$work/before.reg") <(grep -v '^#time=' "$work/after.reg") >"$work/reg.diff" ||
    { fail "$mode: registry keys changed"; head -40 "$work/reg.diff"; }
}

round CurrentUser "$local_app/Programs/Corvalen" HKCU \
  "$c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" /AddToPath

# The window open while the uninstaller runs.
if [ -n "${DISPLAY:-}" ]; then
  dir="$local_app/Programs/Corvalen"
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvalen'
  snapshot before
  wine "$setup" /S /CurrentUser
  wineserver -w
  (cd "$work" && exec wine "$dir/corvalen.exe" </dev/null >/dev/null 2>&1) &
  window=$!
  for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Corvalen"' && break
    sleep 0.1
  done
  xwininfo -root -tree 2>/dev/null | grep -q '"Corvalen"' || fail "window open: the installed corvalen.exe shows no window"
  # Run in place (_?=), not from a copy of itself, so that its end and its
  # exit code are seen here while the window runs on.
  code=0
  wine "$dir/uninstall.exe" /S /CurrentUser "_?=$(winepath -w "$dir" 2>/dev/null)" || code=$?
  [ "$code" -ne 0 ] || fail "window open: the uninstaller ended with 0, as if done"
  left=""
  for f in corvalen.exe corvalen-cli.exe uninstall.exe README.txt; do
    if [ -f "$dir/$f" ]; then left="$left $f"; fi
  done
  entry="$(query "$key" DisplayName || true)"
  if [ -n "$left" ] && [ -z "$entry" ]; then
    fail "window open: the uninstaller removed the Apps & features entry and left$left"
  fi
  [ "$left" = " corvalen.exe corvalen-cli.exe uninstall.exe README.txt" ] && [ -n "$entry" ] ||
    fail "window open: the uninstaller did part of its work (left:$left; entry: '$entry')"
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w
  wine "$dir/uninstall.exe" /S /CurrentUser
  wineserver -w
  [ ! -e "$dir" ] || fail "window closed: the uninstaller left $(ls "$dir" | tr '\n' ' ')"
  snapshot after
  diff "$work/before.files" "$work/after.files" >"$work/files.diff" ||
    { fail "window closed: files left or gone"; cat "$work/files.diff"; }
else
  fail "no X display for the window: run under xvfb-run"
fi
round AllUsers "$c/Program Files/Corvalen" HKLM "$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
[ $status -eq 0 ] && echo "installed for the user and for everyone, run, and uninstalled without a trace"
exit $status
