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
step bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DRD6_SANITIZE=ON
step env CC=clang CXX=clang++ bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_FUZZ=ON
# ThreadSanitizer: only the test binaries labelled tsan (locks, records, relay, service loop).
step bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_TSAN=ON --target rd6_tsan_tests

step bash scripts/in-netns.sh ctest --test-dir build/plain --output-on-failure -j"$jobs" -LE long
step bash scripts/in-netns.sh ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE long
step bash scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan
step bash scripts/run-fuzzers.sh build/fuzz

if ((failed)); then
  echo "Some steps failed."
  exit 1
fi
echo "All steps passed."
