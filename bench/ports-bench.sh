#!/usr/bin/env bash
# The port listing on a machine with many listening sockets, side by side
# with `ss -ltnp`, which finds the same sockets and their processes.
#   bench/ports-bench.sh [PROCESSES] [SOCKETS_EACH]     (default: 50 20)
# Starts PROCESSES listeners (tests/tools/port_listener.cpp) holding
# SOCKETS_EACH sockets on 127.0.0.1 each, then times RUNS (default 20)
# listings: in the process (list_dev_servers alone), and as whole program
# runs of `clarn-ports-bench 1` against `ss -ltnp`, interleaved. Run as
# root, ss and the listing both see every process's descriptors.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
procs=${1:-50}
each=${2:-20}
runs=${RUNS:-20}

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-ports-bench clarn-port-listener >&2
bench=$root/build/clarn-ports-bench
listener=$root/build/clarn-port-listener

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

addresses=()
for ((s = 0; s < each; s++)); do addresses+=("127.0.0.1:0"); done
for ((p = 0; p < procs; p++)); do
  "$listener" "${addresses[@]}" >"$work/$p.ports" &
  pids+=("$!")
done
# Wait until every listener has printed its ports.
for ((p = 0; p < procs; p++)); do
  until [[ -s $work/$p.ports ]]; do sleep 0.05; done
done
sockets=$(ss -ltn | tail -n +2 | wc -l)
echo "listening sockets on the machine: $sockets ($((procs * each)) held by $procs listeners)" >&2

read -r entries inproc_median inproc_best inproc_first < <("$bench" "$runs")

now_ns() { date +%s%N; }
ours=()
theirs=()
starts=()
ss_starts=()
for ((r = 0; r < runs; r++)); do
  t0=$(now_ns); "$bench" 1 >/dev/null; t1=$(now_ns)
  ss -ltnp >/dev/null; t2=$(now_ns)
  "$bench" 0; t3=$(now_ns)
  ss -V >/dev/null; t4=$(now_ns)
  ours+=($(((t1 - t0) / 1000)))
  theirs+=($(((t2 - t1) / 1000)))
  starts+=($(((t3 - t2) / 1000)))
  ss_starts+=($(((t4 - t3) / 1000)))
done
median_ms() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'; }
ours_ms=$(median_ms "${ours[@]}")
ss_ms=$(median_ms "${theirs[@]}")
start_ms=$(median_ms "${starts[@]}")
ss_start_ms=$(median_ms "${ss_starts[@]}")

printf 'entries listed: %s\n' "$entries"
printf '%-36s %10s %10s\n' measure median_ms best_ms
printf '%-36s %10.1f %10.1f\n' "list_dev_servers (in process)" "$inproc_median" "$inproc_best"
printf '%-36s %10.1f\n' "first list_dev_servers (in process)" "$inproc_first"
printf '%-36s %10s\n' "clarn-ports-bench 1 (whole run)" "$ours_ms"
printf '%-36s %10s\n' "clarn-ports-bench 0 (start-up only)" "$start_ms"
printf '%-36s %10s\n' "ss -ltnp (whole run)" "$ss_ms"
printf '%-36s %10s\n' "ss -V (start-up only)" "$ss_start_ms"
# Our program loads the core's libraries (curl, TBB, ...) before it starts,
# which the window has done long before a listing; the second ratio leaves
# each program's start-up out.
awk -v o="$ours_ms" -v s="$ss_ms" -v os="$start_ms" -v ss="$ss_start_ms" 'BEGIN {
  printf "ratio ss / ours, whole runs:          %.2fx\n", (o > 0 ? s / o : 0)
  printf "ratio ss / ours, start-up left out:   %.2fx\n", (o - os > 0 ? (s - ss) / (o - os) : 0)
}'
