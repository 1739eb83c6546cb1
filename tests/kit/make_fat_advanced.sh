#!/usr/bin/env bash
# Builds damaged FAT16, FAT32 and exFAT volumes for the advanced mode (bare
# volumes, no partition table). Run as root; writes below
# tests/fixtures/advanced/:
#
#   fat16_reformat.img.xz   mkfs.vfat -F 16 over an older FAT16 volume that
#   fat32_reformat.img.xz   started some MiB into the same space (FAT32:
#   exfat_reformat.img.xz   mkfs.vfat -F 32; exFAT: mkfs.exfat): the old
#                           volume's FATs, folders and data stay beside the
#                           new volume's
#   fat16_wiped.img.xz      a volume holding files whose boot sector (its
#   fat32_wiped.img.xz      first 512 bytes) was zeroed afterwards
#   exfat_wiped.img.xz
#
# The old volumes hold "olddir" with three text files and "olddir/sub" with
# one binary file, plus "oldtop.txt" in their root; the new volumes hold
# "newdir/new.txt". Beside each image: NAME.manifest (the files put on the
# old, or the wiped, volume: kit manifest format), and for the reformats
# NAME.old.fls (`fls -r -p` of the old volume at its own start in the
# finished image) and NAME.old.icat (size, sha256 and path of each old file
# as icat reads it there), NAME.old.offset (the old volume's start, bytes).
# FAT and exFAT store local times: the script runs with TZ=UTC.
# Needs: mkfs.vfat, mtools, mkfs.exfat, exfat-fuse, sleuthkit, python3, xz.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/advanced
mkdir -p "$OUT"
export TZ=UTC MTOOLS_SKIP_CHECK=1
LOOP=""
cleanup_loop() { [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null || true; LOOP=""; }
trap 'umount -l "$KIT_WORK"/mnt* 2>/dev/null || true; cleanup_loop; rm -rf "$KIT_WORK"' EXIT

# ONLY="fat16 fat32 exfat" rebuilds just those volumes.
want() { [[ -z ${ONLY:-} || " $ONLY " == *" $1 "* ]]; }

rand_file() { python3 -c "
import sys,random
r=random.Random(int(sys.argv[3]))
open(sys.argv[1],'wb').write(bytes(r.getrandbits(8) for _ in range(int(sys.argv[2]))))" "$@"; }
text_file() { python3 -c "
import sys
words=b'the quick brown fox jumps over the lazy dog recovering lost files from virtual disks '
n=int(sys.argv[2]); out=bytearray(); i=0
while len(out)<n:
    out+=b'%d '%i+words[i%40:]; i+=1
open(sys.argv[1],'wb').write(out[:n])" "$@"; }

# The old volume's tree, in folder $1 (seed $2 varies the bytes).
old_tree() {
  local s=$1 seed=$2
  rm -rf "$s"; mkdir -p "$s/olddir/sub"
  text_file "$s/olddir/old-alpha.txt" 3000
  text_file "$s/olddir/old-beta.txt" 7000
  text_file "$s/olddir/An old file with a long name.txt" 5000
  rand_file "$s/olddir/sub/old-data.bin" 20000 "$seed"
  text_file "$s/oldtop.txt" 1500
  find "$s" -type f -exec touch -d '2022-03-04 05:06:08 UTC' {} +
}

# icat of every regular file fls lists, from image $1 at sector offset $2.
old_icat() {
  local img=$1 sectors=$2 fls=$3
  grep '^r/r' "$fls" | grep -v -e '\$' -e 'Volume Label' | while IFS=$'\t' read -r head path; do
    inode=${head##* }; inode=${inode%%:*}; inode=${inode%%-*}
    printf '%s\t%s\t%s\n' "$(icat -o "$sectors" "$img" "$inode" | wc -c)" \
      "$(icat -o "$sectors" "$img" "$inode" | sha256sum | cut -d' ' -f1)" "$path"
  done
}

# FAT through mtools: mcopy the tree $3 onto image $1 at byte offset $2.
fat_fill() {
  local img=$1 off=$2 src=$3
  (cd "$src" && for f in *; do mcopy -s -m -i "$img@@$off" "$f" ::/; done)
}

# fat_reformat kind(16|32) image-MiB old-offset-MiB old-size-MiB sectors-per-cluster
fat_reformat() {
  local kind=$1 size=$2 oldoff=$3 oldsize=$4 spc=$5 name=fat$1_reformat
  local img=$KIT_WORK/$name.img src=$KIT_WORK/src$kind
  rm -f "$img"; truncate -s "${size}M" "$img"
  old_tree "$src" "$kind"
  LOOP=$(losetup -f --show -o $((oldoff * 1048576)) --sizelimit $((oldsize * 1048576)) "$img")
  mkfs.vfat -F "$kind" -s "$spc" -n OLDVOL "$LOOP" >/dev/null
  cleanup_loop
  fat_fill "$img" $((oldoff * 1048576)) "$src"
  kit_manifest "$src" "$OUT/$name.manifest"
  mkfs.vfat -F "$kind" -s "$spc" -n NEWVOL "$img" >/dev/null
  mkdir -p "$KIT_WORK/new$kind/newdir"; text_file "$KIT_WORK/new$kind/newdir/new.txt" 2000
  fat_fill "$img" 0 "$KIT_WORK/new$kind"
  fls -r -p -o $((oldoff * 2048)) "$img" >"$OUT/$name.old.fls"
  old_icat "$img" $((oldoff * 2048)) "$OUT/$name.old.fls" >"$OUT/$name.old.icat"
  echo $((oldoff * 1048576)) >"$OUT/$name.old.offset"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
}

# fat_wiped kind image-MiB sectors-per-cluster
fat_wiped() {
  local kind=$1 size=$2 spc=$3 name=fat$1_wiped
  local img=$KIT_WORK/$name.img src=$KIT_WORK/wsrc$kind
  rm -f "$img"; truncate -s "${size}M" "$img"
  old_tree "$src" "$((kind + 100))"
  mkfs.vfat -F "$kind" -s "$spc" -n WIPED "$img" >/dev/null
  fat_fill "$img" 0 "$src"
  kit_manifest "$src" "$OUT/$name.manifest"
  dd if=/dev/zero of="$img" bs=512 count=1 conv=notrunc status=none
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
}

if want fat16; then
  fat_reformat 16 24 6 12 4
  fat_wiped 16 16 4
fi
if want fat32; then
  fat_reformat 32 80 8 40 1
  fat_wiped 32 40 1
fi

# ---- exFAT -----------------------------------------------------------------
exfat_copy() {  # loop-or-image src
  local dev=$1 src=$2 mnt=$KIT_WORK/mntx
  mkdir -p "$mnt"
  mount.exfat-fuse "$dev" "$mnt"
  cp -r --preserve=timestamps "$src"/. "$mnt"/
  sync; umount "$mnt"
}

if want exfat; then
  name=exfat_reformat img=$KIT_WORK/$name.img src=$KIT_WORK/srcx
  rm -f "$img"; truncate -s 24M "$img"
  old_tree "$src" 64
  LOOP=$(losetup -f --show -o $((6 * 1048576)) --sizelimit $((12 * 1048576)) "$img")
  mkfs.exfat -c 4096 -L OLDVOL "$LOOP" >/dev/null
  exfat_copy "$LOOP" "$src"
  cleanup_loop
  kit_manifest "$src" "$OUT/$name.manifest"
  LOOP=$(losetup -f --show "$img")
  mkfs.exfat -c 4096 -L NEWVOL "$LOOP" >/dev/null
  mkdir -p "$KIT_WORK/newx/newdir"; text_file "$KIT_WORK/newx/newdir/new.txt" 2000
  exfat_copy "$LOOP" "$KIT_WORK/newx"
  cleanup_loop
  fls -r -p -o $((6 * 2048)) "$img" >"$OUT/$name.old.fls"
  old_icat "$img" $((6 * 2048)) "$OUT/$name.old.fls" >"$OUT/$name.old.icat"
  echo $((6 * 1048576)) >"$OUT/$name.old.offset"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"

  name=exfat_wiped img=$KIT_WORK/$name.img src=$KIT_WORK/wsrcx
  rm -f "$img"; truncate -s 16M "$img"
  old_tree "$src" 65
  LOOP=$(losetup -f --show "$img")
  mkfs.exfat -c 4096 -L WIPED "$LOOP" >/dev/null
  exfat_copy "$LOOP" "$src"
  cleanup_loop
  kit_manifest "$src" "$OUT/$name.manifest"
  dd if=/dev/zero of="$img" bs=512 count=1 conv=notrunc status=none
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
fi

ls -l "$OUT"
