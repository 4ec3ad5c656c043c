#!/usr/bin/env bash
# Prepares a second set of ffmpeg, ffprobe and mkvmerge for the tests: the ones Debian 13
# ships (ffmpeg 7.1, mkvmerge 92), which is what Windows and current Linux users have rather
# than Debian 12's 5.1 and 74.
#
#   tests/toolset/make-toolset.sh DIR
#
# A minimal Debian 13 is installed into DIR/root with debootstrap, together with ffmpeg and
# mkvtoolnix, and DIR/bin gets one small script per program. Each script runs that program
# with Debian 13's own loader and libraries, in this process and in this working folder and
# file system: a test sees the files it made, and a stop that kills the process group still
# kills the program. DIR/ready then holds the sha256 of this script; running it again with
# the same script does nothing.
#
# Needs root, debootstrap and the Debian mirror. When the set cannot be made (no network,
# not root), DIR/unavailable says why, the tests that use it are skipped with that line, and
# the script exits 0 — unless REELCARD_REQUIRE_TOOLSETS=1 (CI sets it), where it exits 1.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi

suite=trixie
mirror=${REELCARD_DEBIAN_MIRROR:-http://deb.debian.org/debian}
programs=(ffmpeg ffprobe mkvmerge mkvextract mkvinfo mkvpropedit)

script_sum=$(sha256sum "$(readlink -f "${BASH_SOURCE[0]}")" | cut -d' ' -f1)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
exec 9>"$dir/.lock"
flock 9

if [ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$script_sum" ]; then
  echo "The Debian 13 tools in $dir are ready: $("$dir/bin/ffmpeg" -version | head -1)"
  exit 0
fi
rm -f "$dir/ready" "$dir/unavailable"

unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "The Debian 13 tool set could not be prepared: $1" >&2
  if [ "${REELCARD_REQUIRE_TOOLSETS:-0}" = 1 ]; then
    echo "REELCARD_REQUIRE_TOOLSETS=1: its tests must run, so this is a failure." >&2
    exit 1
  fi
  echo "The tests with the Debian 13 tools are skipped." >&2
  exit 0
}

[ "$(id -u)" = 0 ] || unavailable "debootstrap needs root (run the tests as root, or with sudo)"
command -v debootstrap >/dev/null || unavailable "debootstrap is not installed (apt-get install debootstrap)"

root=$dir/root
rm -rf "$root" "$dir/bin"
log=$dir/debootstrap.log
echo "Installing a minimal Debian 13 with ffmpeg and mkvtoolnix into $root (about a minute)…"
if ! debootstrap --variant=minbase --include=ffmpeg,mkvtoolnix "$suite" "$root" "$mirror" >"$log" 2>&1; then
  tail -5 "$log" >&2
  rm -rf "$root"
  unavailable "debootstrap $suite from $mirror failed (the last lines of $log are above)"
fi

# Symbolic links inside the new system that name an absolute path (the alternatives of the
# BLAS and LAPACK libraries, among others) are pointed inside it, since its programs are run
# in this system's file tree, not in a chroot.
while IFS= read -r -d '' link; do
  ln -sfn "$root$(readlink "$link")" "$link"
done < <(find "$root" -type l -lname '/*' -print0)

# The loader the programs were linked for, and the folders that hold their libraries.
interpreter=$(readelf -l "$root/usr/bin/ffmpeg" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
[ -n "$interpreter" ] || unavailable "the loader of Debian 13's ffmpeg could not be read"
libraries=$(find "$root/usr/lib" -name '*.so*' \( -type f -o -type l \) -printf '%h\n' |
  grep -v -e '/gconv$' -e '/perl' -e '/security$' -e '/dri$' -e '/loaders$' | sort -u | paste -sd:)
gconv=$(find "$root/usr/lib" -maxdepth 2 -type d -name gconv | head -1)
mkdir -p "$dir/bin"
for program in "${programs[@]}"; do
  cat >"$dir/bin/$program" <<EOF
#!/bin/sh
# Debian 13's $program, run with that system's loader and libraries in this process.
GCONV_PATH='$gconv' \\
  exec '$root$interpreter' --library-path '$libraries' --argv0 $program '$root/usr/bin/$program' "\$@"
EOF
  chmod 755 "$dir/bin/$program"
done

for program in "${programs[@]}"; do
  "$dir/bin/$program" --version >/dev/null 2>&1 || "$dir/bin/$program" -version >/dev/null 2>&1 ||
    unavailable "Debian 13's $program does not start through $dir/bin/$program"
done
echo "$script_sum" >"$dir/ready"
echo "The Debian 13 tools in $dir are ready: $("$dir/bin/ffmpeg" -version | head -1); $("$dir/bin/mkvmerge" --version)"
