#!/usr/bin/env bash
# Makes the small test movies that the tests open, render and probe, into OUTDIR.
#
#   tests/media/make-test-media.sh OUTDIR
#
# Everything is generated from ffmpeg's lavfi sources (plus mkvmerge for the attachment),
# so no media file is ever kept in the repository. Every video runs at 25 fps with a keyframe
# exactly every 2 seconds (0, 2, 4, …) unless its description says otherwise; see README.md
# beside this script for the layout of each file.
#
# Running it again is cheap: OUTDIR/.complete holds the sha256 of this script, and when it
# matches nothing is made again. A lock on OUTDIR/.lock lets parallel test runs share OUTDIR.
# Needs: bash, coreutils, util-linux (flock), ffmpeg, mkvtoolnix.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi

script_path=$(readlink -f "${BASH_SOURCE[0]}")
script_sum=$(sha256sum "$script_path" | cut -d' ' -f1)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

exec 9>"$out/.lock"
flock 9

files=(full.mkv movtext.mp4 vp9.webm hevc10.mkv mpeg4.avi offset.ts noaudio.mkv cover.mkv cover.mp4
  long.mkv sparse.mkv beeps.mkv notamovie.txt
  beeps-ac.mkv beeps.mp4 kinds-h264.mkv kinds-hevc.mp4 kinds-mpeg2.ts kinds-vp9.webm kinds-mpeg4.avi kinds-flac.mkv kinds-audio.mka
  kinds-heaac.mkv kinds-heaac.mp4 kinds-opus.webm kinds-opus-mkvmerge.mkv kinds-mp3.mp4 kinds-vp8.webm
  written-scenecut.mkv written-longgop.mkv written-h264.avi written-xvid.avi written-cinepak.avi written-msvideo1.avi
  kinds-mpeg2.vob written-hevc.avi written-hevc-nob.avi written-hevc.ts written-dvb.ts kinds-dvb.ts)
up_to_date() {
  [ -f "$out/.complete" ] && [ "$(cat "$out/.complete")" = "$script_sum" ] || return 1
  local f
  for f in "${files[@]}"; do [ -s "$out/$f" ] || return 1; done
}
if up_to_date; then
  exit 0
fi
rm -f "$out/.complete"

for tool in ffmpeg ffprobe mkvmerge; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done

work="$out/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

# Picture sources: testsrc2 moves every frame, so any two frames differ.
video_src() { # SECONDS [SIZE]
  echo "testsrc2=size=${2:-320x180}:rate=25:duration=$1"
}
# A stereo tone, a different pitch on each side.
stereo_src() { # SECONDS
  echo "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=48000:duration=$1"
}
# H.264 with a closed GOP of exactly 50 frames (2 s at 25 fps); veryfast keeps B-frames,
# so decode and presentation order differ as in real files.
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0)
# Audio encoders start their first packet before 0 by their priming delay, and a muxer that
# cannot store negative times then moves every stream later (Matroska by 21 ms for AAC). The
# sound is moved later by that delay instead, so the video keeps frame times of exactly n/25.
delay() { # SAMPLES
  echo "asetpts=PTS+$1/SR/TB"
}
aac=(-c:a aac -b:a 96k -af "$(delay 1024)")
# ffmpeg writes Matroska's default flag only where it is asked to.
default_va=(-disposition:v:0 default -disposition:a:0 default)

