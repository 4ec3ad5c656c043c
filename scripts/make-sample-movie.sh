#!/usr/bin/env bash
# Makes the sample movie a newcomer sees on the first run: 90 s of a moving test picture
# with a running clock, a tone that comes and goes like speech, English subtitles and
# chapters. Usage: make-sample-movie.sh OUTPUT.mkv
set -euo pipefail
output=$1
[ -s "$output" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/subs.srt" <<'SRT'
1
00:00:02,000 --> 00:00:05,500
Welcome to Reelcard's sample movie.

2
00:00:08,000 --> 00:00:12,000
Scrub along the bar under the picture,
then press I and O to mark a scene.

3
00:00:20,000 --> 00:00:24,000
This line is a good one to mute.

4
00:00:40,000 --> 00:00:45,000
Try replacing the next part with a card.

5
00:01:10,000 --> 00:01:14,000
Make the edited movie when you are happy.
SRT

cat > "$work/chapters.txt" <<'META'
;FFMETADATA1
title=Reelcard sample movie
[CHAPTER]
TIMEBASE=1/1000
START=0
END=30000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=30000
END=60000
title=The middle
[CHAPTER]
TIMEBASE=1/1000
START=60000
END=90000
title=The end
META

mkdir -p "$(dirname "$output")"
# A tone whose pitch wanders and which pauses now and then, like someone talking.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=90" \
  -f lavfi -i "aevalsrc='0.3*sin(2*PI*(180+60*sin(2*PI*0.7*t))*t)*lt(mod(t\,5)\,3.2)':s=48000:d=90" \
  -i "$work/subs.srt" -i "$work/chapters.txt" \
  -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 \
  -c:v libx264 -preset veryfast -crf 26 -g 50 -keyint_min 50 -sc_threshold 0 \
  -c:a aac -b:a 128k -ac 2 -c:s srt \
  -metadata:s:a:0 language=eng -metadata:s:s:0 language=eng -disposition:s:0 default \
  "$work/sample.mkv"
mv "$work/sample.mkv" "$output"
