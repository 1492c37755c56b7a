#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Meridiax need,
# but only those that are missing. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev
  libshp-dev libtiff-dev libjpeg-dev libpng-dev
  libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libproj-dev proj-data proj-bin
  gdal-bin python3-gdal python3-dbfread libtiff-tools python3-pyproj
  python3-ezdxf
  libgeotiff-dev geotiff-bin
  xvfb xauth openbox xdotool
  help2man desktop-file-utils
  imagemagick x11-utils
  locales-all libc-l10n gettext
  bc
  libssl-dev parallel
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