# --- Hand-written PGS (Blu-ray picture subtitles), turned into dvd_subtitle by ffmpeg. -------
# Each segment: "PG", PTS and DTS at 90 kHz, type, payload size, payload.
hex_u8()  { printf '%02x' "$1"; }
hex_u16() { printf '%04x' "$1"; }
hex_u24() { printf '%06x' "$1"; }
hex_u32() { printf '%08x' "$1"; }
pgs_segment() { # PTS90K TYPE PAYLOAD_HEX
  printf '5047%s%s%s%s%s' "$(hex_u32 "$1")" "$(hex_u32 0)" "$(hex_u8 "$2")" \
    "$(hex_u16 $(( ${#3} / 2 )))" "$3"
}
hex_to_file() { # HEX FILE
  local hex=$1 escaped="" i
  for (( i = 0; i < ${#hex}; i += 2 )); do escaped+="\\x${hex:i:2}"; done
  printf '%b' "$escaped" >"$2"
}
# Run-length coded W x H box: a 2-pixel border in colour 1 around colour 2.
pgs_box_rle() { # W H
  local w=$1 h=$2 y rle=""
  for (( y = 0; y < h; y++ )); do
    if (( y < 2 || y >= h - 2 )); then
      rle+="00$(hex_u16 $(( 0xC000 | w )))01"
    else
      rle+="0101" # two single pixels of colour 1
      rle+="00$(hex_u16 $(( 0xC000 | (w - 4) )))02"
      rle+="0101"
    fi
    rle+="0000" # end of line
  done
  printf '%s' "$rle"
}
# A 320x180 PGS file showing the box from each START to END (milliseconds).
make_sup() { # FILE START_MS END_MS [START_MS END_MS ...]
  local file=$1; shift
  local W=320 H=180 ow=120 oh=24 x=100 y=140 n=0 hex="" rle pcs wds pds ods s e
  rle=$(pgs_box_rle $ow $oh)
  wds="01""00$(hex_u16 $x)$(hex_u16 $y)$(hex_u16 $ow)$(hex_u16 $oh)"
  pds="0000""01eb8080ff""02108080c0" # 1: opaque white, 2: half-transparent black
  ods="$(hex_u16 0)00c0$(hex_u24 $(( ${#rle} / 2 + 4 )))$(hex_u16 $ow)$(hex_u16 $oh)$rle"
  while [ $# -ge 2 ]; do
    s=$(( $1 * 90 )) e=$(( $2 * 90 )); shift 2
    # Epoch start showing object 0 in window 0.
    pcs="$(hex_u16 $W)$(hex_u16 $H)10$(hex_u16 $n)800000""01""$(hex_u16 0)0000$(hex_u16 $x)$(hex_u16 $y)"
    hex+=$(pgs_segment $s 0x16 "$pcs")$(pgs_segment $s 0x17 "$wds")$(pgs_segment $s 0x14 "$pds")
    hex+=$(pgs_segment $s 0x15 "$ods")$(pgs_segment $s 0x80 "")
    n=$(( n + 1 ))
    # A composition without objects clears the screen.
    pcs="$(hex_u16 $W)$(hex_u16 $H)10$(hex_u16 $n)000000""00"
    hex+=$(pgs_segment $e 0x16 "$pcs")$(pgs_segment $e 0x17 "$wds")$(pgs_segment $e 0x80 "")
    n=$(( n + 1 ))
  done
  hex_to_file "$hex" "$file"
}

# --- MP4 box helpers (for putting the cover first) -------------------------------------------
box_u32() { # FILE OFFSET
  local a b c d
  read -r a b c d < <(od -An -tu1 -j "$2" -N 4 "$1")
  echo $(( (a << 24) | (b << 16) | (c << 8) | d ))
}
box_type() { # FILE OFFSET
  dd if="$1" bs=1 skip=$(( $2 + 4 )) count=4 status=none
}
# Prints "TYPE OFFSET SIZE" for each box between START and END.
box_list() { # FILE START END
  local off=$2 size
  while (( off < $3 )); do
    size=$(box_u32 "$1" "$off")
    (( size >= 8 )) || { echo "$0: unsupported box size at $off in $1" >&2; exit 1; }
    echo "$(box_type "$1" "$off") $off $size"
    off=$(( off + size ))
  done
}
# Moves the udta box (which holds the cover art) right after mvhd in the moov box. Only the
# order inside moov changes, its size and place do not, so no chunk offset moves.
mp4_udta_first() { # IN OUT
  local in=$1 outfile=$2 type off size moov_off="" moov_size="" udta="" rest=() mvhd=""
  while read -r type off size; do
    if [ "$type" = moov ]; then moov_off=$off moov_size=$size; fi
  done < <(box_list "$in" 0 "$(stat -c %s "$in")")
  [ -n "$moov_off" ] || { echo "$0: no moov box in $in" >&2; exit 1; }
  while read -r type off size; do
    case $type in
      mvhd) mvhd="$off $size" ;;
      udta) udta="$off $size" ;;
      *) rest+=("$off $size") ;;
    esac
  done < <(box_list "$in" $(( moov_off + 8 )) $(( moov_off + moov_size )))
  if [ -z "$mvhd" ] || [ -z "$udta" ]; then echo "$0: no mvhd or udta in $in" >&2; exit 1; fi
  {
    head -c $(( moov_off + 8 )) "$in"
    for part in "$mvhd" "$udta" "${rest[@]}"; do
      read -r off size <<<"$part"
      # dd reads just the box: a "tail | head" pipe dies of SIGPIPE under pipefail.
      dd if="$in" iflag=skip_bytes,count_bytes skip="$off" count="$size" bs=65536 status=none
    done
    tail -c +$(( moov_off + moov_size + 1 )) "$in"
  } >"$outfile"
  [ "$(stat -c %s "$in")" = "$(stat -c %s "$outfile")" ] ||
    { echo "$0: size changed while reordering $in" >&2; exit 1; }
}

# --- Subtitle sources ------------------------------------------------------------------------
cat >"$work/full.srt" <<'EOF'
1
00:00:01,000 --> 00:00:02,500
Hello, and welcome.

2
00:00:03,000 --> 00:00:05,000
First line of the cue
second line of the cue

3
00:00:06,000 --> 00:00:07,500
Grüße aus Köln — ¿qué tal?

4
00:00:08,000 --> 00:00:09,500
The last words.
EOF

cat >"$work/full.ass" <<'EOF'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 180

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,16,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:01.50,0:00:03.50,Default,,0,0,0,,Bonjour, mes amis, ça va ?
Dialogue: 0,0:00:05.00,0:00:06.50,Default,,0,0,0,,{\i1}Un, deux, trois{\i0}
Dialogue: 0,0:00:08.00,0:00:09.00,Default,,0,0,0,,Fin.
EOF

cat >"$work/short.srt" <<'EOF'
1
00:00:00,500 --> 00:00:02,000
First cue.

2
00:00:02,500 --> 00:00:04,000
Two lines
in one cue.

3
00:00:04,500 --> 00:00:05,500
Grüße!
EOF

cat >"$work/chapters.txt" <<'EOF'
;FFMETADATA1
title=Test Movie

[CHAPTER]
TIMEBASE=1/1000
START=0
END=4000
title=Opening

[CHAPTER]
TIMEBASE=1/1000
START=4000
END=7000
title=Middle

[CHAPTER]
TIMEBASE=1/1000
START=7000
END=10000
title=End
EOF

# --- 1. full.mkv -----------------------------------------------------------------------------
make_sup "$work/full.sup" 2000 4000 6000 8500
# -copyts keeps the cue times: without it ffmpeg would move each file's first cue to 0.
ff -copyts -fix_sub_duration -i "$work/full.sup" -c:s dvdsub "$work/dvd.mkv"
ff -copyts \
  -f lavfi -i "$(video_src 10)" \
  -f lavfi -i "$(stereo_src 10)" \
  -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*330*t)|0.2*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*660*t)|0.2*sin(2*PI*770*t):channel_layout=5.1:sample_rate=48000:duration=10" \
  -i "$work/full.srt" -i "$work/full.ass" -i "$work/dvd.mkv" -i "$work/chapters.txt" \
  -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -map 5:s \
  -map_metadata 6 -map_chapters 6 \
  "${x264[@]}" \
  -c:a:0 aac -b:a:0 96k -filter:a:0 "$(delay 1024)" \
  -c:a:1 ac3 -b:a:1 192k -filter:a:1 "$(delay 256)" \
  -c:s:0 subrip -c:s:1 ass -c:s:2 copy \
  -metadata:s:a:0 language=eng -metadata:s:a:0 title=Commentary-free \
  -metadata:s:a:1 language=ger \
  -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre -metadata:s:s:2 language=spa \
  -disposition:v:0 default -disposition:a:0 default -disposition:a:1 0 \
  -disposition:s:0 default -disposition:s:1 0 -disposition:s:2 forced \
  -t 10 "$out/full.mkv"

