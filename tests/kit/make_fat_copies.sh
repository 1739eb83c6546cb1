#!/usr/bin/env bash
# Builds FAT16 and FAT32 volumes for the advanced mode's FAT-copy search and
# the rebuild (bare volumes, no partition table). Run as root; writes below
# tests/fixtures/advanced/:
#
#   copies16_512_2   mkfs.fat -F 16, 512-byte clusters, 2 FATs, 4 MiB
#   copies16_8k_1    mkfs.fat -F 16, 8 KiB clusters, 1 FAT, 40 MiB
#   copies16_32k_2   mkfs.fat -F 16, 32 KiB clusters, 2 FATs, 136 MiB
#   copies32_512_1   mkfs.fat -F 32, 512-byte clusters, 1 FAT, 40 MiB
#   copies32_1k_2    mkfs.fat -F 32, 1 KiB clusters, 2 FATs, 68 MiB
#     each holding "many/" with 300 (FAT16) or 160 (FAT32) files of one
#     cluster (so that FAT sectors inside a copy begin with end-of-chain
#     entries), "many/sub/big.bin" of several clusters and "top.txt"
#     (mtools takes a FAT32 of fewer than 65 525 clusters for a FAT16, so
#     larger FAT32 clusters would need volumes of 256 MiB and more)
#   copies32_32k_2   mkfs.fat -F 32, 32 KiB clusters, 2 FATs, 16 MiB, empty
#   root16_1, root16_2  mkfs.fat -F 16, 512-byte clusters, 1 or 2 FATs, 4 MiB
#   root16_32k_2     mkfs.fat -F 16, 32 KiB clusters, 2 FATs, 136 MiB (its root
#     of 1024 entries fills a cluster)
#   root32_1, root32_2  mkfs.fat -F 32, 512-byte clusters, 1 or 2 FATs, 33 MiB
#     files in the root only, no subdirectory: "top.txt" and nine files of
#     one to a few dozen clusters; root32_1 has no label (no label entry in
#     its root), the others are labelled ROOTONLY
#   reformat16_copies  24 MiB: mkfs.fat -F 16 -s 4 over an older FAT16 of
#     one FAT and 512-byte clusters that started 4 MiB into the same space
#     (8 MiB, holding the same kind of tree); the new one holds newdir/new.txt
#   reformat32_inplace 40 MiB FAT32, 512-byte clusters, 2 FATs: "olddir/"
#     with 32 files whose long names take its entries into further clusters
#     that do not follow the first, "contig/" with 40 empty files whose folder
#     runs on into the clusters after its first, and "oldtop.txt"; then the
#     same mkfs.fat over it in place (its FATs and root cluster zeroed)
#   reformat32_rootspill the same, the old volume holding 30 files with long
#     names in its root (whose entries take seven clusters) and "later/"
#     made last, with one file
#
# Beside each NAME.img.xz: NAME.manifest (kit format: the files put on the
# volume, for the reformats those of the old one), NAME.fats (the byte
# offset of each FAT copy as `fsck.fat -v` gives them, new volume first);
# for reformat16_copies also NAME.new.manifest; for the in-place ones
# NAME.old.fls (`fls -r -p` of the reformatted volume: the old files as
# orphans) and NAME.old.icat (size, sha256 and path of each file fls lists,
# as icat reads it). FAT stores local times: the script runs with TZ=UTC.
# Needs: mkfs.fat, fsck.fat, mtools, sleuthkit, python3, xz.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/advanced
mkdir -p "$OUT"
export TZ=UTC MTOOLS_SKIP_CHECK=1

# ONLY="copies16_512_2 ..." rebuilds just those volumes.
want() { [[ -z ${ONLY:-} || " $ONLY " == *" $1 "* ]]; }

