#!/usr/bin/env bash
# Pictures of RD6L's configuration window for review: config-screenshots.sh [folder] (default
# build/config-screenshots). Builds the picture program tests/configurator/ConfigScreenshots and
# runs it on a virtual X server (Fusion style, DejaVu fonts, Russian locale) in its own network
# namespace, with rd6emu serving two converters on USB; prints the folder. The pictures: the busy
# window during a read, the configuration window after it, every value editor, the number
# prompt and the pick list of a USB discovery.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/config-screenshots}")
bash scripts/require-picture-tools.sh

bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo --target ConfigScreenshots --target rd6emu >/dev/null
mkdir -p "$folder"
# The folder lies outside the namespace's private /tmp.
LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb \
  bash scripts/in-netns.sh xvfb-run -a -s "-screen 0 1280x800x24" \
  build/plain/tests/emulator/rd6emu -q \
  --usb '12345678:0x1015:РД-6 r1.004 12345678 PID=1015' \
  --usb '87654321:0x1015:РД-6 r1.002 87654321 PID=1015' \
  -- build/plain/tests/configurator/ConfigScreenshots "$folder" >/dev/null
echo "$folder"
