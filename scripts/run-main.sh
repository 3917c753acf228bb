#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs rd6d against emulated converters: discovery
# over USB and Ethernet, two ports added and served, bytes relayed through each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

bash scripts/in-netns.sh build/plain/tests/emulator/rd6emu -q \
  --usb '12345678:0x1015:РД-6 r1.004 12345678 PID=1015' \
  --udp '87654321:127.0.0.2:РД-6 r1.002 87654321 PID=1015\0' \
  --tunnel 87654321:127.0.0.2 \
  -- bash scripts/demo.sh build/plain