# Text of $2 bytes into $1, varied by seed $3.
text_file() { python3 -c "
import sys
words=b'the quick brown fox jumps over the lazy dog recovering lost files '
n=int(sys.argv[2]); s=int(sys.argv[3]); out=bytearray(); i=s
while len(out)<n:
    out+=b'%d '%i+words[i%30:]; i+=7
open(sys.argv[1],'wb').write(out[:n])" "$@"; }

# A tree of $2 one-cluster files (each at most $3 bytes) in $1/many.
many_tree() {
  local s=$1 count=$2 most=$3 i
  rm -rf "$s"; mkdir -p "$s/many/sub"
  ((count > 0)) || { rm -rf "$s"; mkdir -p "$s"; return 0; }
  for ((i = 1; i <= count; i++)); do
    text_file "$s/many/$(printf 'f%04d.txt' "$i")" $((40 + (i * 37) % (most - 40))) "$i"
  done
  text_file "$s/many/sub/big.bin" 70000 9
  text_file "$s/top.txt" 1500 3
  find "$s" -type f -exec touch -d '2022-03-04 05:06:08 UTC' {} +
}

# The byte offsets of the FAT copies of the volume $1 at byte $2 of its image.
fat_offsets() {
  fsck.fat -v -n "$1" | python3 -c "
import re,sys
t=sys.stdin.read(); base=int(sys.argv[1])
first=int(re.search(r'First FAT starts at byte (\d+)',t).group(1))
n=int(re.search(r'(\d+) FATs',t).group(1))
size=int(re.search(r'(\d+) bytes per FAT',t).group(1))
for k in range(n): print(base+first+k*size)" "$2"
}

# mcopy every entry of folder $3 onto image $1 at byte offset $2.
fat_fill() {
  local img=$1 off=$2 src=$3
  (cd "$src" && for f in *; do mcopy -s -m -i "$img@@$off" "$f" ::/; done)
}

# copies name kind MiB sectors-per-cluster fats files
copies() {
  local name=$1 kind=$2 size=$3 spc=$4 fats=$5 files=$6
  want "$name" || return 0
  local img=$KIT_WORK/$name.img src=$KIT_WORK/src-$name
  rm -f "$img"; truncate -s "${size}M" "$img"
  many_tree "$src" "$files" "$((spc * 512 < 400 ? spc * 512 : 400))"
  mkfs.fat -F "$kind" -s "$spc" -f "$fats" -n COPIES "$img" >/dev/null 2>&1
  if ((files > 0)); then fat_fill "$img" 0 "$src"; fi
  kit_manifest "$src" "$OUT/$name.manifest"
  fat_offsets "$img" 0 >"$OUT/$name.fats"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
}

copies copies16_512_2 16 4 1 2 300
copies copies16_8k_1 16 40 16 1 300
copies copies16_32k_2 16 136 64 2 300
copies copies32_512_1 32 40 1 1 160
copies copies32_1k_2 32 68 2 2 160
copies copies32_32k_2 32 16 64 2 0

# rootonly name kind MiB fats sectors-per-cluster [label]: files in the root
# only (no "." entry tells where cluster 2 lies); FAT32 needs 65 525 clusters.
rootonly() {
  local name=$1 kind=$2 size=$3 fats=$4 spc=$5 label=(${6:+-n "$6"}) i
  want "$name" || return 0
  local img=$KIT_WORK/$name.img src=$KIT_WORK/src-$name
  rm -rf "$src"; mkdir -p "$src"
  text_file "$src/top.txt" 1500 3
  for ((i = 1; i <= 9; i++)); do
    text_file "$src/$(printf 'root file %d.txt' "$i")" $((i * i * 311 + 17)) "$i"
  done
  find "$src" -type f -exec touch -d '2022-03-04 05:06:08 UTC' {} +
  rm -f "$img"; truncate -s "${size}M" "$img"
  mkfs.fat -F "$kind" -s "$spc" -f "$fats" "${label[@]}" "$img" >/dev/null 2>&1
  fat_fill "$img" 0 "$src"
  kit_manifest "$src" "$OUT/$name.manifest"
  fat_offsets "$img" 0 >"$OUT/$name.fats"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
}

rootonly root16_1 16 4 1 1 ROOTONLY
rootonly root16_2 16 4 2 1 ROOTONLY
rootonly root16_32k_2 16 136 2 64 ROOTONLY
rootonly root32_1 32 33 1 1
rootonly root32_2 32 33 2 1 ROOTONLY

if want reformat16_copies; then
  name=reformat16_copies img=$KIT_WORK/$name.img src=$KIT_WORK/src-r16
  rm -f "$img"; truncate -s 24M "$img"
  many_tree "$src" 300 400
  dd if=/dev/zero of="$KIT_WORK/old.img" bs=1M count=8 status=none
  mkfs.fat -F 16 -s 1 -f 1 -n OLDVOL "$KIT_WORK/old.img" >/dev/null
  fat_fill "$KIT_WORK/old.img" 0 "$src"
  kit_manifest "$src" "$OUT/$name.manifest"
  dd if="$KIT_WORK/old.img" of="$img" bs=1M seek=4 conv=notrunc status=none
  mkfs.fat -F 16 -s 4 -f 2 -n NEWVOL "$img" >/dev/null
  mkdir -p "$KIT_WORK/new16/newdir"; text_file "$KIT_WORK/new16/newdir/new.txt" 2000 5
  touch -d '2022-03-04 05:06:08 UTC' "$KIT_WORK/new16/newdir/new.txt"
  fat_fill "$img" 0 "$KIT_WORK/new16"
  kit_manifest "$KIT_WORK/new16" "$OUT/$name.new.manifest"
  { fat_offsets "$img" 0; fat_offsets "$KIT_WORK/old.img" $((4 * 1048576)); } >"$OUT/$name.fats"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
fi

# The manifest of $3, the same mkfs.fat over image $2 in place, and the
# oracles of volume $1: .fats, .old.fls, .old.icat.
inplace_finish() {
  local name=$1 img=$2 src=$3
  kit_manifest "$src" "$OUT/$name.manifest"
  mkfs.fat -F 32 -s 1 -f 2 -n NEWVOL "$img" >/dev/null 2>&1
  fat_offsets "$img" 0 >"$OUT/$name.fats"
  fls -r -p "$img" >"$OUT/$name.old.fls"
  grep -E '^(r|-)/r' "$OUT/$name.old.fls" | grep -v -e '\$OrphanFiles/\$' -e 'Volume Label' | while IFS=$'\t' read -r head path; do
    inode=${head##* }; inode=${inode%%:*}
    printf '%s\t%s\t%s\n' "$(icat "$img" "$inode" | wc -c)" "$(icat "$img" "$inode" | sha256sum | cut -d' ' -f1)" "$path"
  done >"$OUT/$name.old.icat"
  cp "$img" "$OUT/$name.img"; kit_compress "$OUT/$name.img"
}

if want reformat32_inplace; then
  name=reformat32_inplace img=$KIT_WORK/$name.img src=$KIT_WORK/src-r32
  rm -rf "$src"; mkdir -p "$src/olddir" "$src/contig"
  rm -f "$img"; truncate -s 40M "$img"
  mkfs.fat -F 32 -s 1 -f 2 -n OLDVOL "$img" >/dev/null 2>&1
  for ((i = 1; i <= 32; i++)); do
    text_file "$src/olddir/$(printf 'old file number %02d with a long name.txt' "$i")" $((900 + i * 311)) "$i"
  done
  for ((i = 1; i <= 40; i++)); do : >"$src/contig/$(printf 'an empty file called %02d.txt' "$i")"; done
  text_file "$src/oldtop.txt" 1500 3
  find "$src" -type f -exec touch -d '2022-03-04 05:06:08 UTC' {} +
  # One file at a time, so that olddir's second cluster comes after the
  # data of its first files; contig's files hold no data, so its folder
  # takes the clusters right after its first.
  mmd -i "$img" ::/olddir
  (cd "$src/olddir" && for f in *; do mcopy -m -i "$img" "$f" ::/olddir/; done)
  mmd -i "$img" ::/contig
  (cd "$src/contig" && for f in *; do mcopy -m -i "$img" "$f" ::/contig/; done)
  mcopy -m -i "$img" "$src/oldtop.txt" ::/
  inplace_finish "$name" "$img" "$src"
fi

if want reformat32_rootspill; then
  name=reformat32_rootspill img=$KIT_WORK/$name.img src=$KIT_WORK/src-r32r
  rm -rf "$src"; mkdir -p "$src/later"
  rm -f "$img"; truncate -s 40M "$img"
  mkfs.fat -F 32 -s 1 -f 2 -n OLDVOL "$img" >/dev/null 2>&1
  for ((i = 1; i <= 30; i++)); do
    text_file "$src/$(printf 'root file number %02d.txt' "$i")" $((300 + i * 97)) "$i"
  done
  text_file "$src/later/inside the later folder.txt" 2500 7
  find "$src" -type f -exec touch -d '2022-03-04 05:06:08 UTC' {} +
  (cd "$src" && for f in root*; do mcopy -m -i "$img" "$f" ::/; done)
  mmd -i "$img" ::/later
  mcopy -m -i "$img" "$src/later/inside the later folder.txt" ::/later/
  inplace_finish "$name" "$img" "$src"
fi

ls -l "$OUT"
