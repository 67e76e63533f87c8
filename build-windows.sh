#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 into build-windows/:
# corvalen.exe (the window) and corvalen-cli.exe, which need nothing but
# themselves, and the test programs, which CTest runs under Wine. With --zip
# it also makes build-windows/corvalen-windows-<version>.zip: both programs,
# the connection diagram DS2430.jpg beside them, the gateway firmware's hex
# (from the Linux build in build/, built there if missing) and a README.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
build="$root/build-windows"
zip=0
for arg in "$@"; do
  case "$arg" in
    --zip) zip=1 ;;
    *) echo "usage: $0 [--zip]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVALEN_LINUX_BUILD="$root/build" >/dev/null
cmake --build "$build" -j "${CORVALEN_JOBS:-2}"

if [ $zip = 1 ]; then
  hex="$root/build/firmware/corvalen-gateway.hex"
  if [ ! -f "$hex" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
    cmake --build "$root/build" -j "${CORVALEN_JOBS:-2}" --target firmware
  fi
  version="$(sed -n 's/^project(Corvalen VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  name="corvalen-windows-$version"
  stage="$build/$name"
  rm -rf "$stage" "$build/$name.zip"
  mkdir -p "$stage"
  for program in corvalen.exe corvalen-cli.exe; do
    cp "$build/$program" "$stage/"
    x86_64-w64-mingw32-strip "$stage/$program"
  done
  cp "$root/assets/DS2430.jpg" "$stage/"
  cp "$hex" "$stage/"
  sed 's/$/\r/' "$root/packaging/windows-readme.txt" > "$stage/README.txt"
  # File times from the last commit, not from whenever the zip was made.
  touch -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)" "$stage"/* "$stage"
  (cd "$build" && zip -q -X -r "$name.zip" "$name")
  echo "$build/$name.zip"
fi
