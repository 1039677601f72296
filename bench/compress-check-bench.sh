#!/usr/bin/env bash
# What the check of a compressed video's frame times costs beside the
# encoder, on a long film: a tiny clip (96x64, 30 frames a second, with AAC
# sound) of MINUTES minutes, 2 hours by default, compressed by one run at
# "balanced". ffmpeg and ffprobe run behind wrappers that note each call's
# start and end, so the encoder's time and each probe's come from the same
# run, whatever else the machine does. The frame-time reads are the two
# probes listing packet times (the source's, then the new file's).
#   bench/compress-check-bench.sh [--minutes MINUTES] [--bench PROGRAM]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=120
bench=
while [[ $# -gt 0 ]]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --bench) bench=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--minutes MINUTES] [--bench PROGRAM]" >&2; exit 2 ;;
  esac
done
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [[ -z $bench ]]; then
  if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
  cmake --build "$root/build" --target clarn-compress-bench >&2
  bench=$root/build/clarn-compress-bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/Videos" "$work/tools"

seconds=$((minutes * 60))
echo "making a clip of $minutes minutes..." >&2
ffmpeg -v error -f lavfi -i "testsrc2=size=96x64:rate=30:duration=$seconds" \
  -f lavfi -i "sine=duration=$seconds:sample_rate=48000" -c:v mpeg4 -q:v 5 -c:a aac -b:a 32k \
  "$work/film.mp4"
mv "$work/film.mp4" "$HOME/Videos/film.mov"
echo "source: $(stat -c %s "$HOME/Videos/film.mov") bytes," \
  "$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$HOME/Videos/film.mov") frames"

for tool in ffmpeg ffprobe; do
  printf '#!/bin/sh\ns=$(date +%%s.%%N)\n"%s" "$@"\nrc=$?\necho "%s $s $(date +%%s.%%N) $*" >>"%s"\nexit $rc\n' \
    "$(command -v $tool)" "$tool" "$work/calls.txt" >"$work/tools/$tool"
  chmod +x "$work/tools/$tool"
done

PATH="$work/tools:$PATH" "$bench" run "$HOME/Videos/film.mov" balanced || true
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| call | seconds |"
echo "|---|---|"
awk '{
  what = $1
  if ($0 ~ /packet=pts,flags/) what = (++reads == 1) ? "frame times of the source" : "frame times of the new file"
  else if ($0 ~ /-count_packets/) what = "probe of the new file (packets counted)"
  else if ($1 == "ffprobe") what = "probe of the source"
  else if ($0 ~ /libx265/) what = "encoder"
  printf "| %s | %.2f |\n", what, $3 - $2
  if ($0 ~ /libx265/) encode = $3 - $2
  if ($0 ~ /packet=pts,flags/) check += $3 - $2
} END { if (encode > 0) printf "\nframe-time check: %.2f s, %.2f%% of the encoder'"'"'s %.1f s\n", check, check / encode * 100, encode }' \
  "$work/calls.txt"
