#!/usr/bin/env bash
# The relay benchmark in one run: Ethernet (against socat) and USB (against its floor, and socat
# for the time from open() to the first byte), each inside a fresh network namespace.
# run-relay-bench.sh [build tree, default build/plain]
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${1:-build/plain}
command -v socat >/dev/null || { echo "socat is missing (apt-get install socat)" >&2; exit 1; }
bash scripts/in-netns.sh "$tree/bench/relay/rd6_bench_relay" ethernet "$tree/tests/emulator/rd6emu"
bash scripts/in-netns.sh "$tree/tests/emulator/rd6emu" -q --usb '87654321:0x0FFF:РД-6 r1.002 87654321' \
  --raw-echo 127.0.7.1:1400 -- \
  "$tree/bench/relay/rd6_bench_relay" usb 87654321
