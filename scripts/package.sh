#!/usr/bin/env bash
# Builds Reelcard and makes its Debian package, BUILD/reelcard_VERSION_ARCH.deb, in build/
# unless another build folder is given. Install it with
#   sudo apt install ./build/reelcard_VERSION_amd64.deb
# which brings what it needs at run time (Qt WebEngine, ffmpeg, mkvtoolnix, the card fonts).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh "$build"
# The package holds the window program too, whatever the folder was configured with before.
cmake -S . -B "$build" -DREELCARD_WINDOW=ON
cmake --build "$build"
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package=$build/reelcard_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "cpack made no $package" >&2; exit 1; }
echo "Made $package"
