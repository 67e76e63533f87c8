#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 into build-windows/:
# corvalen.exe (the window) and corvalen-cli.exe, which need nothing but
# themselves (SQLite and libjpeg-turbo are built in from Debian's source
# packages), and the test
# programs, which CTest runs under Wine. With --zip it also makes the
# portable zip, build-windows/corvalen-windows-<version>.zip, and the
# installer, build-windows/corvalen-<version>-setup.exe (NSIS): both
# programs, the connection diagram DS2430.jpg beside them, the gateway
# firmware's hex (from the Linux build in build/, built there if missing), a
# README and the licences (ours, and those of the runtime linked into the
# programs).
# With CORVALEN_SIGN_PKCS12 naming a PKCS#12 file (and CORVALEN_SIGN_PASSWORD
# its password) both programs, the installer and its uninstaller are signed
# (scripts/sign-windows.sh); without, the build says they are not.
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

# SQLite for the shared jobs, built in: Debian's source package of the
# version Debian ships (its patches applied), made once into SQLite's
# one-file form, sqlite3.c.
sqlite="$build/sqlite"
if [ ! -f "$sqlite/sqlite3.c" ]; then
  work="$build/sqlite-source"
  rm -rf "$work"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get source --download-only -qq sqlite3 >"$work/fetch.log" 2>&1); then
    echo "cannot fetch SQLite's source package (apt-get source sqlite3): is there a deb-src line? (scripts/install-deps.sh writes one)" >&2
    cat "$work/fetch.log" >&2
    exit 1
  fi
  (cd "$work" && dpkg-source -q -x --no-check sqlite3_*.dsc tree >/dev/null)
  (cd "$work/tree" && ./configure -q >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$sqlite"
  cp "$work/tree/sqlite3.c" "$work/tree/sqlite3.h" "$sqlite/"
  rm -rf "$work"
fi

# libjpeg-turbo for the window's pictures, the decoder the Linux build takes
# from Debian's libjpeg62-turbo: Debian's source package of the same
# version, built once with the same toolchain as a static library (without
# its SIMD code, which needs an assembler this build does not otherwise
# need; a diagram of a few kilobytes decodes in well under a millisecond).
jpeg="$build/libjpeg"
if [ ! -f "$jpeg/lib/libjpeg.a" ]; then
  work="$build/libjpeg-source"
  rm -rf "$work"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get source --download-only -qq libjpeg-turbo >"$work/fetch.log" 2>&1); then
    echo "cannot fetch libjpeg-turbo's source package (apt-get source libjpeg-turbo): is there a deb-src line? (scripts/install-deps.sh writes one)" >&2
    cat "$work/fetch.log" >&2
    exit 1
  fi
  (cd "$work" && dpkg-source -q -x --no-check libjpeg-turbo_*.dsc tree >/dev/null)
  cmake -S "$work/tree" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$jpeg" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" -j "${CORVALEN_JOBS:-2}" --target jpeg-static >/dev/null
  mkdir -p "$jpeg/lib" "$jpeg/include"
  cp "$work/build/libjpeg.a" "$jpeg/lib/"
  cp "$work/build/jconfig.h" "$work/tree/jpeglib.h" "$work/tree/jmorecfg.h" "$work/tree/jerror.h" "$jpeg/include/"
  cp "$work/tree/LICENSE.md" "$work/tree/README.ijg" "$jpeg/"
  rm -rf "$work"
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCORVALEN_SQLITE_SOURCE="$sqlite" \
  -DCORVALEN_JPEG_ROOT="$jpeg" \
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
  # Our licence, and those of what is linked into the programs: the
  # mingw-w64 runtime and winpthreads, GCC's runtime libraries (under the
  # GCC Runtime Library Exception), SQLite (public domain) and libjpeg-turbo
  # (the IJG licence and BSD-style ones).
  sed -n '/^License: MIT/,/^$/p' "$root/packaging/copyright" | sed '1d; s/^ \.$//; s/^ //' |
    { printf 'Corvalen %s\nCopyright (C) 2026 The Corvalen developers\n\nMIT License\n\n' "$version"; cat; } |
    sed 's/$/\r/' > "$stage/LICENSE.txt"
  {
    echo "The Windows programs of Corvalen are linked statically with the runtimes below,"
    echo "each under its own licence, as Debian's packages of them give it."
    echo
    echo "==== SQLite (built from Debian's source package sqlite3) ===="
    sed -n '/The author disclaims copyright/,/share freely/{s/^\*\*//;p;/share freely/q}' "$sqlite/sqlite3.c"
    echo
    echo "==== libjpeg-turbo (built from Debian's source package libjpeg-turbo) ===="
    echo "This software is based in part on the work of the Independent JPEG Group."
    echo
    cat "$jpeg/LICENSE.md"
    echo
    cat "$jpeg/README.ijg"
    echo
    echo "==== The mingw-w64 runtime and winpthreads (Debian: mingw-w64-common) ===="
    cat /usr/share/doc/mingw-w64-common/copyright
    echo
    echo "==== GCC's runtime libraries: libstdc++, libgcc, libssp (Debian: gcc-mingw-w64-base) ===="
    cat /usr/share/doc/gcc-mingw-w64-base/copyright
  } | sed 's/$/\r/' > "$stage/THIRD-PARTY-LICENSES.txt"
  if [ -n "${CORVALEN_SIGN_PKCS12:-}" ]; then
    "$root/scripts/sign-windows.sh" "$stage/corvalen.exe" "$stage/corvalen-cli.exe"
    echo "signed with $CORVALEN_SIGN_PKCS12" >&2
  else
    echo "the programs and the installer are not signed (CORVALEN_SIGN_PKCS12 names a certificate to sign with)" >&2
  fi
  # File times from the last commit, not from whenever the zip was made.
  touch -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)" "$stage"/* "$stage"
  (cd "$build" && zip -q -X -r "$name.zip" "$name")
  echo "$build/$name.zip"

  # The installer, of the same files.
  setup="$build/corvalen-$version-setup.exe"
  nsis_args=(-V2 -NOCD "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$setup" "-DICON=$build/corvalen.ico")
  if [ -n "${CORVALEN_SIGN_PKCS12:-}" ]; then
    nsis_args+=("-DSIGN=$root/scripts/sign-windows.sh \"%1\"")
  fi
  makensis "${nsis_args[@]}" "$root/packaging/windows/corvalen.nsi" >&2
  echo "$setup"
fi
