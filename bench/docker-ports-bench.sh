#!/usr/bin/env bash
# The port listing and a stop when `docker ps` prints a hostile amount of
# lines: a stand-in `docker` first on PATH prints LINES lines (default
# 200000), each naming another container that publishes the same host port
# as a listener named docker-proxy, so every name is new to that port's list.
#   bench/docker-ports-bench.sh [LINES]
# Prints the median of RUNS (default 5) in-process listings
# (`clarn-ports-bench`), and of RUNS stops of another listener: in process
# as the stop command does it (`clarn-ports-bench stop`: the stop with its
# fresh listing, the signal, the wait and the port check, then the listing
# it answers), and as whole runs of `clarn-ports-probe stop` (a new process:
# start-up, a listing to find the entry, then the stop). The same script
# runs before and after a change.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
lines=${1:-200000}
runs=${RUNS:-5}

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-ports-bench clarn-port-listener clarn-ports-probe >&2
bench=$root/build/clarn-ports-bench
probe=$root/build/clarn-ports-probe

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The process name decides the kind: the listener runs through links. As
# root, the stopped listener and the stop run as nobody (root's own
# processes are the system's and never stopped).
chmod 755 "$work"
as_user=()
if [[ $(id -u) == 0 ]]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
cp "$root/build/clarn-port-listener" "$work/clarn-port-listener"
cp "$probe" "$work/clarn-ports-probe"
cp "$bench" "$work/clarn-ports-bench"
probe=$work/clarn-ports-probe
ln -s "$work/clarn-port-listener" "$work/docker-proxy"
ln -s "$work/clarn-port-listener" "$work/node"

"${as_user[@]}" "$work/docker-proxy" 127.0.0.1:0 >"$work/proxy.port" &
pids+=("$!")
until [[ -s $work/proxy.port ]]; do sleep 0.05; done
port=$(cat "$work/proxy.port")

awk -v n="$lines" -v p="$port" 'BEGIN { for (i = 0; i < n; i++) printf "c%07d\t0.0.0.0:%d->80/tcp, [::]:%d->80/tcp\n", i, p, p }' \
  >"$work/ps.txt"
mkdir "$work/bin"
printf '#!/bin/sh\nexec cat %q\n' "$work/ps.txt" >"$work/bin/docker"
chmod 755 "$work/bin" "$work/bin/docker"
chmod 644 "$work/ps.txt"
export PATH="$work/bin:$PATH"
echo "docker ps output: $lines lines, $(wc -c <"$work/ps.txt") bytes, all on port $port" >&2

read -r entries list_median list_best list_first < <("$bench" "$runs")

now_ns() { date +%s%N; }
# A fresh listener of the stopping user, its pid and port in $node_pid and
# $node_port.
start_node() {
  rm -f "$work/node.port"
  "${as_user[@]}" "$work/node" 127.0.0.1:0 >"$work/node.port" &
  node_pid=$!
  pids+=("$node_pid")
  until [[ -s $work/node.port ]]; do sleep 0.05; done
  node_port=$(cat "$work/node.port")
}
inproc=()
stops=()
for ((r = 0; r < runs; r++)); do
  start_node
  read -r ms outcome _ < <("${as_user[@]}" "$work/clarn-ports-bench" stop "$node_pid" "$node_port")
  wait "$node_pid" 2>/dev/null || true
  [[ $outcome == stopped ]] || { echo "in-process stop: $outcome" >&2; exit 1; }
  inproc+=("$ms")

  start_node
  t0=$(now_ns)
  "${as_user[@]}" "$probe" stop "$node_pid" "$node_port" 1 >"$work/stop.json"
  t1=$(now_ns)
  wait "$node_pid" 2>/dev/null || true
  grep -q '"outcome":"stopped"' "$work/stop.json" || { cat "$work/stop.json" >&2; exit 1; }
  stops+=($(((t1 - t0) / 1000)))
done
median_ms() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }'; }

printf 'entries listed: %s\n' "$entries"
printf '%-44s %10s\n' measure ms
printf '%-44s %10.1f\n' "list_dev_servers (in process), median" "$list_median"
printf '%-44s %10.1f\n' "list_dev_servers (in process), best" "$list_best"
printf '%-44s %10s\n' "stop command's work (in process), median" "$(median "${inproc[@]}")"
printf '%-44s %10s\n' "clarn-ports-probe stop (whole run), median" "$(median_ms "${stops[@]}")"
