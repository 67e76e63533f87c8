#!/usr/bin/env bash
# The Debian packages as a production line installs them: cpack makes five,
# each depends on what its own programs link and nothing more (the command
# line on the C and C++ runtimes alone), the udev rule is in one package
# alone, which the two that open ports depend on at its exact version (and
# neither of those on the other), each holds exactly its files with
# its README, changelog and copyright, the programs carry Debian's hardening,
# two runs give the same bytes, and a copied build folder refuses to package
# the original's files. lintian, when installed, reports nothing.
# Usage: package_tests.sh BUILD_FOLDER
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# cpack, dpkg and lintian keep their scratch files in the work folder too.
export TMPDIR="$work"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
(cd "$build" && cpack -B "$work/first" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
(cd "$build" && cpack -B "$work/second" >>"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }

# The firmware is the same on every architecture.
deb() {
  local a="$arch"
  [ "$1" = corvalen-firmware ] || [ "$1" = corvalen-common ] && a=all
  echo "$work/first/$1_${version}_${a}.deb"
}

# Each package's dependencies, by package name, against what it may need.
depends_on() { dpkg-deb -f "$(deb "$1")" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -v '^$' | sort; }
check_depends() {
  local package="$1" allowed="$2" required="$3" name
  for name in $(depends_on "$package"); do
    [[ " $allowed " == *" $name "* ]] || fail "$package depends on $name"
  done
  for name in $required; do
    depends_on "$package" | grep -qx "$name" || fail "$package does not depend on $name"
  done
}
check_depends corvalen-cli "libc6 libgcc-s1 libstdc++6 libsqlite3-0 libpq5 libusb-1.0-0 corvalen-common" \
  "libc6 libstdc++6 libsqlite3-0 libpq5 libusb-1.0-0 corvalen-common"
check_depends corvalen-sim "libc6 libgcc-s1 libstdc++6 libsimavr2 libelf1 corvalen-firmware" "libc6 libsimavr2 corvalen-firmware"
check_depends corvalen-firmware "" ""
check_depends corvalen-common "" ""
check_depends corvalen \
  "libc6 libgcc-s1 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo libxcb1 libusb-1.0-0 fonts-liberation corvalen-common" \
  "libqt6widgets6 libjpeg62-turbo libusb-1.0-0 fonts-liberation corvalen-common"
# The rule's package at the same version as the program's: a newer rule
# never stands beside an older program, nor the other way round.
for package in corvalen corvalen-cli; do
  dpkg-deb -f "$(deb "$package")" Depends | tr ',' '\n' | grep -qx " *corvalen-common (= $version)" ||
    fail "$package does not depend on corvalen-common (= $version)"
done

# Each package's files, exactly.
files_of() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort; }
docs() { printf 'usr/share/doc/%s/%s\n' "$1" README.md "$1" changelog.gz "$1" copyright; }
expect_files() {
  local package="$1"
  shift
  if ! diff <(printf '%s\n' "$@" | sort) <(files_of "$package") >"$work/diff"; then
    fail "$package's files differ from the expected list (< expected, > packaged):"
    cat "$work/diff" >&2
  fi
}
mapfile -t cli_docs < <(docs corvalen-cli)
mapfile -t sim_docs < <(docs corvalen-sim)
mapfile -t window_docs < <(docs corvalen)
mapfile -t firmware_docs < <(docs corvalen-firmware)
mapfile -t common_docs < <(docs corvalen-common)
expect_files corvalen-cli usr/bin/corvalen-cli \
  usr/share/bash-completion/completions/corvalen-cli \
  usr/share/zsh/vendor-completions/_corvalen-cli usr/share/fish/vendor_completions.d/corvalen-cli.fish \
  usr/share/man/man1/corvalen-cli.1.gz "${cli_docs[@]}"
expect_files corvalen-firmware usr/share/corvalen/firmware/corvalen-gateway.hex "${firmware_docs[@]}"
expect_files corvalen-common usr/lib/udev/rules.d/60-corvalen.rules "${common_docs[@]}"
expect_files corvalen-sim usr/bin/corvalen-gateway-sim usr/bin/corvalen-avr-rig \
  usr/share/man/man1/corvalen-gateway-sim.1.gz usr/share/man/man1/corvalen-avr-rig.1.gz "${sim_docs[@]}"
icons=()
for size in 16 24 32 48 64 128 256; do icons+=("usr/share/icons/hicolor/${size}x${size}/apps/org.example.corvalen.png"); done
expect_files corvalen usr/bin/corvalen usr/share/corvalen/DS2430.jpg \
  usr/share/applications/org.example.corvalen.desktop usr/share/metainfo/org.example.corvalen.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.example.corvalen.svg "${icons[@]}" \
  usr/share/man/man1/corvalen.1.gz "${window_docs[@]}"

# One udev rule among all the packages, whatever it is named: two copies
# would both run, and removing one package would leave the other's.
rules="$(for f in "$work"/first/*.deb; do dpkg-deb -c "$f" | awk '{print $6}' | grep '/udev/rules\.d/.' || true; done)"
[ "$(grep -c . <<<"$rules")" -eq 1 ] || fail "the packages hold $(grep -c . <<<"$rules") udev rules: $(echo $rules)"

# The same commit, the same bytes.
for f in "$work"/first/*.deb; do
  cmp -s "$f" "$work/second/$(basename "$f")" || fail "$(basename "$f") differs between two cpack runs"
done

# Hardening. hardening-check can confirm five items; stack clash probes and
# the endbr64 landing pads of control-flow protection are looked for in the
# code itself (hardening-check only knows the probe loop of frames larger
# than a few pages, and Debian 12's C start files carry no CET note, so the
# linker cannot mark any program of this release).
mkdir "$work/root"
for f in "$work"/first/*.deb; do dpkg-deb -x "$f" "$work/root"; done
for program in "$work"/root/usr/bin/*; do
  name="$(basename "$program")"
  if command -v hardening-check >/dev/null; then
    report="$(hardening-check "$program" || true)"
    for item in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                "Read-only relocations" "Immediate binding"; do
      grep -q "^ $item: yes" <<<"$report" || fail "$name: $item is not yes: $(grep " $item" <<<"$report")"
    done
  fi
  readelf -S "$program" | grep -q '\.comment' && fail "$name keeps a .comment section"
  objdump -d --no-show-raw-insn "$build/$name" >"$work/disassembly" 2>/dev/null || continue
  grep -Eq 'or[q]?[[:space:]]+\$0x0,(-?0x[0-9a-f]+)?\(%rsp\)' "$work/disassembly" ||
    fail "$name: no stack clash probe in its code"
  grep -q 'endbr64' "$work/disassembly" || fail "$name: no endbr64 landing pad in its code"
done

# The window's AppStream file: valid, with a developer and screenshots, and
# naming only the programs its own package ships.
mkdir "$work/window"
dpkg-deb -x "$(ls "$work"/first/corvalen_*.deb)" "$work/window"
metainfo="$work/window/usr/share/metainfo/org.example.corvalen.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
    { fail "appstreamcli:"; cat "$work/appstream.log" >&2; }
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/window/usr/share/applications/org.example.corvalen.desktop" >"$work/desktop.log" 2>&1 ||
    { fail "desktop-file-validate:"; cat "$work/desktop.log" >&2; }
fi
grep -q "<developer_name>" "$metainfo" || fail "the AppStream file names no developer"
grep -q "<screenshot" "$metainfo" || fail "the AppStream file has no screenshot"
while read -r binary; do
  [ -x "$work/window/usr/bin/$binary" ] || fail "the AppStream file provides $binary, which package corvalen does not ship"
done < <(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")

# A copy of the build folder reads its own configuration and refuses.
mkdir "$work/copy"
cp "$build/CPackConfig.cmake" "$build/CPackProject.cmake" "$work/copy/"
if (cd "$work/copy" && cpack -B "$work/from-copy" >"$work/copy.log" 2>&1); then
  fail "cpack in a copied build folder packaged the original's files"
fi
# CMake wraps the message to the width of the paths in it: join its lines first.
tr -s ' \n' '  ' <"$work/copy.log" | grep -q "Configure this one anew" || { fail "the copy's refusal does not say why"; cat "$work/copy.log" >&2; }

if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error,warning "$work"/first/*.deb >"$work/lintian.log" 2>&1 ||
    { fail "lintian:"; cat "$work/lintian.log" >&2; }
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "five packages: dependencies, files, hardening, reproducibility, copied build folder: all as expected"