# --- 2. movtext.mp4 --------------------------------------------------------------------------
ff -copyts -f lavfi -i "$(video_src 6)" -f lavfi -i "$(stereo_src 6)" -i "$work/short.srt" \
  -map 0:v -map 1:a -map 2:s "${x264[@]}" "${aac[@]}" -c:s mov_text \
  -metadata:s:s:0 language=eng -t 6 "$out/movtext.mp4"

# --- 3. vp9.webm -----------------------------------------------------------------------------
ff -copyts -f lavfi -i "$(video_src 6)" -f lavfi -i "$(stereo_src 6)" -i "$work/short.srt" \
  -map 0:v -map 1:a -map 2:s \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 50 -keyint_min 50 \
  -c:a libopus -b:a 64k -af "$(delay 312)" -c:s webvtt -metadata:s:s:0 language=eng "${default_va[@]}" -t 6 "$out/vp9.webm"

# --- 4. hevc10.mkv ---------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 6)" -f lavfi -i "$(stereo_src 6)" \
  -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le \
  -x265-params keyint=50:min-keyint=50:scenecut=0:open-gop=0:log-level=error \
  "${aac[@]}" "${default_va[@]}" -t 6 "$out/hevc10.mkv"

# --- 5. mpeg4.avi ----------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 6)" -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=44100:duration=6" \
  -c:v mpeg4 -q:v 5 -g 50 -bf 0 \
  -c:a libmp3lame -b:a 128k -af "$(delay 1105)" -t 6 "$out/mpeg4.avi"

# --- 6. offset.ts ----------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 6)" -f lavfi -i "$(stereo_src 6)" \
  "${x264[@]}" "${aac[@]}" -t 6 -output_ts_offset 10 -f mpegts "$out/offset.ts"

# --- 7. noaudio.mkv --------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 6)" "${x264[@]}" -t 6 -disposition:v:0 default "$out/noaudio.mkv"

