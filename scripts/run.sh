#!/usr/bin/env bash
# Sets up and builds Reelcard, then starts it. With a movie path it opens that movie;
# without one it opens a sample movie, made on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The web view's sandbox refuses to run as root.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start Reelcard from a desktop session (or set DISPLAY)." >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  sample="build/sample/Reelcard sample movie.mkv"
  [ -s "$sample" ] || echo "Making a sample movie for the first run…"
  scripts/make-sample-movie.sh "$sample"
  set -- "$sample"
fi
exec build/bin/reelcard "$@"
