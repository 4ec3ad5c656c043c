#!/usr/bin/env bash
# Installs what Reelcard needs on Debian 12 (apt and npm packages), then builds it into
# build/ (or the build folder given). Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  # Qt's SVG plugin, which draws the window's icon.
  libqt6svg6
  nlohmann-json3-dev libgtest-dev
  ffmpeg mkvtoolnix
  xvfb xauth fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji xdotool imagemagick
  # The window tests close the window as a window manager does, from a Python script.
  python3
  # Fonts libass falls back to for card text in other scripts: Chinese and Japanese
  # (Droid Sans Fallback), and outline emoji (Symbola), since it cannot draw the colour
  # emoji font. Arabic comes from DejaVu Sans and fonts-noto-core.
  fonts-droid-fallback fonts-symbola
  # Installing: the icon's pictures, reelcard-cli's man page, the Debian package and its
  # dependencies, and the install test's validators and checks.
  librsvg2-bin dpkg-dev desktop-file-utils appstream shared-mime-info groff-base binutils
  # The "show in folder" test runs on a private session bus.
  dbus-daemon
  # The tests run a second time with Debian 13's ffmpeg and mkvmerge, installed under the
  # build folder by tests/toolset/make-toolset.sh.
  debootstrap
)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# npm packages of the editor page and of the window test, exactly as locked.
for project in ui tests/window; do
  if [ ! -d "$project/node_modules" ] || [ "$project/package-lock.json" -nt "$project/node_modules/.package-lock.json" ]; then
    (cd "$project" && npm ci --no-audit --no-fund)
  fi
done

build=${1:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build"