# --- 8. cover.mkv and cover.mp4 --------------------------------------------------------------
ff -f lavfi -i "color=c=0x3050a0:size=160x160,drawbox=x=40:y=40:w=80:h=80:color=0xf0c020:t=fill" \
  -frames:v 1 -update 1 "$work/cover.jpg"
ff -f lavfi -i "color=c=0x3050a0:size=160x160,drawbox=x=40:y=40:w=80:h=80:color=0xf0c020:t=fill" \
  -frames:v 1 -update 1 "$work/cover.png"
ff -f lavfi -i "$(video_src 6)" -f lavfi -i "$(stereo_src 6)" \
  "${x264[@]}" "${aac[@]}" "${default_va[@]}" -t 6 "$work/plain.mkv"
# Matroska: an attachment, which ffmpeg always lists after the tracks.
mkvmerge -q -o "$out/cover.mkv" \
  --attachment-name cover.jpg --attachment-mime-type image/jpeg \
  --attachment-description "Cover" --attach-file "$work/cover.jpg" "$work/plain.mkv"
# MP4: the cover art (covr) placed before the tracks, so ffmpeg lists it as stream 0.
ff -i "$work/plain.mkv" -i "$work/cover.png" -map 0 -map 1 -c copy \
  -disposition:v:1 attached_pic "$work/cover-last.mp4"
mp4_udta_first "$work/cover-last.mp4" "$out/cover.mp4"

# --- 9. long.mkv -----------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 60)" -f lavfi -i "$(stereo_src 60)" \
  "${x264[@]}" "${aac[@]}" "${default_va[@]}" -t 60 "$out/long.mkv"

# --- 10. sparse.mkv --------------------------------------------------------------------------
ff -f lavfi -i "$(video_src 30)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 500 -keyint_min 500 -sc_threshold 0 \
  -force_key_frames 0,20 -t 30 -disposition:v:0 default "$out/sparse.mkv"

# --- 11. beeps.mkv ---------------------------------------------------------------------------
# A short beep at every x.5 s, so where the sound sits in time can be measured after edits.
# Opus and MP3 pad and prime their frames differently from AAC; Vorbis cannot take spliced
# silence at all.
beep() { # SAMPLE_RATE LAYOUT
  echo "aevalsrc=exprs=0.5*sin(2*PI*1000*t)*gte(mod(t\\,1)\\,0.5)*lt(mod(t\\,1)\\,0.6):channel_layout=$2:sample_rate=$1:duration=30"
}
ff -f lavfi -i "$(video_src 30 160x90)" -f lavfi -i "$(beep 48000 stereo)" -f lavfi -i "$(beep 44100 mono)" \
  -f lavfi -i "$(beep 44100 stereo)" -map 0 -map 1 -map 2 -map 3 "${x264[@]}" \
  -c:a:0 libopus -b:a:0 96k -c:a:1 libmp3lame -b:a:1 64k -c:a:2 libvorbis -q:a:2 6 "${default_va[@]}" \
  -t 30 "$out/beeps.mkv"

# --- 13. kinds-*: one 12 s movie of each kind the render must handle --------------------------
# Keyframes every 2 s (every 48 frames at 24000/1001 for HEVC), text cues and chapters where
# the container holds them, so every render of them can be checked the same way.
cat >"$work/kinds.srt" <<'EOF'
1
00:00:00,500 --> 00:00:01,500
Before the first cut.

2
00:00:04,400 --> 00:00:05,600
Kept, after the cut.

3
00:00:08,600 --> 00:00:09,600
Across the mute.

4
00:00:10,500 --> 00:00:11,500
Under the text.
EOF
cat >"$work/kinds-chapters.txt" <<'EOF'
;FFMETADATA1
title=Kinds

[CHAPTER]
TIMEBASE=1/1000
START=0
END=5000
title=One

[CHAPTER]
TIMEBASE=1/1000
START=5000
END=9000
title=Two

[CHAPTER]
TIMEBASE=1/1000
START=9000
END=12000
title=Three
EOF
surround_src() { # SECONDS
  echo "aevalsrc=exprs=0.2*sin(2*PI*330*t)|0.2*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*660*t)|0.2*sin(2*PI*770*t):channel_layout=5.1:sample_rate=48000:duration=$1"
}
# H.264 with AAC and AC-3 in Matroska.
ff -copyts -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" -f lavfi -i "$(surround_src 12)" \
  -i "$work/kinds.srt" -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:a -map 3:s -map_chapters 4 \
  "${x264[@]}" -c:a:0 aac -b:a:0 96k -filter:a:0 "$(delay 1024)" -c:a:1 ac3 -b:a:1 192k -filter:a:1 "$(delay 256)" \
  -c:s subrip "${default_va[@]}" -t 12 "$out/kinds-h264.mkv"
