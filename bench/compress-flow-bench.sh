#!/usr/bin/env bash
# Compression flow figures:
#  - compress_list over a fixture home of 5,000 photos and 50 short clips
#    (real headers, the files padded with holes past the size minimums), with
#    the probes four at a time and one at a time, and the ratio of the two;
#  - compress_run of one 1080p 10-second clip at "balanced": the whole run
#    (probe, encode, check, flush, Trash) against ffmpeg alone with the same
#    arguments, as a ratio.
#   bench/compress-flow-bench.sh [--runs R]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
runs=3
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--runs R]" >&2; exit 2 ;;
  esac
done
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/bench-packages.txt)" >&2; exit 1; }
done

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-compress-bench >&2
bench=$root/build/clarn-compress-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/Pictures" "$HOME/Videos" "$work/seeds"

for i in $(seq 1 10); do
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((300 + i * 16))x240:rate=1" -frames:v 1 "$work/seeds/$i.jpg"
done
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30:duration=5 -f lavfi -i sine=duration=5 \
  -c:v mpeg4 -c:a aac -movflags +faststart -shortest "$work/seeds/clip.mp4"
for ((n = 0; n < 5000; n++)); do
  dir=$HOME/Pictures/set$((n / 250))
  mkdir -p "$dir"
  cp "$work/seeds/$((n % 10 + 1)).jpg" "$dir/p$n.jpg"
  truncate -s 6000000 "$dir/p$n.jpg"
done
for ((n = 0; n < 50; n++)); do
  cp "$work/seeds/clip.mp4" "$HOME/Videos/c$n.mp4"
  truncate -s 150000000 "$HOME/Videos/c$n.mp4"
done

echo "compress_list at balanced, 5,000 photos and 50 clips (warm cache), $runs runs:"
for ((r = 0; r < runs; r++)); do
  echo "  4 probes at a time: $("$bench" list "$HOME" balanced 4)"
  echo "  1 probe at a time:  $("$bench" list "$HOME" balanced 1)"
done

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -f lavfi -i sine=duration=10 \
  -c:v mpeg4 -q:v 2 -c:a aac -shortest "$work/seeds/big.mov"
echo
echo "compress_run of a 1080p 10 s clip ($(stat -c %s "$work/seeds/big.mov") bytes) at balanced, $runs runs:"
mapfile -t args < <("$bench" args "$work/seeds/big.mov" "$work/alone.mp4" balanced)
for ((r = 0; r < runs; r++)); do
  cp "$work/seeds/big.mov" "$HOME/Videos/big.mov"
  s=$(date +%s.%N)
  ours=$("$bench" run "$HOME/Videos/big.mov" balanced)
  e=$(date +%s.%N)
  rm -f "$HOME/Videos/big.mp4"
  s2=$(date +%s.%N)
  ffmpeg "${args[@]}" >/dev/null
  e2=$(date +%s.%N)
  awk -v s="$s" -v e="$e" -v s2="$s2" -v e2="$e2" -v ours="$ours" \
    'BEGIN { printf "  ours %.2f s (%s), ffmpeg alone %.2f s, overhead %.1f%%\n", e - s, ours, e2 - s2, ((e - s) / (e2 - s2) - 1) * 100 }'
  rm -f "$work/alone.mp4"
done
