#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing.
# Safe to run again: with everything in place it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$pkg")
  fi
done < deps/debian-packages.txt

# Node and npm come from Debian only when the machine has no node of its own.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The interface's node modules, pinned by ui/package-lock.json.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.clarn-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    echo "setup: npm ci in ui/" >&2
    (cd ui && npm ci --no-audit --no-fund --loglevel=error >&2)
    cp ui/package-lock.json "$stamp"
  fi
fi