# HEVC Main 10 with B-frames in MP4 ("hvc1"), 24000/1001, timed text and chapters.
ff -f lavfi -i "testsrc2=size=320x180:rate=24000/1001:duration=12" -f lavfi -i "$(stereo_src 12)" \
  -i "$work/kinds.srt" -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:s -map_chapters 3 \
  -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 \
  -x265-params keyint=48:min-keyint=48:scenecut=0:open-gop=0:bframes=3:log-level=error \
  -c:a aac -b:a 96k -c:s mov_text -t 12 "$out/kinds-hevc.mp4"
# MPEG-2 video with MP2 sound that begins half a second after the picture, in a transport stream.
ff -f lavfi -i "$(video_src 12)" -itsoffset 0.5 -f lavfi -i "$(stereo_src 11.5)" \
  -c:v mpeg2video -q:v 4 -g 100 -bf 2 -sc_threshold 1000000000 -flags +cgop -force_key_frames "expr:gte(t,n_forced*2)" -c:a mp2 -b:a 192k -t 12 -f mpegts "$out/kinds-mpeg2.ts"
# VP9 with Opus, WebVTT cues and chapters in WebM.
ff -copyts -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" -i "$work/kinds.srt" \
  -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:s -map_chapters 3 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 50 -keyint_min 50 \
  -c:a libopus -b:a 64k -af "$(delay 312)" -c:s webvtt "${default_va[@]}" -t 12 "$out/kinds-vp9.webm"
# MPEG-4 Part 2 with MP3 in AVI.
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=44100:duration=12" \
  -c:v mpeg4 -q:v 5 -g 50 -bf 0 -c:a libmp3lame -b:a 128k -af "$(delay 1105)" -t 12 "$out/kinds-mpeg4.avi"
# H.264 with 16-bit PCM and 5.1 FLAC in Matroska.
ff -copyts -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" -f lavfi -i "$(surround_src 12)" \
  -i "$work/kinds.srt" -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:a -map 3:s -map_chapters 4 \
  "${x264[@]}" -c:a:0 pcm_s16le -c:a:1 flac -c:s subrip "${default_va[@]}" -t 12 "$out/kinds-flac.mkv"
# Sound alone.
ff -f lavfi -i "$(stereo_src 12)" -c:a flac -t 12 "$out/kinds-audio.mka"

# The same beeps in AAC and in 5.1 AC-3, whose encoders prime and pad in frames of their own.
ff -f lavfi -i "$(video_src 30 160x90)" -f lavfi -i "$(beep 48000 stereo)" -f lavfi -i "$(beep 48000 5.1)" \
  -map 0 -map 1 -map 2 "${x264[@]}" -c:a:0 aac -b:a:0 96k -filter:a:0 "$(delay 1024)" \
  -c:a:1 ac3 -b:a:1 192k -filter:a:1 "$(delay 256)" "${default_va[@]}" -t 30 "$out/beeps-ac.mkv"

# The beeps in AAC in MP4, whose edit list hides the encoder's priming before the picture.
ff -f lavfi -i "$(video_src 30 160x90)" -f lavfi -i "$(beep 48000 stereo)" -map 0 -map 1 "${x264[@]}" \
  -c:a aac -b:a 96k -t 30 "$out/beeps.mp4"

# --- 14. Sound and containers as other encoders write them ------------------------------------
# HE-AAC (AAC with SBR) as broadcast recordings and web videos carry it: AAC-LC at 22050 Hz
# with SBR data in every frame (tests/media/add-sbr.py; no encoder here writes HE-AAC), played
# at 44100 Hz. In Matroska as mkvmerge writes it from the ADTS stream (SBR marked in its
# header), in MP4 as ffmpeg does (SBR found in the frames only).
ff -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=22050:duration=11.9" \
  -c:a aac -b:a 48k -flags +bitexact "$work/lc22050.aac"
python3 "$(dirname "$script_path")/add-sbr.py" "$work/lc22050.aac" "$work/heaac.aac"
ff -f lavfi -i "$(video_src 12)" "${x264[@]}" -t 12 "$work/kinds-picture.mkv"
mkvmerge -q -o "$out/kinds-heaac.mkv" "$work/kinds-picture.mkv" "$work/heaac.aac"
ff -i "$work/kinds-picture.mkv" -i "$work/heaac.aac" -map 0:v -map 1:a -c copy "$out/kinds-heaac.mp4"
# VP9 with Opus, WebVTT cues and chapters in WebM as ffmpeg writes it: the Opus track starts
# its codec delay (6.5 ms) before 0, at -0.007, and the picture 7 ms after; and a Matroska copy
# of it by mkvmerge (mkvmerge 74 cannot write WebVTT into WebM).
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" -i "$work/kinds.srt" \
  -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:s -map_chapters 3 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 50 -keyint_min 50 \
  -c:a libopus -b:a 64k -c:s webvtt "${default_va[@]}" -t 12 "$out/kinds-opus.webm"
