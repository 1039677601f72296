#!/usr/bin/env bash
# How long a command's answer takes to reach the page, for answers of about
# 10 KB, 400 KB and 4 MB of `last_scan` and `trash_list` (a Trash of 10,000
# items answers about 4 MB), timed inside the real window from the call to
# the resolved value (see answer_bench.py):
#
#   bench/answer-bench.sh [BASELINE_DIR]
#
# BASELINE_DIR holds another build's clarn-desktop and clarn-window.so (for
# instance copied from a build of main): its window runs beside this
# build's, the two taking turns call by call. $RUNS calls per size and
# window (default 15), medians reported. Runs with what the window tests
# need (Xvfb, WebKitWebDriver, python3-selenium: deps/test-packages.txt).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${RUNS:-15}

"$root/scripts/setup.sh" test  # the window tests' display, driver and Selenium, installed when missing
if [[ ! -f $root/build/build.ninja ]]; then make -C "$root" configure >&2; fi
cmake --build "$root/build" --target clarn-desktop clarn_window clarn-answer-bench >&2

baseline=()
if (($# > 0)); then
  [[ -x $1/clarn-desktop && -f $1/clarn-window.so ]] || { echo "$1 holds no clarn-desktop and clarn-window.so" >&2; exit 1; }
  baseline=(--baseline "$1")
fi
exec /usr/bin/python3 "$here/answer_bench.py" --binary "$root/build/clarn-desktop" \
  --core-tool "$root/build/clarn-answer-bench" --artifacts "$root/build/bench-artifacts" --runs "$runs" "${baseline[@]}"
