#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked into a folder of its own, it
# holds both programs with the diagram beside the window's, both start from
# there under Wine (the window program answers --version without a display),
# and neither needs a library that Windows 10 and 11 do not have.
# Usage: windows_zip_tests.sh ZIP WINE_RUN
set -euo pipefail
zip="$1"
wine_run="$(realpath "$2")"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
[ -f "$zip" ] || { echo "no zip at $zip: ./build-windows.sh --zip makes it"; exit 1; }
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
unzip -q "$zip" -d "$folder"
top="$(ls "$folder")"
dir="$folder/$top"
for file in corvalen.exe corvalen-cli.exe DS2430.jpg corvalen-gateway.hex README.txt LICENSE.txt \
            THIRD-PARTY-LICENSES.txt; do
  [ -f "$dir/$file" ] || fail "$file is missing from the zip"
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$dir/THIRD-PARTY-LICENSES.txt" || fail "the runtime's licence is not in the zip"
grep -q "winpthreads" "$dir/THIRD-PARTY-LICENSES.txt" || fail "winpthreads' licence is not in the zip"
grep -q "Independent JPEG Group" "$dir/THIRD-PARTY-LICENSES.txt" || fail "libjpeg's notice is not in the zip"
grep -q "SQLite" "$dir/THIRD-PARTY-LICENSES.txt" || fail "SQLite's notice is not in the zip"
# Each program's icon (every size up to 256), version information and manifest,
# as Explorer shows them.
for program in corvalen.exe corvalen-cli.exe; do
  resources="$(wrestool -l "$dir/$program" 2>/dev/null)"
  [ "$(grep -c 'type=icon ' <<<"$resources")" -ge 7 ] || fail "$program has not its icon in every size"
  grep -q 'type=version' <<<"$resources" || fail "$program has no version information"
  grep -q -- '--type=24 ' <<<"$resources" || fail "$program has no manifest"
  strings -el "$dir/$program" | grep -qx "$(sed -n 's/^project(Corvalen VERSION \([0-9.]*\).*/\1/p' \
    "$(dirname "$0")/../CMakeLists.txt")" || fail "$program's version information has not the project's version"
done
manifest="$(wrestool -x --raw --type=24 "$dir/corvalen.exe" 2>/dev/null)"
grep -q "PerMonitorV2" <<<"$manifest" || fail "corvalen.exe is not per-monitor DPI aware"
grep -q "Microsoft.Windows.Common-Controls" <<<"$manifest" || fail "corvalen.exe has not the common controls' styles"
grep -q $'\r$' "$dir/README.txt" || fail "README.txt has Unix line ends"
# Only the system's own libraries.
system_dlls='^(advapi32|comctl32|comdlg32|gdi32|kernel32|ole32|shell32|user32|winmm|msvcrt|windowscodecs)\.dll$'
for program in corvalen.exe corvalen-cli.exe; do
  while read -r dll; do
    [[ ${dll,,} =~ $system_dlls ]] || fail "$program needs $dll"
  done < <(x86_64-w64-mingw32-objdump -p "$dir/$program" | sed -n 's/^\s*DLL Name: //p')
done
version="$(cd "$dir" && "$wine_run" corvalen.exe --version </dev/null 2>/dev/null | tr -d '\r' || true)"
[[ $version == "corvalen "* ]] || fail "corvalen.exe --version said: $version"
scan="$(cd "$dir" && "$wine_run" corvalen-cli.exe --port SIM scan </dev/null 2>/dev/null | tr -d '\r' || true)"
[[ $scan == *14* ]] || fail "corvalen-cli.exe --port SIM scan said: $scan"
[ $status -eq 0 ] && echo "the zip holds both programs, the diagram, the firmware and a README; both start"
exit $status
