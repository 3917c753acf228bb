#!/usr/bin/env bash
# cmake --install into a scratch prefix: RD6L's desktop entry passes desktop-file-validate and
# its Exec names the installed program. desktop-entry-test.sh CMAKE BUILD-DIR
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d /tmp/rd6l-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/RD6L.desktop
[[ -x $prefix/bin/RD6L ]] || { echo "no $prefix/bin/RD6L" >&2; exit 1; }
desktop-file-validate "$entry"
exec_line=$(grep '^Exec=' "$entry")
[[ $exec_line == "Exec=\"$prefix/bin/RD6L\"" ]] || { echo "unexpected $exec_line" >&2; exit 1; }
grep -qx 'Categories=Settings;HardwareSettings;' "$entry"
grep -qx 'Terminal=false' "$entry"
echo "ok: $exec_line"
