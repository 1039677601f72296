#!/usr/bin/env bash
# How soon the Trash view shows its rows and answers a click, with 300,
# 1,300 and 12,000 items in the Trash, in the real window under Xvfb at
# 1400x1000, worked with real pointer events (see trash_view_bench.py):
#
#   bench/trash-view-bench.sh [BASELINE_DIR]
#
# BASELINE_DIR holds another build's clarn-desktop and clarn-window.so (for
# instance copied from a build of main): its window runs beside this
# build's on an equal Trash, the two taking turns size by size. $RUNS
# openings per size and window (default 3), each followed by four clicks;
# SIZES (comma-separated) replaces the three sizes; A11Y=1 runs the windows
# with the accessibility bridge. Runs with what the window tests need
# (Xvfb, WebKitWebDriver, python3-selenium, xdotool: deps/test-packages.txt).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${RUNS:-3}

"$root/scripts/setup.sh" test  # the window tests' display, driver, Selenium and xdotool, installed when missing
if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-desktop clarn_window >&2

args=(--binary "$root/build/clarn-desktop" --artifacts "$root/build/bench-artifacts" --runs "$runs")
if (($# > 0)); then
  [[ -x $1/clarn-desktop && -f $1/clarn-window.so ]] || { echo "$1 holds no clarn-desktop and clarn-window.so" >&2; exit 1; }
  args+=(--baseline "$1")
fi
if [[ -n ${SIZES:-} ]]; then args+=(--sizes "$SIZES"); fi
if [[ ${A11Y:-0} == 1 ]]; then args+=(--a11y); fi
exec /usr/bin/python3 "$here/trash_view_bench.py" "${args[@]}"
