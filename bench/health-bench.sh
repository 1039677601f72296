#!/usr/bin/env bash
# The health snapshot apart from its two 550 ms waits (the three reads of
# the process list and everything else it reads), with CHILDREN extra
# sleeping processes on the machine, beside `ps` listing the same processes
# with their user, memory, name and arguments (median and best of RUNS).
# SLEEPER_NAME runs the sleepers under that program name; one longer than
# the kernel's 15 bytes has each of them named in full.
#   bench/health-bench.sh [CHILDREN]      (default: 500)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" bench  # the tools measured against, installed when missing
runs=${RUNS:-20}
children=${1:-500}

if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-health-bench >&2

# ps runs while the same number of sleepers is up.
group_pid=""
links=""
cleanup() {
  if [[ -n $group_pid ]]; then kill -- -"$group_pid" 2>/dev/null || true; wait 2>/dev/null || true; fi
  if [[ -n $links ]]; then rm -rf "$links"; fi
}
trap cleanup EXIT
read -r processes ours_median ours_best ours_cpu < <("$root/build/clarn-health-bench" "$children" "$runs" "${SLEEPER_NAME:-}")

sleeper=sleep
if [[ -n ${SLEEPER_NAME:-} ]]; then
  links=$(mktemp -d)
  ln -s "$(command -v sleep)" "$links/$SLEEPER_NAME"
  sleeper=$links/$SLEEPER_NAME
fi
set -m
( for ((i = 0; i < children; i++)); do "$sleeper" 3600 & done; wait ) &
group_pid=$!
set +m
sleep 1
ps_times=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  ps -e -o pid=,uid=,rss=,comm=,args= >/dev/null
  end=$(date +%s%N)
  ps_times+=("$(( (end - start) / 1000 ))")
done
read -r ps_median ps_best < <(printf '%s\n' "${ps_times[@]}" | sort -n |
  awk '{ t[NR] = $1 } END { printf "%.2f %.2f\n", t[int((NR + 1) / 2)] / 1000, t[1] / 1000 }')

printf '%-31s %10s %8s %7s %9s\n' tool median_ms best_ms cpu_ms processes
printf '%-31s %10s %8s %7s %9s\n' "clarn-health-bench (no waits)" "$ours_median" "$ours_best" "$ours_cpu" "$processes"
printf '%-31s %10s %8s %7s %9s\n' "ps -e -o pid,uid,rss,comm,args" "$ps_median" "$ps_best" "-" "-"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v o="$ours_median" -v p="$ps_median" 'BEGIN { printf "ratio (ps / ours, median): %.2fx\n", (o > 0 ? p / o : 0) }'
