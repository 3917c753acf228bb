#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs rd6d against emulated converters: discovery
# over USB and Ethernet, two ports added and served, bytes relayed through each. While the
# service still serves both ports, RD6L is toured as a user would (main window, the port
# dialog of Add, Configure on the USB port, Close) and its windows are saved as pictures
# (main-window.png, port-dialog.png, configuration-window.png) into
# build/plain/screenshots/<time>/, whose path is printed last.
#
# With DISPLAY set, RD6L draws on that display; without one, or when it cannot be opened, on
# the offscreen platform (said so). Works under `xvfb-run -a` too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Kept out of /tmp: in-netns.sh gives the run a fresh one.
folder=$(realpath -m "build/plain/screenshots/$(date -u +%Y%m%dT%H%M%SZ)")
mkdir -p "$folder"

# The X display, reached through its socket directory under /tmp: abstract sockets belong to
# the network namespace, so the display is reached through the files, which in-netns.sh binds
# back into its fresh /tmp when they are named among the arguments (--name=/path).
display=()
if [[ -n ${DISPLAY:-} && -d /tmp/.X11-unix ]]; then
  display+=(--x11-sockets=/tmp/.X11-unix)
  [[ -n ${XAUTHORITY:-} && -f $XAUTHORITY ]] && display+=(--xauthority="$(realpath "$XAUTHORITY")")
  platform="xcb;offscreen"
else
  echo "No display: RD6L draws offscreen." >&2
  platform=offscreen
fi

LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=$platform \
  bash scripts/in-netns.sh build/plain/tests/emulator/rd6emu -q \
  --usb '12345678:0x1015:РД-6 r1.004 12345678 PID=1015' \
  --udp '87654321:127.0.0.2:РД-6 r1.002 87654321 PID=1015\0' \
  --tunnel 87654321:127.0.0.2 \
  -- bash scripts/demo.sh build/plain build/plain/tests/configurator/rd6l-tour "$folder" "${display[@]}"
echo
echo "Screenshots: $folder"
