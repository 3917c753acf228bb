#!/usr/bin/env bash
# Fails with a hint when what the picture scripts need is missing: the virtual X server, its
# authority tool and the DejaVu fonts (scripts/install-deps.sh installs them).
set -euo pipefail
for tool in xvfb-run xauth fc-list; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh as root." >&2; exit 1; }
done
fc-list | grep -q DejaVuSans || { echo "fonts-dejavu-core is missing: run scripts/install-deps.sh as root." >&2; exit 1; }
