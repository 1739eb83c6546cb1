#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12, as root.
# Only missing packages are fetched.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xz-utils zstd python3
  qemu-utils fdisk gdisk e2fsprogs dosfstools mtools ntfs-3g exfatprogs exfat-fuse xorriso sleuthkit
  xdg-utils ccache
  zlib1g-dev libfshfs-utils
  clang libclang-rt-14-dev
  imagemagick libimage-exiftool-perl ffmpeg foremost testdisk ghostscript qpdf img2pdf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
    apt-get update -qq
    apt-get install -y --no-install-recommends "${missing[@]}"
  }
fi
