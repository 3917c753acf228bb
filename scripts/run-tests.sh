#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the plain, sanitizer, fuzz and ThreadSanitizer trees, and
# runs the whole suite as CI does. Exits non-zero when anything failed. Each step prints how long
# it took. Builds go through ccache when it is installed (install-deps.sh installs it), so a
# second run on the same machine recompiles only what changed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
# The tests mostly wait on emulated converters and time-outs (a plain run keeps about one core
# busy), so twice as many run at once as there are cores; ThreadSanitizer's do compute.
test_jobs=$((2 * jobs))
failed=0
step() {
  echo "== $*"
  local begun=$SECONDS
  "$@" || { echo "!! failed: $*"; failed=1; }
  echo "== $((SECONDS - begun)) s"
}

# Tests whose time is a fixed bound they wait out (a silent converter's tries, a lock's time-out)
# on error paths that optimisation does not change. The sanitizer tree runs them (the same waits,
# with memory and undefined-behaviour checks; the relay's also run optimised under
# ThreadSanitizer); the plain tree leaves them out.
waits_out=(
  'Slow$'  # tests/net: suites named ...Slow wait out receive and read time-outs
  '^CliConfigureTest\.ReportsAConverterThatDoesNotAnswerOrRefuses$'
  '^ConfigImage(Udp|Usb)Test\.AFailedReadLeavesTheRecord$'
  '^DeviceLockTest\.WaiterGivesUpAfterTheBound$'
  '^IniFileEditLockTest\.EditWaitingTooLongFailsAndWritesNothing$'
  '^ControlRequestHandlingTest\.AddWaitsForTheConfigurationLockThenGivesUp$'
  '^Faults/UsbFaultTest\.GivesFalseWithItsReason/Silent( |$)'
  '^Answers/UsbRetryTest\.ReadFollowsTheAnswers/BusyWithoutEnd( |$)'
  '^Table/RelayStateTest\.FreeOrHeldAsTheConverterSays/Silent'
  '^Table/RelayUsbStateTest\.FreeOrHeldAsTheConverterSays/Silent( |$)'
)
plain_skip=$(IFS='|'; echo "${waits_out[*]}")

step bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
step bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DRD6_SANITIZE=ON -DRD6_BENCH=OFF
step env CC=clang CXX=clang++ bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_FUZZ=ON --target rd6_fuzzers
# ThreadSanitizer: only the test binaries labelled tsan (locks, records, relay, service loop).
step bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRD6_TSAN=ON -DRD6_BENCH=OFF --target rd6_tsan_tests

step bash scripts/in-netns.sh ctest --test-dir build/plain --output-on-failure -j"$test_jobs" -LE long -E "$plain_skip"
step bash scripts/in-netns.sh ctest --test-dir build/sanitize --output-on-failure -j"$test_jobs" -LE long
# The relay's bulk-data rows move megabytes; under ThreadSanitizer's slowdown they outlast
# their deadlines, so the data-race run covers the relay's other rows.
step bash scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan \
  -E 'RelayTcpRoundTripTest|RelayUsbRoundTripTest|RelayDropMidStreamTest|RelayStallTest'
step bash scripts/run-fuzzers.sh build/fuzz

echo "== whole run: $SECONDS s"
if ((failed)); then
  echo "Some steps failed."
  exit 1
fi
echo "All steps passed."
