#!/usr/bin/env bash
# Checks the layering from what the build really did, not from the text of
# include lines: every header each layer's compiler opened (ninja's record
# of the dependencies, each path resolved) and every library each layer
# links, against one table. A layer may use only the layers the table gives
# it; Qt only in the window's layers; the operating system's own headers only
# in the os layer; and every folder under src/ must be in the table.
# Usage: check-layers.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
src="$(realpath "$1")/src"
build="$(realpath "$2")"

# Which layers each layer may use (itself included).
declare -A allowed=(
  [core]="core"
  [os]="core os posix win32"
  [posix]="core os posix"
  [win32]="core os win32"
  [emulator]="core os emulator"
  [jobs]="core jobs"
  [ui]="core ui"
  [ui/win32]="core os win32 ui ui/win32"
  [ui/qt]="core os ui ui/qt"
  [app]="core os ui emulator jobs app"
  [program]="core os ui ui/qt win32 ui/win32 emulator jobs app program"
  [cli]="core os emulator jobs cli"
  [rig]="core os emulator rig"
)
# The window's program gives the window code its binding: Qt's on Linux.
declare -A qt_ok=([ui/qt]=1 [program]=1)
# The folders that hold the operating system's side of the os layer.
declare -A os_side=([posix]=1 [win32]=1)
# The CMake target of each layer, and the programs built from one.
declare -A layer_of_target=(
  [core]=core [os]=os [os_usb]=os [emulator]=emulator [jobs]=jobs [ui]=ui [ui_win32]=ui/win32 [ui_qt]=ui/qt [app]=app [cli]=cli [rig]=rig
  [corvalen]=program [corvalen-cli]=cli [corvalen-gateway-sim]=emulator [corvalen-avr-rig]=rig
)
# The operating system's interface headers: only the os layer includes them,
# and ui/win32, the control set on the Windows controls.
# (unistd.h, pthread.h and sched.h are left out: the C++ library's threads
# include them for every program.)
os_headers='^/usr/include/(termios\.h|fcntl\.h|poll\.h|dirent\.h|langinfo\.h|pty\.h|libgen\.h|signal\.h|x86_64-linux-gnu/sys/(ioctl|file|stat|mount|prctl|wait)\.h)$|/(windows|winbase|winuser)\.h$'

status=0
complain() {
  echo "$*"
  status=1
}

for folder in "$src"/*/ "$src"/ui/*/; do
  name="${folder#"$src"/}"
  name="${name%/}"
  [ -n "${allowed[$name]:-}" ] || complain "src/$name: a folder the layer table does not know"
done

# The layer a source or header path belongs to, or nothing outside src/. The
# compiler records a path through an include root as it spelled it, with any
# "root/layer/../other" folded to "root/other": the folder after the root
# names the layer whatever the spelling.
layer_of_path() {
  local path="$1" rest
  if [[ $path == "$build/include-roots/"* ]]; then
    rest="${path#"$build/include-roots/"}"
    rest="${rest#*/}"
  elif [[ $path == "$src"/* ]]; then
    rest="${path#"$src"/}"
  else
    return 0
  fi
  # A binding is a layer of its own inside ui/.
  if [[ $rest == ui/*/* ]]; then
    rest="${rest#ui/}"
    echo "ui/${rest%%/*}"
    return 0
  fi
  echo "${rest%%/*}"
}

# ninja -t deps: "object: #deps ..." then the files it read, one a line.
deps="$(cd "$build" && ninja -t deps)"
[ -n "$deps" ] || { echo "no dependency record in $build: build it first"; exit 1; }
# Each file the record names, resolved once (one realpath for them all).
mapfile -t files < <(awk '/^[^[:space:]].*: #deps/ { next } { sub(/^[[:space:]]+/, "") } $0 != "" && !seen[$0]++' <<<"$deps")
mapfile -t reals < <(printf '%s\n' "${files[@]}" | xargs -d '\n' realpath -m --)
[ "${#files[@]}" -eq "${#reals[@]}" ] || { echo "realpath did not resolve every file in the record"; exit 1; }
declare -A real_of=()
for i in "${!files[@]}"; do real_of[${files[$i]}]="${reals[$i]}"; done
target="" layer="" checked=0
declare -A seen=()
while IFS= read -r line; do
  if [[ $line =~ ^([^[:space:]].*):\ \#deps ]]; then
    object="${BASH_REMATCH[1]}"
    target=""
    layer=""
    # Objects of the layers' own targets sit in CMakeFiles/<target>.dir/ of
    # their folder's build folder.
    if [[ $object =~ (^|/)CMakeFiles/([^/]+)\.dir/ ]]; then
      target="${BASH_REMATCH[2]}"
      layer="${layer_of_target[$target]:-}"
    fi
    [ -n "$layer" ] && checked=$((checked + 1))
    continue
  fi
  [ -n "$layer" ] || continue
  file="${line#"${line%%[![:space:]]*}"}"
  [ -n "$file" ] || continue
  real="${real_of[$file]}"
  key="$layer|$real"
  [ -z "${seen[$key]:-}" ] || continue
  seen[$key]=1
  used="$(layer_of_path "$real")"
  if [ -n "$used" ]; then
    if [ -z "${allowed[$used]:-}" ]; then
      complain "$target ($layer) opened $real, in a folder the layer table does not know"
    elif [[ " ${allowed[$layer]} " != *" $used "* ]]; then
      complain "$target: layer '$layer' may not use '$used': it opened $real"
    fi
  elif [[ $real == */qt6/* || $real == */Qt*/* ]]; then
    [ -n "${qt_ok[$layer]:-}" ] || complain "$target: layer '$layer' builds without Qt, yet opened $real"
  elif [[ $real =~ $os_headers ]]; then
    # The os layer's own sources sit in its side's folder.
    [ "$layer" = os ] || [ "$layer" = ui/win32 ] || complain "$target: layer '$layer' calls the operating system itself: it opened $real"
  fi
done <<<"$deps"
[ "$checked" -gt 0 ] || complain "no object of any layer found in the dependency record"

# What each layer links: written by CMake at generate time (layer-links.txt:
# "layer: lib;lib;...").
while IFS= read -r line; do
  layer="${line%%:*}"
  libs="${line#*: }"
  IFS=';' read -r -a list <<<"$libs"
  for lib in "${list[@]}"; do
    lib="${lib// /}"
    [ -n "$lib" ] || continue
    if [ -n "${layer_of_target[$lib]:-}" ]; then
      used="${layer_of_target[$lib]}"
      [[ " ${allowed[$layer]} " == *" $used "* ]] || complain "layer '$layer' links '$lib' (layer '$used'), which it may not use"
    elif [[ $lib == Qt* || $lib == *Qt6* ]]; then
      [ -n "${qt_ok[$layer]:-}" ] || complain "layer '$layer' builds without Qt, yet links $lib"
    fi
  done
done <"$build/layer-links.txt"

[ $status -eq 0 ] && echo "layers: $checked objects and every layer's links as the table allows"
exit $status
