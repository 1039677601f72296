#!/usr/bin/env bash
# Installs the missing packages of the named lists, and only those:
#
#   scripts/setup.sh [build] [test] [bench]      (no name: build)
#
#   build  what building the program needs   deps/build-packages.txt
#   test   what the tests need besides       deps/test-packages.txt
#   bench  the benchmarks' own tools         deps/bench-packages.txt
#
# A package that is installed is never upgraded, whatever its version: only
# missing ones are asked for, with --no-upgrade. Installing a missing
# package can still need a newer version of an installed one (a Debian -dev
# package wants its library at exactly its own version); apt then has to
# upgrade that one too. That is shown before anything is installed, and a
# plan that would remove an installed package is refused. Safe to run
# again: with everything in place it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=("$@")
((${#lists[@]} > 0)) || lists=(build)

missing=()
for list in "${lists[@]}"; do
  file=deps/$list-packages.txt
  [ -f "$file" ] || { echo "setup: no package list named '$list' ($file)" >&2; exit 2; }
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$pkg")
    fi
  done < "$file"
  if [ "$list" = build ]; then
    # Node and npm come from Debian only when the machine has no node of its own.
    if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
    if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  install=(apt-get install -y -qq --no-upgrade --no-install-recommends)
  apt-get update -qq
  # apt's plan first: "Inst name [installed version] (new version ...)" is
  # an upgrade of an installed package, "Remv name" a removal.
  plan=$("${install[@]}" --simulate "${missing[@]}")
  removed=$(awk '$1 == "Remv" { print $2 }' <<<"$plan")
  if [ -n "$removed" ]; then
    echo "setup: installing ${missing[*]} would remove installed packages:" $removed >&2
    echo "setup: nothing was installed; install the missing packages by hand" >&2
    exit 1
  fi
  upgraded=$(awk '$1 == "Inst" && $3 ~ /^\[/ { gsub(/[][]/, "", $3); gsub(/[(]/, "", $4); print "  " $2 " " $3 " -> " $4 }' <<<"$plan")
  if [ -n "$upgraded" ]; then
    echo "setup: the missing packages need newer versions of these installed ones, which apt upgrades with them:" >&2
    echo "$upgraded" >&2
  fi
  "${install[@]}" "${missing[@]}" >&2
fi

# The interface's node modules, pinned by ui/package-lock.json.
if [[ " ${lists[*]} " == *" build "* ]] && [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.clarn-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    echo "setup: npm ci in ui/" >&2
    (cd ui && npm ci --no-audit --no-fund --loglevel=error >&2)
    cp ui/package-lock.json "$stamp"
  fi
fi
