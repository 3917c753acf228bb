#!/usr/bin/env bash
# Pictures of RD6L's busy window, pick list and port dialog for review: screenshots.sh [folder]
# (default build/screenshots). Builds the picture tool, runs it on a virtual X server with
# the Fusion style, DejaVu fonts and a Russian locale, and prints the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/screenshots}")
bash scripts/require-picture-tools.sh

bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo --target HelperScreenshots >/dev/null
mkdir -p "$folder"
# In its own network namespace like every test run; the folder lies outside its private /tmp.
LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb \
  bash scripts/in-netns.sh xvfb-run -a -s "-screen 0 1280x800x24" \
  build/plain/tests/configurator/HelperScreenshots "$folder" >/dev/null
echo "$folder"
