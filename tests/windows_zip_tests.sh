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
for file in corvalen.exe corvalen-cli.exe DS2430.jpg corvalen-gateway.hex README.txt; do
  [ -f "$dir/$file" ] || fail "$file is missing from the zip"
done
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
