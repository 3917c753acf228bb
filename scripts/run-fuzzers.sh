#!/usr/bin/env bash
# Runs every fuzz target for a fixed number of runs from its seed corpus (a copy, so the
# checked-in corpus stays as it is). The targets run side by side, one per core at most; each
# one's last lines are printed in name order once all have ended.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/fuzz}
runs=${FUZZ_RUNS:-20000}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=()
for fuzzer in "$tree"/fuzz/rd6_fuzz_*; do
  [[ -x $fuzzer ]] || continue
  name=${fuzzer##*/rd6_fuzz_}
  names+=("$name")
  mkdir -p "$work/$name"
  [[ -d fuzz/corpus/$name ]] && cp -r fuzz/corpus/"$name"/. "$work/$name"/
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  (ended=0
   "$fuzzer" -runs="$runs" -seed=1 -max_len=4096 "$work/$name" >"$work/$name.log" 2>&1 || ended=$?
   echo "$ended" >"$work/$name.status") &
done
wait

status=0
for name in "${names[@]}"; do
  echo "-- fuzzing $name ($runs runs)"
  tail -n 3 "$work/$name.log"
  [[ $(cat "$work/$name.status") == 0 ]] || { echo "!! $name ended with status $(cat "$work/$name.status")"; status=1; }
done
exit $status
