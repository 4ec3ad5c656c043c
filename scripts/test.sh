#!/usr/bin/env bash
# Sets up and builds Reelcard, then runs every test: the C++ tests, the editor page's tests
# and the real-window tests (under Xvfb), all through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
ctest --output-on-failure --timeout 600 -j2 "$@"