mkvmerge -q -o "$out/kinds-opus-mkvmerge.mkv" "$out/kinds-opus.webm"
# H.264 with MP3 in MP4, timed text and chapters.
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=44100:duration=12" \
  -i "$work/kinds.srt" -i "$work/kinds-chapters.txt" -map 0:v -map 1:a -map 2:s -map_chapters 3 \
  "${x264[@]}" -c:a libmp3lame -b:a 128k -c:s mov_text -t 12 "$out/kinds-mp3.mp4"
# VP8 with Vorbis and WebVTT cues in WebM.
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" -i "$work/kinds.srt" -map 0:v -map 1:a -map 2:s \
  -c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k -g 50 -keyint_min 50 -c:a libvorbis -q:a 4 -c:s webvtt \
  "${default_va[@]}" -t 12 "$out/kinds-vp8.webm"

# --- 16. kinds-mpeg2.vob: a DVD's program stream, some of whose packets have no time -------
# The program stream muxer stamps a time only on the first frame that starts in each of its
# packets; small frames share packets, and ffmpeg's parser cannot give every one a time
# back (a B-frame's comes out N/A), as in the VOB files of DVDs and the MPG files of VCDs.
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "$(stereo_src 12)" \
  -c:v mpeg2video -q:v 8 -g 100 -bf 2 -sc_threshold 1000000000 -flags +cgop -force_key_frames "expr:gte(t,n_forced*2)" \
  -c:a ac3 -b:a 192k -f vob "$out/kinds-mpeg2.vob"

# --- 18. kinds-dvb.ts: a DVB recording's transport stream -----------------------------------
# H.264 with B-frames and AC-3, 12 s, its times going on from 600 s as a broadcast's clock
# does, the sound starting a third of a second before the first picture.
ff -itsoffset 0.3 -f lavfi -i "$(video_src 11.7)" -f lavfi -i "$(stereo_src 12.04)" \
  "${x264[@]}" -c:a ac3 -b:a 192k -output_ts_offset 600 -f mpegts "$out/kinds-dvb.ts"

# --- 12. notamovie.txt -----------------------------------------------------------------------
printf 'This is plain text, not a movie.\nReelcard should refuse to open it.\n' >"$out/notamovie.txt"

# --- Checks: the layout the tests rely on ----------------------------------------------------
fail() { echo "$0: check failed: $*" >&2; exit 1; }
streams() { # FILE -> "index,codec_name,codec_type,attached_pic[,language]" per line
  ffprobe -v error -show_entries \
    stream=index,codec_type,codec_name:stream_tags=language:stream_disposition=attached_pic \
    -of csv=p=0:nk=1 "$1"
}
keyframes() { # FILE [STREAM] -> keyframe times of the video stream, to 0.01 s, one line
  ffprobe -v error -select_streams "${2:-v:0}" -show_entries packet=pts_time,flags -of csv=p=0 "$1" |
    awk -F, '$2 ~ /K/ { printf "%.2f\n", $1 }' | sort -n | tr '\n' ' '
}
[ "$(streams "$out/full.mkv" | cut -d, -f1-3 | tr '\n' ' ')" = \
  "0,h264,video 1,aac,audio 2,ac3,audio 3,subrip,subtitle 4,ass,subtitle 5,dvd_subtitle,subtitle " ] ||
  fail "full.mkv streams: $(streams "$out/full.mkv" | tr '\n' ' ')"
[ "$(keyframes "$out/full.mkv")" = "0.00 2.00 4.00 6.00 8.00 " ] ||
  fail "full.mkv keyframes: $(keyframes "$out/full.mkv")"
[ "$(keyframes "$out/long.mkv" | wc -w)" = 30 ] || fail "long.mkv keyframes: $(keyframes "$out/long.mkv")"
[ "$(keyframes "$out/sparse.mkv")" = "0.00 20.00 " ] || fail "sparse.mkv keyframes: $(keyframes "$out/sparse.mkv")"
for f in movtext.mp4 vp9.webm hevc10.mkv mpeg4.avi noaudio.mkv cover.mkv; do
  [ "$(keyframes "$out/$f")" = "0.00 2.00 4.00 " ] || fail "$f keyframes: $(keyframes "$out/$f")"
done
[ "$(keyframes "$out/kinds-mpeg2.ts")" = "1.44 3.44 5.44 7.44 9.44 11.44 " ] ||
  fail "kinds-mpeg2.ts keyframes: $(keyframes "$out/kinds-mpeg2.ts")"
[ "$(keyframes "$out/kinds-mpeg2.vob")" = "0.54 2.54 4.54 6.54 8.54 10.54 " ] ||
  fail "kinds-mpeg2.vob keyframes: $(keyframes "$out/kinds-mpeg2.vob")"
