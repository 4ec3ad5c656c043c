#!/usr/bin/env bash
# Sets up and builds Reelcard, then runs every test: the C++ tests, the editor page's tests
# and the real-window tests (under Xvfb), all through CTest. The tests that run ffmpeg and
# mkvmerge run twice: with the system's, and with Debian 13's (ffmpeg 7.1, mkvmerge 92),
# which the first run installs under build/toolsets with debootstrap (a minute, 900 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
# As many tests side by side as there are cores, from 2 to 8: most of them wait on ffmpeg.
jobs=$(nproc)
[ "$jobs" -ge 2 ] || jobs=2
[ "$jobs" -le 8 ] || jobs=8
ctest --output-on-failure --timeout 600 -j"$jobs" "$@"
