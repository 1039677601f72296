#!/usr/bin/env bash
# The core's side of opening the Trash view, without the window: the
# listing of a home Trash of 12,000 items (those of trash-view-bench.sh), as
# `trash_list` makes and writes it (`clarn-answer-bench trash`):
#
#   bench/trash-listing-bench.sh [BASELINE_DIR]
#
# BASELINE_DIR holds another build's clarn-answer-bench (for instance copied
# from a build of main). For each build: the system calls the listing makes
# per entry, counted by strace (a figure the machine's load does not
# change), and the milliseconds of listing and writing the answer, median
# and worst of $RUNS rounds (default 7) in which the builds take turns.
# ITEMS replaces the number of items.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${RUNS:-7}
items=${ITEMS:-12000}

"$root/scripts/setup.sh" test bench  # strace, and the window harness's Python that fills the Trash
if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-answer-bench >&2

labels=("this build")
tools=("$root/build/clarn-answer-bench")
if (($# > 0)); then
  [[ -x $1/clarn-answer-bench ]] || { echo "$1 holds no clarn-answer-bench" >&2; exit 1; }
  labels+=("baseline")
  tools+=("$(cd "$1" && pwd)/clarn-answer-bench")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_DATA_HOME"
/usr/bin/python3 - "$here" "$XDG_DATA_HOME" "$items" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import trash_view_bench as view
view.harness.fill_trash(sys.argv[2], [view.trash_item(i) for i in range(int(sys.argv[3]))])
EOF

# The calls made about once per entry or more, per entry, most first.
per_entry() {
  awk -v n="$items" '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" && $4 >= n / 2 {
    printf "%s %.1f\n", $NF, $4 / n; total += $4 } END { printf "all %.1f\n", total / n }' "$1" |
    sort -k2,2nr | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -a calls
for i in "${!tools[@]}"; do
  strace -f -c -o "$work/strace-$i" "${tools[$i]}" trash 1 >/dev/null
  calls[$i]=$(per_entry "$work/strace-$i")
done
for ((round = 0; round < runs; ++round)); do
  for i in "${!tools[@]}"; do
    # The first figure printed: the milliseconds of listing and writing.
    "${tools[$i]}" trash 1 | awk '{ print $3 }' >>"$work/ms-$i"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "load average before: $load_before, after: $load_after; $(nproc) cores; $items items; $runs rounds"
echo "| build | system calls per entry (strace -c) | listing and writing ms, median (worst) |"
echo "|---|---|---|"
for i in "${!tools[@]}"; do
  ms=$(sort -n "$work/ms-$i" | awk '{ v[NR] = $1 } END { printf "%.0f (%.0f)", v[int((NR + 1) / 2)], v[NR] }')
  echo "| ${labels[$i]} | ${calls[$i]} | $ms |"
done
