#!/usr/bin/env bash
# Times our measurement of a warm tree against `du -s -B1` and `gdu -n`,
# and checks that our byte count equals du's exactly.
#   bench/size-bench.sh [--files N] [--runs R] [--tree DIR] [--threads T]
# Without --tree, a synthetic home of about N files (default 100000) is
# made by bench/make-tree.sh in a temporary folder and removed afterwards.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
files=100000
runs=5
tree=
threads=
while [[ $# -gt 0 ]]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--runs R] [--tree DIR] [--threads T]" >&2; exit 2 ;;
  esac
done

for tool in du gdu; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (deps/bench-packages.txt)" >&2; exit 1; }
done

# Build the bench program in the usual build folder.
if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-size-bench >&2
ours=("$root/build/clarn-size-bench")
if [[ -n $threads ]]; then ours+=(--threads "$threads"); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gdu reads its settings from the home folder: give it an empty one.
export HOME=$work/gdu-home
mkdir -p "$HOME"
if [[ -z $tree ]]; then
  "$root/bench/make-tree.sh" "$work" "$files"
  tree=$work/home
fi

declare -A commands=(
  [clarn]="${ours[*]} $tree"
  [du]="du -s -B1 $tree"
  [gdu]="gdu -n -s -p --no-prefix $tree"
)
tools=(clarn du gdu)

# Warm the cache and keep each tool's answer.
declare -A answer
for tool in "${tools[@]}"; do
  read -r -a argv <<<"${commands[$tool]}"
  answer[$tool]=$("${argv[@]}" | awk '{print $1}')
done

# Runs interleaved, so that a change of load on the machine hits all three.
# Each run records its wall time and its processor time (user + system):
# the processor time shows the work done whatever the machine's load.
declare -A times cpu
TIMEFORMAT='%R %U %S'
for ((r = 0; r < runs; r++)); do
  for tool in "${tools[@]}"; do
    read -r -a argv <<<"${commands[$tool]}"
    read -r real user sys < <({ time "${argv[@]}" >/dev/null; } 2>&1)
    times[$tool]+="$real "
    cpu[$tool]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
  done
done

# median and best of a list of seconds
stats() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {
  m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; printf "%.3f %.3f", m, v[1] }'; }

echo "tree: $tree ($(find "$tree" -type f | wc -l) files), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs"
read -r ours_median ours_best <<<"$(stats "${times[clarn]}")"
printf '%-6s %9s %9s %8s %9s %s\n' tool median_s best_s ratio cpu_s bytes
for tool in "${tools[@]}"; do
  read -r median best <<<"$(stats "${times[$tool]}")"
  read -r cpu_median _ <<<"$(stats "${cpu[$tool]}")"
  ratio=$(awk -v a="$median" -v b="$ours_median" 'BEGIN { printf "%.2fx", a / b }')
  printf '%-6s %9s %9s %8s %9s %s\n' "$tool" "$median" "$best" "$ratio" "$cpu_median" "${answer[$tool]}"
done
echo "(ratio: the tool's median wall time over ours, above 1 means we are faster;"
echo " cpu_s: median user + system seconds)"

if [[ ${answer[clarn]} != "${answer[du]}" ]]; then
  echo "MISMATCH: we measured ${answer[clarn]} bytes, du -s -B1 ${answer[du]}" >&2
  exit 1
fi
echo "byte count equals du -s -B1"
