#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the plain, sanitizer and fuzz trees, and runs the
# whole suite as CI does. Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
failed=0
step() {
  echo "== $*"
  "$@" || { echo "!! failed: $*"; failed=1; }
}

step bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
step bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DRD6_SANITIZE=ON -DRD6_BENCH=OFF
step env CC=clang CXX=clang++ bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_FUZZ=ON --target rd6_fuzzers
# ThreadSanitizer: only the test binaries labelled tsan (locks, records, relay, service loop).
step bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_TSAN=ON -DRD6_BENCH=OFF --target rd6_tsan_tests

step bash scripts/in-netns.sh ctest --test-dir build/plain --output-on-failure -j"$jobs" -LE long
step bash scripts/in-netns.sh ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE long
# The relay's bulk-data rows move megabytes; under ThreadSanitizer's slowdown they outlast
# their deadlines, so the data-race run covers the relay's other rows.
step bash scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan \
  -E 'RelayTcpRoundTripTest|RelayUsbRoundTripTest|RelayDropMidStreamTest|RelayStallTest'
step bash scripts/run-fuzzers.sh build/fuzz

if ((failed)); then
  echo "Some steps failed."
  exit 1
fi
echo "All steps passed."
