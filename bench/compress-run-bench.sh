#!/usr/bin/env bash
# What a compression run costs beyond the encoder: compress_run of one video
# (probe, encode, check of the whole new file, flushes, the Trash move)
# against ffmpeg alone with the very arguments the run gives it, on
#  - a 1080p H.264 clip with sound (10 s, 30 frames a second), and
#  - a 4K HEVC 10-bit HDR10 clip (5 s, PQ, mastering display and light
#    levels),
# both at "balanced". Runs are interleaved (ours, then ffmpeg alone, for each
# clip and each program) so a change of load hits both sides alike; the
# medians and the overhead (ours / ffmpeg alone - 1) are printed per program
# and clip.
#   bench/compress-run-bench.sh [--runs R] [--bench PROGRAM]...
# Each --bench names a clarn-compress-bench to measure (an older build, to
# compare); without one, this tree's is built and measured.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
benches=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --bench) benches+=("$(realpath "$2")"); shift 2 ;;
    *) echo "usage: $0 [--runs R] [--bench PROGRAM]..." >&2; exit 2 ;;
  esac
done
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [[ ${#benches[@]} -eq 0 ]]; then
  if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
  cmake --build "$root/build" --target clarn-compress-bench >&2
  benches=("$root/build/clarn-compress-bench")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/Videos" "$work/seeds"

echo "making the clips..." >&2
# Noise keeps the sources from compressing to nothing, as camera footage.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10,noise=alls=12:allf=t" \
  -f lavfi -i sine=duration=10 -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest \
  "$work/seeds/h264.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=5,noise=alls=12:allf=t" \
  -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -b:v 40M \
  -x265-params "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400" \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$work/seeds/hdr10.mp4"
clips=(h264 hdr10)
declare -A describe=(
  [h264]="1080p H.264 10 s with sound, $(stat -c %s "$work/seeds/h264.mp4") bytes"
  [hdr10]="4K HEVC 10-bit HDR10 5 s, $(stat -c %s "$work/seeds/hdr10.mp4") bytes"
)

now() { date +%s.%N; }
declare -A ours alone
for ((r = 0; r < runs; r++)); do
  for clip in "${clips[@]}"; do
    for b in "${!benches[@]}"; do
      bench=${benches[$b]}
      mapfile -t args < <("$bench" args "$work/seeds/$clip.mp4" "$work/alone.mp4" balanced)
      cp "$work/seeds/$clip.mp4" "$HOME/Videos/$clip.mov"
      sync
      s=$(now)
      result=$("$bench" run "$HOME/Videos/$clip.mov" balanced) || { echo "run failed: $result" >&2; exit 1; }
      e=$(now)
      rm -rf "$HOME/Videos/$clip.mp4" "$HOME/.local/share/Trash"
      ours[$clip,$b]+="$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }') "
      s=$(now)
      ffmpeg "${args[@]}" >/dev/null
      e=$(now)
      rm -f "$work/alone.mp4"
      alone[$clip,$b]+="$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }') "
      echo "run $((r + 1)) $clip ${bench}: $result" >&2
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| program | clip | runs | ours, median s | ffmpeg alone, median s | overhead |"
echo "|---|---|---|---|---|---|"
for b in "${!benches[@]}"; do
  for clip in "${clips[@]}"; do
    mo=$(echo "${ours[$clip,$b]}" | median)
    ma=$(echo "${alone[$clip,$b]}" | median)
    awk -v p="${benches[$b]}" -v c="${describe[$clip]}" -v n="$runs" -v mo="$mo" -v ma="$ma" \
      'BEGIN { printf "| %s | %s | %d | %.2f | %.2f | %+.1f%% |\n", p, c, n, mo, ma, (mo / ma - 1) * 100 }'
  done
done
echo
for b in "${!benches[@]}"; do
  for clip in "${clips[@]}"; do
    echo "${benches[$b]} $clip: ours ${ours[$clip,$b]}/ alone ${alone[$clip,$b]}"
  done
done
