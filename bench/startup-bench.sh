#!/usr/bin/env bash
# Start-up and headless scan benchmark, side by side with coreutils and gdu:
#
#   bench/startup-bench.sh [SCAN_FILES [FLAT_FILES...]]
#       (default: 300000, then 100000 1000000 for the memory rows)
#
# 1. `clarn-desktop --version` against `du --version`: median wall time of
#    $RUNS runs (default 20), the two commands taking turns, and the peak
#    memory of each (/usr/bin/time -f %M).
# 2. `clarn-desktop --scan-json --quiet` of the SCAN_FILES home against
#    `gdu -npsc` of the same home: median wall time of $RUNS runs, taking
#    turns after one warm-up run each, and the peak memory of each.
# 3. The scan's median time and peak memory at each of FLAT_FILES, to show
#    whether memory grows with the tree ($FLAT_RUNS runs, default 5).
#
# Trees come from bench/make-tree.sh under $BENCH_DIR (default
# /tmp/clarn-bench) and are reused. The binary is $CLARN (default
# build/clarn-desktop). Runs get an empty environment but HOME and a PATH of
# /usr/bin:/bin, as in bench/scan-bench.sh. Wall times are taken by the
# shell ($EPOCHREALTIME) around each run, so both sides pay the same cost of
# starting a process.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
clarn=${CLARN:-$root/build/clarn-desktop}
bench_dir=${BENCH_DIR:-/tmp/clarn-bench}
runs=${RUNS:-20}
flat_runs=${FLAT_RUNS:-5}
scan_files=${1:-300000}
shift || true
flat=("$@")
((${#flat[@]} > 0)) || flat=(100000 1000000)

for tool in du gdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (deps/bench-packages.txt)" >&2; exit 1; }
done
[[ -x $clarn ]] || { echo "build first: $clarn is missing" >&2; exit 1; }

# home_of FILES: the synthetic home with about FILES files, made if missing.
home_of() {
  local tree=$bench_dir/tree-$1
  if [[ ! -d $tree/home ]]; then
    mkdir -p "$tree"
    "$here/make-tree.sh" "$tree" "$1" >&2
  fi
  echo "$tree/home"
}

# wall_ms HOME CMD...: milliseconds of one run.
wall_ms() {
  local home=$1
  shift
  local start=$EPOCHREALTIME
  env -i HOME="$home" PATH=/usr/bin:/bin "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'
}

# peak_kb HOME CMD...: peak resident memory of one run, in KiB.
peak_kb() {
  local home=$1
  shift
  local log
  log=$(mktemp)
  env -i HOME="$home" PATH=/usr/bin:/bin /usr/bin/time -f %M -o "$log" "$@" >/dev/null 2>&1
  tail -n 1 "$log"
  rm -f "$log"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
max_of() { sort -n | tail -n 1; }

# side_by_side HOME N "CMD A" "CMD B": N runs of each, taking turns after
# one warm-up each; prints "A_MEDIAN_MS B_MEDIAN_MS A_PEAK_KB B_PEAK_KB".
side_by_side() {
  local home=$1 n=$2
  local -a a b
  read -r -a a <<<"$3"
  read -r -a b <<<"$4"
  wall_ms "$home" "${a[@]}" >/dev/null
  wall_ms "$home" "${b[@]}" >/dev/null
  local ta=() tb=() ma=() mb=()
  for ((i = 0; i < n; i++)); do
    ta+=("$(wall_ms "$home" "${a[@]}")")
    tb+=("$(wall_ms "$home" "${b[@]}")")
  done
  for ((i = 0; i < 3; i++)); do
    ma+=("$(peak_kb "$home" "${a[@]}")")
    mb+=("$(peak_kb "$home" "${b[@]}")")
  done
  echo "$(printf '%s\n' "${ta[@]}" | median) $(printf '%s\n' "${tb[@]}" | median)" \
    "$(printf '%s\n' "${ma[@]}" | max_of) $(printf '%s\n' "${mb[@]}" | max_of)"
}

echo "## --version, median of $runs"
read -r c_ms d_ms c_kb d_kb < <(side_by_side /nonexistent "$runs" "$clarn --version" "du --version")
awk -v c="$c_ms" -v d="$d_ms" -v ck="$c_kb" -v dk="$d_kb" 'BEGIN {
  printf "| clarn ms | du ms | clarn/du | clarn peak MiB | du peak MiB |\n|---|---|---|---|---|\n"
  printf "| %.2f | %.2f | %.2f | %.1f | %.1f |\n", c, d, c / d, ck / 1024, dk / 1024 }'

home=$(home_of "$scan_files")
echo
echo "## --scan-json --quiet of the $scan_files-file home against gdu -npsc, median of $runs"
read -r c_ms g_ms c_kb g_kb < <(side_by_side "$home" "$runs" "$clarn --scan-json --quiet" "gdu -npsc $home")
awk -v c="$c_ms" -v g="$g_ms" -v ck="$c_kb" -v gk="$g_kb" 'BEGIN {
  printf "| clarn s | gdu s | clarn/gdu | clarn peak MiB | gdu peak MiB |\n|---|---|---|---|---|\n"
  printf "| %.3f | %.3f | %.2f | %.1f | %.1f |\n", c / 1000, g / 1000, c / g, ck / 1024, gk / 1024 }'

echo
echo "## --scan-json --quiet as the home grows, median of $flat_runs"
echo "| files | clarn s | clarn peak MiB |"
echo "|---|---|---|"
for n in $(printf '%s\n' "${flat[@]}" "$scan_files" | sort -un); do
  home=$(home_of "$n")
  wall_ms "$home" "$clarn" --scan-json --quiet >/dev/null
  ts=() ms=()
  for ((i = 0; i < flat_runs; i++)); do
    ts+=("$(wall_ms "$home" "$clarn" --scan-json --quiet)")
    ms+=("$(peak_kb "$home" "$clarn" --scan-json --quiet)")
  done
  awk -v n="$n" -v t="$(printf '%s\n' "${ts[@]}" | median)" -v m="$(printf '%s\n' "${ms[@]}" | max_of)" \
    'BEGIN { printf "| %d | %.3f | %.1f |\n", n, t / 1000, m / 1024 }'
done
