#!/usr/bin/env bash
# Race checks: the tests of the threaded parts (the job pool, the parallel
# walks that measure folders and find large files, the scan driver and the
# scan command on the pool) built with the thread sanitizer in build-tsan/
# (the "tsan" preset) and run there. Any race report fails the run. Not part
# of `make test`: the sanitized build is a second build of its own.
#
#   scripts/tsan.sh [gtest filter]        (default: every case of those tests)
#
# The sanitizer only sees the hand-over of work between threads in code it
# instrumented, and Debian's libtbb is not: its task queues would look like
# thousands of races. So the first run builds Debian's own oneTBB source, of
# the installed version, with the sanitizer into build-tsan/tbb, and the
# tests link that one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh build test
jobs=${JOBS:-$(nproc)}
tbb=$root/build-tsan/tbb

if [ ! -f "$tbb/lib/cmake/TBB/TBBConfig.cmake" ]; then
  version=$(dpkg-query -W -f='${Version}' libtbb-dev)
  work=$root/build-tsan/tbb-source
  rm -rf "$work" && mkdir -p "$work/lists/partial"
  # A source list of its own, so that the machine's apt set-up is left as it is.
  for suite in bookworm bookworm-security; do
    archive=http://deb.debian.org/debian
    [ "$suite" = bookworm-security ] && archive=http://deb.debian.org/debian-security
    echo "deb-src $archive $suite main"
  done > "$work/sources.list"
  apt=(apt-get -qq -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
       -o Dir::State::Lists="$work/lists")
  "${apt[@]}" update
  (cd "$work" && "${apt[@]}" source "onetbb=$version" >&2)
  src=$(find "$work" -maxdepth 1 -type d -name 'onetbb-*' | head -1)
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBB_SANITIZE=thread \
    -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DCMAKE_INSTALL_PREFIX="$tbb" >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
fi

targets=(base_jobs_test base_locked_test disk_size_test scan_large_test scan_driver_test commands_scan_command_test)
[ -f build-tsan/build.ninja ] || cmake --preset tsan -DTBB_DIR="$tbb/lib/cmake/TBB" >&2
cmake --build build-tsan -j "$jobs" --target "${targets[@]}" >&2

# The sanitizer's runtime cannot map its shadow memory under the kernel's
# widest address randomisation; setarch -R runs the tests without it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export LD_LIBRARY_PATH=$tbb/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
status=0
for target in "${targets[@]}"; do
  echo "== $target" >&2
  if ! setarch "$(uname -m)" -R "build-tsan/$target" --gtest_filter="${1:-*}" --gtest_brief=1; then
    status=1
  fi
done
exit $status
