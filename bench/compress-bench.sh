#!/usr/bin/env bash
# Photo compression figures:
#  - re-encoding one 24-megapixel JPEG at "balanced" (longest side 4032,
#    quality 82): time and peak memory of ours, side by side with
#    vipsthumbnail and ImageMagick's convert doing the same resize;
#  - reading the headers of 1,000 photos (JPEG, PNG and WebP), side by side
#    with vipsheader reading the same files in one process.
#   bench/compress-bench.sh [--runs R]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
runs=5
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--runs R]" >&2; exit 2 ;;
  esac
done
for tool in ffmpeg vipsthumbnail vipsheader /usr/bin/convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/bench-packages.txt)" >&2; exit 1; }
done

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-compress-bench >&2
bench=$root/build/clarn-compress-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 24 MP photo with fine detail and sensor-like noise.
ffmpeg -v error -f lavfi -i "testsrc2=size=6000x4000:rate=1" -vf "noise=alls=12:allf=t" -frames:v 1 -q:v 2 \
  "$work/photo.jpg"
echo "source: 6000x4000 JPEG, $(stat -c %s "$work/photo.jpg") bytes"

declare -A commands=(
  [clarn]="$bench photo $work/photo.jpg $work/clarn.jpg balanced"
  [vipsthumbnail]="vipsthumbnail $work/photo.jpg --size 4032x4032 -o $work/vips.jpg[Q=82]"
  [convert]="/usr/bin/convert $work/photo.jpg -filter Lanczos -resize 4032x4032 -quality 82 $work/im.jpg"
)
tools=(clarn vipsthumbnail convert)

declare -A times mems
for ((r = 0; r < runs; r++)); do
  for t in "${tools[@]}"; do
    # time writes its figures to a file of their own: the tools' own
    # output and errors are thrown away.
    /usr/bin/time -f "%e %M" -o "$work/time.txt" ${commands[$t]} >/dev/null 2>&1
    out=$(tail -1 "$work/time.txt")
    times[$t]+="${out%% *} "
    mems[$t]+="${out##* } "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }

echo
echo "| tool | median s | best s | time ratio (theirs / ours) | peak memory MB | memory ratio |"
echo "|---|---|---|---|---|---|"
ours_t=$(echo "${times[clarn]}" | median)
ours_m=$(echo "${mems[clarn]}" | median)
for t in "${tools[@]}"; do
  mt=$(echo "${times[$t]}" | median)
  bt=$(echo "${times[$t]}" | best)
  mm=$(echo "${mems[$t]}" | median)
  awk -v t="$t" -v mt="$mt" -v bt="$bt" -v mm="$mm" -v ot="$ours_t" -v om="$ours_m" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.2fx | %.0f | %.2fx |\n", t, mt, bt, mt / ot, mm / 1024, mm / om }'
done

# 1,000 photos: ten of each kind, copied until there are a thousand.
mkdir -p "$work/seeds" "$work/photos"
for i in $(seq 1 10); do
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((3000 + i * 16))x2000:rate=1" -frames:v 1 -q:v 3 "$work/seeds/$i.jpg"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((1200 + i * 16))x800:rate=1" -frames:v 1 "$work/seeds/$i.png"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((2000 + i * 16))x1500:rate=1" -frames:v 1 "$work/seeds/$i.webp"
done
n=0
while ((n < 1000)); do
  for seed in "$work"/seeds/*; do
    ((n < 1000)) || break
    cp "$seed" "$work/photos/$n.${seed##*.}"
    n=$((n + 1))
  done
done

echo
echo "headers of 1,000 photos (warm cache), $runs runs:"
for ((r = 0; r < runs; r++)); do
  "$bench" probe "$work/photos"
  s=$(date +%s.%N)
  vipsheader "$work"/photos/* >/dev/null
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "vipsheader, one process: %.1f ms, %.1f us a photo\n", (e - s) * 1000, (e - s) * 1000 }'
done
