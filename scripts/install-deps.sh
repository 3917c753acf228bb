#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing, and makes sure
# the ru_RU.UTF-8 locale exists (number texts are tested under it). Does nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  libgtest-dev libgmock-dev
  libusb-1.0-0-dev libpcre2-dev zlib1g-dev nlohmann-json3-dev qt6-base-dev
  umockdev libumockdev-dev libglib2.0-dev
  iproute2 util-linux socat locales
  lrzsz python3-serial
  # RD6L's tests: a virtual X server for screenshots and a font with Cyrillic glyphs
  xvfb xauth fonts-dejavu-core
  # the desktop entry's check
  desktop-file-utils
)
locale=ru_RU.UTF-8

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "$1; run this as root to install them." >&2
    exit 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  need_root "Missing packages: ${missing[*]}"
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# locale -a names it ru_RU.utf8; /etc/locale.gen keeps the list locale-gen builds from.
if ! locale -a | grep -qx 'ru_RU\.utf8'; then
  need_root "Missing locale: $locale"
  grep -qx "$locale UTF-8" /etc/locale.gen 2>/dev/null || echo "$locale UTF-8" >>/etc/locale.gen
  locale-gen
fi
