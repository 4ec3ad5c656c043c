#!/bin/sh
# Runs a command with the tool set in DIR (made by make-toolset.sh) first on PATH, and with
# REELCARD_TEST_MEDIA naming the test movies made with it, in MEDIA; exits 77 (a skipped CTest
# test) with the reason where the set is not ready.
#
#   tests/toolset/with-toolset.sh DIR MEDIA COMMAND [ARGUMENT...]
set -eu
dir=$1
media=$2
shift 2
if [ ! -f "$dir/ready" ]; then
  reason=$(cat "$dir/unavailable" 2>/dev/null || echo "make-toolset.sh has not made it")
  echo "Skipped: the tool set in $dir is not ready ($reason)."
  exit 77
fi
PATH="$dir/bin:$PATH" REELCARD_TEST_MEDIA="$media" exec "$@"
