#!/usr/bin/env bash
# The large old files walk of a synthetic home, on one thread and split over
# the pool; the program checks that both give the same findings in the same
# order before timing them (warm cache, median of RUNS).
#   bench/large-bench.sh [FILES...]        (default: 100000 1000000)
# Trees come from bench/make-tree.sh under $BENCH_DIR (default
# /tmp/clarn-bench), made once and reused, as for bench/scan-bench.sh. With
# LARGE_MB=1 (default 500) most files of the tree count as large, which
# shows the cost of building findings too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/clarn-bench}
runs=${RUNS:-3}
large_mb=${LARGE_MB:-500}
counts=("$@")
((${#counts[@]} > 0)) || counts=(100000 1000000)

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-large-bench >&2

printf '%-9s %8s %13s %11s %8s\n' files found sequential_s parallel_s speedup
for n in "${counts[@]}"; do
  tree=$bench_dir/tree-$n
  if [[ ! -d $tree/home ]]; then
    mkdir -p "$tree"
    "$here/make-tree.sh" "$tree" "$n" >&2
  fi
  read -r found seq par < <("$root/build/clarn-large-bench" "$tree/home" "$runs" "$large_mb" 0)
  awk -v n="$n" -v f="$found" -v s="$seq" -v p="$par" \
    'BEGIN { printf "%-9s %8s %13.3f %11.3f %8.2f\n", n, f, s, p, (p > 0 ? s / p : 0) }'
done
