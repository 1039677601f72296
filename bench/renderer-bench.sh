#!/usr/bin/env bash
# How the window's page is drawn, measured: crashes of its renderer and the
# cost of each way of drawing, over many starts of the real window under
# Xvfb on this machine's Mesa (software GL):
#
#   bench/renderer-bench.sh [STARTS] [BASELINE_DIR]   (default 30 per configuration)
#
# BASELINE_DIR holds another build's clarn-desktop and clarn-window.so (for
# instance a build of main): it runs as one more configuration, "baseline",
# as it ships. $CONFIGS limits the configurations (comma-separated names,
# e.g. CONFIGS=compositing-off,baseline).
#
# Configurations, each started STARTS times, taking turns:
#   webkit-default      WebKit's own choice: GL compositing, Skia painting on
#                       the GPU (WEBKIT_DISABLE_COMPOSITING_MODE=0 undoes
#                       the program's choice)
#   skia-cpu-painting   the same with WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
#   acceleration-never  the settings API's hardware acceleration policy
#                       NEVER (set by bench/renderer_shim.c, preloaded)
#   compositing-off     the program as it ships: it sets
#                       WEBKIT_DISABLE_COMPOSITING_MODE=1 unless the user
#                       set the variable
# What each start does and what is recorded: bench/renderer_bench.py.
# Figures of the last run: bench/renderer-results.md. The window tests'
# packages are needed (deps/test-packages.txt) and a build
# (`make build`); $CLARN names another binary, $OUT the folder for the
# screenshots (default /tmp/clarn-renderer-bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" build test
clarn=${CLARN:-$root/build/clarn-desktop}
out=${OUT:-/tmp/clarn-renderer-bench}
[[ -x $clarn ]] || { echo "build first: $clarn is missing" >&2; exit 1; }
mkdir -p "$out"
# shellcheck disable=SC2046
cc -shared -fPIC -O2 -Wall -Wextra -o "$out/renderer_shim.so" "$here/renderer_shim.c" \
  $(pkg-config --cflags webkit2gtk-4.1) -ldl
extra=()
if (($# > 1)); then
  [[ -x $2/clarn-desktop && -f $2/clarn-window.so ]] || { echo "$2 holds no clarn-desktop and clarn-window.so" >&2; exit 1; }
  extra+=(--baseline "$2/clarn-desktop")
fi
[[ -n ${CONFIGS:-} ]] && extra+=(--configs "$CONFIGS")
exec /usr/bin/python3 "$here/renderer_bench.py" --binary "$clarn" --shim "$out/renderer_shim.so" \
  --starts "${1:-30}" --out "$out" "${extra[@]}"
