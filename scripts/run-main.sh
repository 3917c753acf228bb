#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and shows two emulated converters found and
# identified through the USB transport.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

bash scripts/in-netns.sh build/plain/tests/emulator/rd6emu -q \
  --usb '12345678:0x1015:РД-6 r1.004 12345678 PID=1015' \
  --usb '87654321:0x0FFF:РД-6 r1.002 87654321 PID=0fff' \
  -- build/plain/tests/tools/rd6probe