# (A transport stream's streams are listed again for each of its programs.)
stream_start() { ffprobe -v error -select_streams "$2" -show_entries stream=start_time -of csv=p=0 "$1" | head -n 1; }
[ "$(keyframes "$out/kinds-dvb.ts" | cut -d' ' -f1)" = "$(stream_start "$out/kinds-dvb.ts" v:0 | awk '{ printf "%.2f", $1 }')" ] ||
  fail "kinds-dvb.ts does not start with a keyframe: $(keyframes "$out/kinds-dvb.ts")"
awk -v v="$(stream_start "$out/kinds-dvb.ts" v:0)" -v a="$(stream_start "$out/kinds-dvb.ts" a:0)" \
  'BEGIN { exit !(v >= 600 && a < v - 0.2) }' || fail "kinds-dvb.ts does not start at 600 s with its sound first"
untimed=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$out/kinds-mpeg2.vob" | grep -c N/A || true)
[ "$untimed" -gt 0 ] || fail "kinds-mpeg2.vob has a time on every packet"
for f in kinds-h264.mkv kinds-vp9.webm kinds-mpeg4.avi kinds-flac.mkv; do
  [ "$(keyframes "$out/$f")" = "0.00 2.00 4.00 6.00 8.00 10.00 " ] || fail "$f keyframes: $(keyframes "$out/$f")"
done
[ "$(keyframes "$out/kinds-hevc.mp4")" = "0.00 2.00 4.00 6.01 8.01 10.01 " ] ||
  fail "kinds-hevc.mp4 keyframes: $(keyframes "$out/kinds-hevc.mp4")"
[ "$(keyframes "$out/cover.mp4" 1)" = "0.00 2.00 4.00 " ] || fail "cover.mp4 keyframes: $(keyframes "$out/cover.mp4" 1)"
[ "$(keyframes "$out/offset.ts")" = "11.40 13.40 15.40 " ] || fail "offset.ts keyframes: $(keyframes "$out/offset.ts")"
[ "$(streams "$out/cover.mp4" | sed -n 1,2p | cut -d, -f1-4 | tr '\n' ' ')" = "0,png,video,1 1,h264,video,0 " ] ||
  fail "cover.mp4 does not start with the cover: $(streams "$out/cover.mp4" | tr '\n' ' ')"
start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$out/offset.ts")
awk -v s="$start" 'BEGIN { exit !(s >= 1) }' || fail "offset.ts starts at $start"

# --- 15. written-*: pictures as other encoders write them -------------------------------------
# Scene-cut keyframes: x264 with its own scene-cut detection and a keyint of 2 s, on five
# scenes that change hard (at 2.68, 4.40, 7.64 and 10.00 s), so that keyframes fall at
# irregular times: 0, 2.00, 2.68, 4.40, 6.40, 7.64, 9.64, 10.00.
scenes="testsrc2=size=320x180:rate=25:duration=2.68[a];smptebars=size=320x180:rate=25:duration=1.72[b]"
scenes+=";mandelbrot=size=320x180:rate=25,trim=duration=3.24[c];testsrc=size=320x180:rate=25:duration=2.36[d]"
scenes+=";rgbtestsrc=size=320x180:rate=25:duration=2[e];[a][b][c][d][e]concat=n=5:v=1:a=0,format=yuv420p"
ff -f lavfi -i "$scenes" -f lavfi -i "$(stereo_src 12)" -c:v libx264 -preset veryfast -g 50 \
  "${aac[@]}" "${default_va[@]}" -t 12 "$out/written-scenecut.mkv"
# A long GOP: keyframes at 0, 4 and 38 s only, 34 s apart, in a 45 s movie.
ff -f lavfi -i "$(video_src 45 160x90)" -f lavfi -i "$(stereo_src 45)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 2000 -keyint_min 2000 -sc_threshold 0 -force_key_frames 0,4,38 \
  "${aac[@]}" "${default_va[@]}" -t 45 "$out/written-longgop.mkv"
# H.264 with B-frames and MP3 in AVI, which keeps no presentation times.
ff -f lavfi -i "$(video_src 12)" -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=44100:duration=12" \
  "${x264[@]}" -c:a libmp3lame -b:a 128k -af "$(delay 1105)" -t 12 "$out/written-h264.avi"
# MPEG-4 part 2 with B-frames packed two pictures to a chunk, as Xvid and DivX write them into
# AVI, and MP3.
ff -f lavfi -i "$(video_src 12 160x90)" -f lavfi -i "$(stereo_src 12)" \
  -c:v libxvid -bf 2 -g 50 -c:a libmp3lame -b:a 128k -t 12 "$out/written-xvid.avi"
# Cinepak, every picture a keyframe, with 16-bit PCM in AVI.
ff -f lavfi -i "$(video_src 12 160x96)" -f lavfi -i "$(stereo_src 12)" \
  -c:v cinepak -g 1 -c:a pcm_s16le -t 12 "$out/written-cinepak.avi"
