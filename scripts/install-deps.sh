#!/usr/bin/env bash
# Installs the Debian packages Corvalen needs to build, run and test: the
# compiler and Qt, the AVR toolchain and simavr for the gateway firmware and
# its simulated board, the tools that check the Debian packages, and
# mingw-w64, GoogleTest's sources and Wine for the Windows programs and their
# tests (./build-windows.sh), NSIS for the installer, icoutils for its icon and
# osslsigncode to sign it, and OWFS and digitemp, the 1-Wire clients the
# simulated adapters are tested against, with umockdev, which serves the
# emulated DS2490 as a USB device, and libusb; SQLite and PostgreSQL (its client
# library, and a server the tests start themselves) for the shared jobs, and
# Tcl, which SQLite's source needs to make its one-file form for Windows;
# zsh and fish, whose completion scripts the tests run as bash's.
# Quiet when everything is already there; uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  qt6-base-dev libgl-dev libjpeg-dev libxcb1-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth x11-utils fonts-liberation fonts-dejavu-core
  gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev
  dpkg-dev devscripts lintian appstream desktop-file-utils
  g++-mingw-w64-x86-64-posix googletest wine wine64 zip nsis icoutils osslsigncode
  owserver ow-shell digitemp umockdev libumockdev-dev libusb-1.0-0-dev
  libsqlite3-dev libpq-dev postgresql tcl
  zsh fish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows build compiles SQLite from Debian's source package of it
# (apt-get source), which needs deb-src lines for the archive in use.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding deb-src lines beside the deb lines, for Debian's source packages"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/corvalen-deb-src.sources >/dev/null
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/corvalen-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi
