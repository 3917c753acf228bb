#!/usr/bin/env bash
# Runs every fuzz target for a fixed number of runs from its seed corpus (a copy, so the
# checked-in corpus stays as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/fuzz}
runs=${FUZZ_RUNS:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for fuzzer in "$tree"/fuzz/rd6_fuzz_*; do
  [[ -x $fuzzer ]] || continue
  name=${fuzzer##*/rd6_fuzz_}
  mkdir -p "$work/$name"
  [[ -d fuzz/corpus/$name ]] && cp -r fuzz/corpus/"$name"/. "$work/$name"/
  echo "-- fuzzing $name ($runs runs)"
  "$fuzzer" -runs="$runs" -seed=1 -max_len=4096 "$work/$name" 2>&1 | tail -n 3 || status=1
done
exit $status
