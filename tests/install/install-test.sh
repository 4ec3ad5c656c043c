#!/usr/bin/env bash
# Installs the built programs into an empty prefix, as `cmake --install` does for a user, and
# checks what a desktop and a terminal find there: both programs answering --version (the
# window program without a display), the desktop entry and the AppStream metainfo passing
# their validators and naming each other, the desktop entry offering every kind of movie the
# open dialog accepts, the icon at each size, and a man page that groff reads without a word
# of complaint.
#
# Usage: install-test.sh CMAKE BUILD_DIR VERSION VIDEO_EXTENSIONS_SOURCE WINDOW(ON|OFF)
set -euo pipefail

cmake=$1 build=$2 version=$3 extensions_source=$4 window=$5
app_id=org.reelcard.Reelcard

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
}
need desktop-file-validate
need appstreamcli
need groff
need readelf

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The installed programs run from the prefix, not from the build folder.
programs=(reelcard-cli)
[ "$window" = ON ] && programs+=(reelcard)
for program in "${programs[@]}"; do
  file=$prefix/bin/$program
  if [ ! -x "$file" ]; then
    fail "bin/$program was not installed"
    continue
  fi
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "bin/$program still looks for libraries in the build folder: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
  fi
  # Without a display, and with Qt told to use X11: --version is answered before Qt starts.
  if answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$file" --version 2>&1); then
    [ "$answer" = "$program $version" ] || fail "$program --version says \"$answer\", not \"$program $version\""
  else
    fail "$program --version exits with status $?: $answer"
  fi
done

# The man page: where man looks for it, and clean roff.
man_page=$prefix/share/man/man1/reelcard-cli.1.gz
if [ ! -s "$man_page" ]; then
  fail "share/man/man1/reelcard-cli.1.gz was not installed"
elif ! gzip -t "$man_page"; then
  fail "the man page is not a whole gzip file"
else
  grep -q '^\.TH REELCARD-CLI 1 ' <(gzip -dc "$man_page") || fail "the man page has no .TH REELCARD-CLI 1 title line"
  text=$(gzip -dc "$man_page" | groff -man -Tascii -P-cbou -ww 2>"$prefix/groff-warnings" | tr -s ' ')
  [ -s "$prefix/groff-warnings" ] && fail "groff warns about the man page: $(cat "$prefix/groff-warnings")"
  for words in "reelcard-cli render MOVIE [EDITLIST]" "reelcard-cli invoke COMMAND [JSON]" "reelcard-cli $version"; do
    grep -qF -- "$words" <<<"$text" || fail "the man page does not say \"$words\""
  done
fi

if [ "$window" = ON ]; then
  desktop=$prefix/share/applications/$app_id.desktop
  metainfo=$prefix/share/metainfo/$app_id.metainfo.xml

  if [ ! -f "$desktop" ]; then
    fail "share/applications/$app_id.desktop was not installed"
  else
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $app_id.desktop"
    grep -qx 'Exec=reelcard %f' "$desktop" || fail "the desktop entry does not start \"reelcard %f\""
    grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry does not name the icon $app_id"
    # "Open with" offers Reelcard for each kind of file the open dialog lists: every
    # extension there must map (through shared-mime-info) to a type the entry names.
    offered=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n')
    extensions=$(sed -n '/VIDEO_EXTENSIONS = \[/,/\]/p' "$extensions_source" | { grep -o '"[a-z0-9]*"' || true; } | tr -d '"')
    [ -n "$extensions" ] || fail "no VIDEO_EXTENSIONS list found in $extensions_source"
    for extension in $extensions; do
      types=$(awk -F: -v glob="*.$extension" 'tolower($3) == glob { print $2 }' /usr/share/mime/globs2)
      if [ -z "$types" ]; then
        fail "shared-mime-info knows no type for .$extension"
      elif ! grep -qxF -f <(echo "$types") <<<"$offered"; then
        fail "the desktop entry offers no type of .$extension files (${types//$'\n'/ })"
      fi
    done
  fi

  if [ ! -f "$metainfo" ]; then
    fail "share/metainfo/$app_id.metainfo.xml was not installed"
  else
    appstreamcli validate --no-net "$metainfo" >"$prefix/appstream.log" ||
      fail "appstreamcli refuses $app_id.metainfo.xml: $(cat "$prefix/appstream.log")"
    grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
      fail "the metainfo does not launch $app_id.desktop"
    newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
    [ "$newest" = "$version" ] || fail "the newest release in the metainfo is \"$newest\", but this is $version"
  fi

  icons=$prefix/share/icons/hicolor
  [ -s "$icons/scalable/apps/$app_id.svg" ] || fail "the scalable icon was not installed"
  for size in 16 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/$app_id.png
    if [ ! -s "$png" ]; then
      fail "the ${size}x${size} icon was not installed"
      continue
    fi
    # A PNG's first 8 bytes are its signature; width and height follow the IHDR chunk's name.
    read -r -a header <<<"$(od -An -tx1 -N24 "$png" | tr '\n' ' ')"
    signature="${header[*]:0:8}"
    width=$((16#${header[16]}${header[17]}${header[18]}${header[19]}))
    height=$((16#${header[20]}${header[21]}${header[22]}${header[23]}))
    [ "$signature" = "89 50 4e 47 0d 0a 1a 0a" ] || fail "the ${size}x${size} icon is not a PNG"
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the installed files failed" >&2
  exit 1
fi
echo "Installed into a fresh prefix: ${programs[*]}, the man page$([ "$window" = ON ] && echo ", the desktop entry, the metainfo and the icons"); all checks passed"
