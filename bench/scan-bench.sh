#!/usr/bin/env bash
# Whole-scan benchmark: the headless scan of a synthetic home next to du and
# gdu walking the same tree, and the peak memory of each.
#
#   bench/scan-bench.sh [FILES...]        (default: 100000 1000000)
#
# Trees are made once by bench/make-tree.sh under $BENCH_DIR (default
# /tmp/clarn-bench) and reused. Timings are warm: one untimed run first,
# then the median of $RUNS runs (default 3). The binary is $CLARN (default
# build/clarn-desktop). Tools such as docker are kept off PATH so that only
# the file system is measured.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
clarn=${CLARN:-$root/build/clarn-desktop}
bench_dir=${BENCH_DIR:-/tmp/clarn-bench}
runs=${RUNS:-3}
counts=("$@")
((${#counts[@]} > 0)) || counts=(100000 1000000)

for tool in du gdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (deps/bench-packages.txt)" >&2; exit 1; }
done
[[ -x $clarn ]] || { echo "build first: $clarn is missing" >&2; exit 1; }

# run_timed HOME CMD...: prints "SECONDS MAX_RSS_KB" of one run.
run_timed() {
  local home=$1
  shift
  local log
  log=$(mktemp)
  env -i HOME="$home" PATH=/usr/bin:/bin /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  rm -f "$log"
  # m:ss.cc or h:mm:ss to seconds
  awk -v w="$wall" -v r="$rss" 'BEGIN { n = split(w, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f %d\n", s, r }'
}

# median_of HOME CMD...: one warm-up, then "MEDIAN_SECONDS MAX_RSS_KB".
median_of() {
  local home=$1
  shift
  run_timed "$home" "$@" >/dev/null
  local times=() rss=0 t r
  for ((i = 0; i < runs; i++)); do
    read -r t r < <(run_timed "$home" "$@")
    times+=("$t")
    ((r > rss)) && rss=$r
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v r="$rss" '{a[NR] = $1} END {printf "%s %d\n", a[int((NR + 1) / 2)], r}'
}

printf '%-9s %9s %9s %9s %9s %10s %11s %9s %9s\n' files clarn_s du_s gdu_s clarn/du clarn/gdu clarn_rssMB du_rssMB gdu_rssMB
for n in "${counts[@]}"; do
  tree=$bench_dir/tree-$n
  if [[ ! -d $tree/home ]]; then
    mkdir -p "$tree"
    "$here/make-tree.sh" "$tree" "$n" >&2
  fi
  home=$tree/home
  read -r c_s c_rss < <(median_of "$home" "$clarn" --scan-json --quiet)
  read -r d_s d_rss < <(median_of "$home" du -s -B1 "$home")
  read -r g_s g_rss < <(median_of "$home" gdu -n "$home")
  awk -v n="$n" -v c="$c_s" -v d="$d_s" -v g="$g_s" -v cr="$c_rss" -v dr="$d_rss" -v gr="$g_rss" 'BEGIN {
    printf "%-9s %9.3f %9.3f %9.3f %9.3f %10.3f %11.1f %9.1f %9.1f\n", n, c, d, g,
      (d > 0 ? c / d : 0), (g > 0 ? c / g : 0), cr / 1024, dr / 1024, gr / 1024 }'
done
