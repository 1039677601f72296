#!/usr/bin/env bash
# What a compression run costs beyond the encoder: compress_run of one video
# (probe, encode, check of the whole new file, flushes, the Trash move) on
#  - a 1080p H.264 clip with sound (10 s, 30 frames a second), and
#  - a 4K HEVC 10-bit HDR10 clip (10 s, PQ, mastering display and light
#    levels),
# both at "balanced". The run is timed inside the bench program (its own
# start-up is not the run's), and its encoder is ffmpeg behind a wrapper that
# notes when it started and ended, so the time the run spends outside the
# encoder is measured within the same run, whatever else the machine does;
# the overhead is that time over the encoder's. Beside each run, ffmpeg alone
# with the very arguments the run gives it is timed too (wall and processor
# time, the latter counting the probes' and the encoder's), interleaved so a
# change of load hits both alike; on a shared machine those figures move by a
# third from run to run, and only the first measure is fair there.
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
for tool in ffmpeg ffprobe /usr/bin/time; do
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
mkdir -p "$HOME/Videos" "$work/seeds" "$work/tools"

echo "making the clips..." >&2
# Noise keeps the sources from compressing to nothing, as camera footage.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10,noise=alls=12:allf=t" \
  -f lavfi -i sine=duration=10 -c:v libx264 -preset veryfast -b:v 20M -maxrate 25M -bufsize 40M -pix_fmt yuv420p \
  -c:a aac -shortest "$work/seeds/h264.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=10,noise=alls=12:allf=t" \
  -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -b:v 40M \
  -x265-params "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400" \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$work/seeds/hdr10.mp4"
clips=(h264 hdr10)
declare -A describe=(
  [h264]="1080p H.264 10 s with sound, $(stat -c %s "$work/seeds/h264.mp4") bytes"
  [hdr10]="4K HEVC 10-bit HDR10 10 s, $(stat -c %s "$work/seeds/hdr10.mp4") bytes"
)

# The encoder the runs find first on PATH: ffmpeg, noting its start and end.
printf '#!/bin/sh\ns=$(date +%%s.%%N)\n"%s" "$@"\nrc=$?\necho "$s $(date +%%s.%%N)" >"%s"\nexit $rc\n' \
  "$(command -v ffmpeg)" "$work/encoder.txt" >"$work/tools/ffmpeg"
chmod +x "$work/tools/ffmpeg"

# Wall and processor seconds of a command, "wall cpu", its output kept in
# out.txt.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/out.txt"
  tail -1 "$work/time.txt" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}
seconds_between() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }

declare -A encoder outside ours_wall ours_cpu alone_wall alone_cpu
for ((r = 0; r < runs; r++)); do
  for clip in "${clips[@]}"; do
    for b in "${!benches[@]}"; do
      bench=${benches[$b]}
      mapfile -t args < <("$bench" args "$work/seeds/$clip.mp4" "$work/alone.mp4" balanced)
      cp "$work/seeds/$clip.mp4" "$HOME/Videos/$clip.mov"
      sync
      rm -f "$work/encoder.txt"
      read -r wall cpu < <(PATH="$work/tools:$PATH" timed "$bench" run "$HOME/Videos/$clip.mov" balanced)
      grep -q '^done' "$work/out.txt" || { echo "run not done: $(cat "$work/out.txt")" >&2; exit 1; }
      # "done in N ms": the run alone, without the program's start-up.
      wall=$(awk '{ printf "%.3f", $3 / 1000 }' "$work/out.txt")
      read -r started ended <"$work/encoder.txt"
      encoded=$(seconds_between "$started" "$ended")
      encoder[$clip,$b]+="$encoded "
      outside[$clip,$b]+="$(awk -v w="$wall" -v e="$encoded" 'BEGIN { printf "%.3f", w - e }') "
      ours_wall[$clip,$b]+="$wall "
      ours_cpu[$clip,$b]+="$cpu "
      ours=$wall
      rm -rf "$HOME/Videos/$clip.mp4" "$HOME/.local/share/Trash"
      sync
      read -r wall cpu < <(timed ffmpeg "${args[@]}")
      alone_wall[$clip,$b]+="$wall "
      alone_cpu[$clip,$b]+="$cpu "
      rm -f "$work/alone.mp4"
      echo "run $((r + 1)) $clip $bench: ours $ours (encoder $encoded), alone $wall" \
        "(load $(cut -d' ' -f1 /proc/loadavg))" >&2
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| program | clip | runs | encoder s | outside the encoder s | overhead | ours, wall s | alone, wall s |" \
  "ours, cpu s | alone, cpu s |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for b in "${!benches[@]}"; do
  for clip in "${clips[@]}"; do
    # Each run's time outside the encoder over its own encoder's, then the
    # median of those.
    overhead=$(paste -d' ' <(echo "${outside[$clip,$b]}" | tr ' ' '\n') <(echo "${encoder[$clip,$b]}" | tr ' ' '\n') |
      awk 'NF == 2 { print $1 / $2 * 100 }' | median)
    printf '| %s | %s | %d | %.2f | %.2f | %.1f%% | %.2f | %.2f | %.2f | %.2f |\n' "${benches[$b]}" "${describe[$clip]}" \
      "$runs" "$(echo "${encoder[$clip,$b]}" | median)" "$(echo "${outside[$clip,$b]}" | median)" "$overhead" \
      "$(echo "${ours_wall[$clip,$b]}" | median)" "$(echo "${alone_wall[$clip,$b]}" | median)" \
      "$(echo "${ours_cpu[$clip,$b]}" | median)" "$(echo "${alone_cpu[$clip,$b]}" | median)"
  done
done
echo
for b in "${!benches[@]}"; do
  for clip in "${clips[@]}"; do
    echo "${benches[$b]} $clip: encoder ${encoder[$clip,$b]}/ outside ${outside[$clip,$b]}/" \
      "wall ours ${ours_wall[$clip,$b]}/ alone ${alone_wall[$clip,$b]}/" \
      "cpu ours ${ours_cpu[$clip,$b]}/ alone ${alone_cpu[$clip,$b]}"
  done
done
