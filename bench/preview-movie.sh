# Sourced by bench/preview and bench/scrub: makes (once) the 3-minute 1080p25 H.264 movie with
# a 2-second GOP and AAC stereo that both measure, in $bench_dir, and sets $movie to its path.
mkdir -p "$bench_dir"
movie="$bench_dir/preview-1080p.mkv"
# The sound starts later by the AAC priming delay, so that the muxer does not move every
# stream 21 ms later: keyframes stay at exactly 0, 2, 4, … s.
recipe=(-f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=180"
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=180"
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0
  -c:a aac -b:a 128k -ac 2 -af "asetpts=PTS+1024/SR/TB")
recipe_sum=$(printf '%s\n' "${recipe[@]}" | sha256sum | cut -d' ' -f1)
if [ ! -s "$movie" ] || [ "$(cat "$movie.recipe" 2>/dev/null)" != "$recipe_sum" ]; then
  echo "Making $movie (once; about a minute)…"
  ffmpeg -hide_banner -nostdin -loglevel error -y "${recipe[@]}" "$movie.part.mkv"
  mv "$movie.part.mkv" "$movie"
  echo "$recipe_sum" >"$movie.recipe"
fi
