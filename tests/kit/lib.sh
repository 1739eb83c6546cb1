#!/usr/bin/env bash
# Helpers shared by the kit's scripts. Source it; do not run it.
set -euo pipefail

KIT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FIXTURES_DIR=$(cd "$KIT_DIR/../fixtures" && pwd)

# Writes the manifest of the tree below $1 to $2.
kit_manifest() {
  local root=$1 out=$2
  (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
     rel=${p#./}
     if [[ -d $p && ! -L $p ]]; then
       printf 'd\t0\t-\t%s\t%s\n' "$(stat -c %Y "$p")" "$rel"
     elif [[ -f $p && ! -L $p ]]; then
       printf 'f\t%s\t%s\t%s\t%s\n' "$(stat -c %s "$p")" "$(sha256sum <"$p" | cut -d' ' -f1)" "$(stat -c %Y "$p")" "$rel"
     fi
   done) >"$out"
}

# Compresses $1 into $1.xz (replacing it), keeping sparse images small.
kit_compress() {
  xz -T0 -9 -f "$1"
}

# A fresh work folder, removed when the script ends.
kit_workdir() {
  KIT_WORK=$(mktemp -d /tmp/halvern-kit.XXXXXX)
  trap 'umount -l "$KIT_WORK"/mnt* 2>/dev/null || true; rm -rf "$KIT_WORK"' EXIT
}

# HFS+ from xorriso: its ISO holds an Apple partition map whose Apple_HFS
# partition is a complete HFS+ volume (header at its byte 1024); that
# partition, to the end of the ISO, is cut out. Writes volume file $2 from
# the tree $1, with volume name $3. Needs xorriso, sleuthkit (mmls).
kit_hfsplus_volume() {
  local src=$1 out=$2 name=$3 iso start
  iso=$(mktemp /tmp/halvern-kit-hfs.XXXXXX.iso)
  xorriso -as mkisofs -quiet -hfsplus -V "$name" -o "$iso" "$src" 2>/dev/null
  start=$(mmls "$iso" | awk '$6 == "Apple_HFS" {print $3 + 0}')
  dd if="$iso" of="$out" bs=512 skip="$start" status=none
  rm -f "$iso"
  [[ $(dd if="$out" bs=1 skip=1024 count=2 status=none) == "H+" ]] || { echo "no HFS+ header" >&2; exit 1; }
}

# Where each file of a volume starts: its first sector from istat.
kit_starts() {  # volume out
  : >"$2"
  fls -r -p "$1" | while IFS=$'\t' read -r meta name; do
    inode=$(echo "$meta" | sed 's/.* \([0-9]*\):$/\1/')
    first=$(istat "$1" "$inode" | sed -n '/^Sectors:/{n;p}' | awk '{print $1}')
    if [[ -n $first && $name != \$* ]]; then
      printf '%s\t%s\n' "$((first * 512))" "$name" >>"$2"
    fi
  done
  sort -n -o "$2" "$2"
}

# Which parts a script makes: all of them, or only those named in $ONLY
# (ONLY="a b"); scripts that take the names as arguments set ONLY from them.
want() { [[ -z ${ONLY:-} || " $ONLY " == *" $1 "* ]]; }
