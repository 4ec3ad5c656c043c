#!/usr/bin/env bash
# Sets up and builds Reelcard, then starts it. Any arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The web view's sandbox refuses to run as root.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start Reelcard from a desktop session (or set DISPLAY)." >&2
  exit 1
fi
exec build/bin/reelcard "$@"