# Microsoft Video-1 (a keyframe every 2 s: a picture after keyint_min) with 16-bit PCM in AVI.
ff -f lavfi -i "$(video_src 12 160x96)" -f lavfi -i "$(stereo_src 12)" \
  -c:v msvideo1 -keyint_min 49 -c:a pcm_s16le -t 12 "$out/written-msvideo1.avi"
[ "$(keyframes "$out/written-scenecut.mkv")" = "0.00 2.00 2.68 4.40 6.40 7.64 9.64 10.00 " ] ||
  fail "written-scenecut.mkv keyframes: $(keyframes "$out/written-scenecut.mkv")"
[ "$(keyframes "$out/written-longgop.mkv")" = "0.00 4.00 38.00 " ] ||
  fail "written-longgop.mkv keyframes: $(keyframes "$out/written-longgop.mkv")"
# (AVI keeps decoding times alone.)
avi_keyframes=$(ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 "$out/written-h264.avi" |
  awk -F, '$2 ~ /K/ { printf "%.2f ", $1 }')
[ "$avi_keyframes" = "0.00 2.00 4.00 6.00 8.00 10.00 " ] || fail "written-h264.avi keyframes: $avi_keyframes"
[ "$(keyframes "$out/written-cinepak.avi" | wc -w)" = 300 ] || fail "written-cinepak.avi: not every picture a keyframe"
[ "$(keyframes "$out/written-msvideo1.avi")" = "0.00 2.00 4.00 6.00 8.00 10.00 " ] ||
  fail "written-msvideo1.avi keyframes: $(keyframes "$out/written-msvideo1.avi")"

# --- 17. HEVC in AVI and MPEG-TS, and a DVB recording -------------------------------------------
# HEVC in AVI as cameras and rippers write it ("HEVC", "H265": ffmpeg names no four-character
# code of its own there, and reads a file without one as raw pictures), with x265's defaults
# (B-frames in open GOPs, the leading pictures of each keyframe decoded after it), and without
# B-frames; AVI keeps decoding times alone.
ff -f lavfi -i "$(video_src 12 160x90)" -f lavfi -i "aevalsrc=exprs=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):channel_layout=stereo:sample_rate=44100:duration=12" \
  -c:v libx265 -preset ultrafast -tag:v HEVC -x265-params keyint=50:min-keyint=50:scenecut=0:log-level=error \
  -c:a libmp3lame -b:a 96k -af "$(delay 1105)" -t 12 -f avi "$out/written-hevc.avi"
ff -f lavfi -i "$(video_src 12 160x90)" -f lavfi -i "$(stereo_src 12)" \
  -c:v libx265 -preset ultrafast -tag:v H265 -x265-params keyint=50:min-keyint=50:scenecut=0:bframes=0:log-level=error \
  -c:a ac3 -b:a 128k -t 12 -f avi "$out/written-hevc-nob.avi"
# HEVC in a transport stream as broadcasts carry it: open GOPs of 2.4 s, and AAC; it starts
# at 1.4 s, as ffmpeg's transport streams do.
ff -f lavfi -i "$(video_src 12 160x90)" -f lavfi -i "$(stereo_src 12)" \
  -c:v libx265 -preset ultrafast -x265-params keyint=60:min-keyint=60:scenecut=0:bframes=3:open-gop=1:log-level=error \
  -c:a aac -b:a 96k -t 12 -f mpegts "$out/written-hevc.ts"
# A DVB recording: H.264 with 5.1 AC-3 in a transport stream that starts at 601.4 s, its sound
# 0.2 s before its first picture.
ff -f lavfi -i "$(video_src 11.8 160x90)" -f lavfi -i "$(surround_src 12)" \
  "${x264[@]}" -vf "setpts=PTS+0.2/TB" -c:a ac3 -b:a 192k -output_ts_offset 600 -f mpegts "$out/written-dvb.ts"
avi_keyframes=$(ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 "$out/written-hevc.avi" |
  awk -F, '$2 ~ /K/ { printf "%.2f ", $1 }')
# (Decoded a picture before they are shown, the first one after.)
[ "$avi_keyframes" = "0.00 1.96 3.96 5.96 7.96 9.96 " ] || fail "written-hevc.avi keyframes: $avi_keyframes"
[ "$(keyframes "$out/written-hevc.ts")" = "1.48 3.88 6.28 8.68 11.08 " ] ||
  fail "written-hevc.ts keyframes: $(keyframes "$out/written-hevc.ts")"
[ "$(keyframes "$out/written-dvb.ts")" = "601.60 603.60 605.60 607.60 609.60 611.60 " ] ||
  fail "written-dvb.ts keyframes: $(keyframes "$out/written-dvb.ts")"

echo "$script_sum" >"$out/.complete"
