#!/usr/bin/env bash
# Builds the partitioned disks of tests/fixtures/disks/ with real tools:
#   mbr_ebr.img     MBR: FAT12 and NTFS primaries, an extended partition whose
#                   EBR chain holds NTFS, FAT16, FAT32, exFAT and ext4
#   mbr_gaps.img    MBR: FAT16 in slot 1, slot 2 empty, the extended entry in
#                   slot 3 (ext4, exFAT), an NTFS primary in slot 4 after it
#   gpt.img         GPT: Microsoft reserved, NTFS, entry 3 unused, FAT32,
#                   exFAT, ext4, HFS+
#   deep.img        no partition table: NTFS, FAT32, FAT16, exFAT and HFS+
#                   volumes that touch each other, at sizes that are not
#                   whole MiB so that jumps land inside windows
#   ebr_loop.img    MBR whose second EBR links back to the first (patched by
#                   hand below; its two logical partitions hold no file system)
#   mbr_types.img   MBR whose type bytes do not name what the volumes hold:
#                   FAT32 in type 83, HFS+ in af, nothing in af; logical
#                   ext4 in 83 and FAT16 in 07
#   mbr_ebr.vhdx, gpt.vhdx   the first and third as dynamic VHDX
# Names of disks as arguments make only those (e.g. `make_disks.sh
# mbr_types`); without any, all are made.
# Every volume with a file system holds the source tree written to
# <disk>.manifest; <disk>.oracle.txt records mmls, sfdisk -J or sgdisk -p and
# fsstat -o for each volume, taken when the disk was made.
# Run as root (loop device and FUSE mounts). Needs: sfdisk, sgdisk, mkntfs,
# ntfs-3g, mkfs.vfat, mtools, mkfs.exfat, mount.exfat-fuse, mke2fs, xorriso,
# sleuthkit, qemu-img, python3, xz.
source "$(dirname "$0")/lib.sh"
ONLY=${ONLY:-$*}
kit_workdir
OUT=$FIXTURES_DIR/disks
mkdir -p "$OUT"
W=$KIT_WORK
LOOP=""
cleanup_loop() { [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null || true; LOOP=""; }
trap 'cleanup_loop; umount -l "$W"/mnt* 2>/dev/null || true; rm -rf "$W"' EXIT

# --- the source tree ------------------------------------------------------
SRC=$W/src
mkdir -p "$SRC/docs/notes" "$SRC/data"
printf 'Hello from the disk kit.\n' >"$SRC/hello.txt"
printf 'Volumes of the kit disks hold this tree.\nSecond line.\n' >"$SRC/docs/readme.txt"
printf 'deep in the tree\n' >"$SRC/docs/notes/deep.txt"
python3 - "$SRC" <<'PY'
import random, sys
root = sys.argv[1]
rng = random.Random(20240611)
with open(f"{root}/data/pattern.bin", "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(40000)))
# Large enough that an HFS+ volume made from the tree exceeds 1 MiB.
with open(f"{root}/data/lines.txt", "w") as f:
    for i in range(40000):
        f.write(f"line {i:05d} of the kit's filler text\n")
PY
find "$SRC" -type f -exec touch -d '2023-05-06 07:08:10 UTC' {} +
find "$SRC" -depth -type d -exec touch -d '2023-05-06 07:08:10 UTC' {} +

# --- volumes --------------------------------------------------------------
# Each makes a bare volume file $1 of $2 sectors; $3 is the sector where the
# volume will sit in its disk (for the hidden-sectors fields).
make_ntfs() {
  rm -f "$1"; truncate -s $(($2 * 512)) "$1"
  mkntfs -q -F -Q -s 512 -c 4096 -p "$3" -H 255 -S 63 -L KITNTFS "$1" 2>/dev/null
  mkdir -p "$W/mnt_ntfs"
  ntfs-3g "$1" "$W/mnt_ntfs"
  cp -a "$SRC/." "$W/mnt_ntfs/"
  umount "$W/mnt_ntfs"
}
make_fat() {  # $4: 12, 16 or 32; one-sector clusters except for FAT12
  rm -f "$1"; truncate -s $(($2 * 512)) "$1"
  local spc=1
  [[ $4 == 12 ]] && spc=4
  mkfs.vfat -F "$4" -s $spc -h "$3" -i 1234ABCD -n "KITFAT$4" "$1" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$1" "$SRC"/* ::/
}
make_exfat() {
  rm -f "$1"; truncate -s $(($2 * 512)) "$1"
  LOOP=$(losetup -f --show "$1")
  mkfs.exfat -L KITEXFAT "$LOOP" >/dev/null
  mkdir -p "$W/mnt_exfat"
  mount.exfat-fuse "$LOOP" "$W/mnt_exfat"
  cp -r --preserve=timestamps "$SRC/." "$W/mnt_exfat/"
  umount "$W/mnt_exfat"
  cleanup_loop
}
make_ext4() {
  rm -f "$1"; truncate -s $(($2 * 512)) "$1"
  E2FSPROGS_FAKE_TIME=1683356890 mke2fs -q -F -t ext4 -b 1024 -L kitext4 \
    -U 6b1f0c42-7d4e-4a59-9b1c-2f6e0d3a8c11 -E root_owner=0:0 -d "$SRC" "$1" $(($2 / 2))
}
make_hfsplus() { kit_hfsplus_volume "$SRC" "$1" KITHFS; }
# Writes volume file $2 into disk $1 at sector $3.
place() { dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc status=none; }

oracle_fs() {  # disk, start sector
  echo "== fsstat -o $2"
  fsstat -o "$2" "$1" 2>&1 | grep -v "^ *$" | sed -n "1,16p"
}

finish() {  # disk name
  kit_manifest "$SRC" "$OUT/$1.manifest"
  cp "$W/$1.img" "$OUT/$1.img"
  kit_compress "$OUT/$1.img"
}

# --- (a) MBR with an EBR chain -------------------------------------------
if want mbr_ebr; then
D=$W/mbr_ebr.img
truncate -s 96M "$D"
sfdisk -q "$D" <<'T'
label: dos
unit: sectors
start=2048, size=8192, type=1
start=10240, size=16384, type=7
start=26624, size=169984, type=5
start=28672, size=16384, type=7
start=47104, size=32768, type=6
start=81920, size=69632, type=c
start=153600, size=16384, type=7
start=172032, size=16384, type=83
T
make_fat "$W/v.img" 8192 2048 12;     place "$D" "$W/v.img" 2048
make_ntfs "$W/v.img" 16384 10240;     place "$D" "$W/v.img" 10240
make_ntfs "$W/v.img" 16384 28672;     place "$D" "$W/v.img" 28672
make_fat "$W/v.img" 32768 47104 16;   place "$D" "$W/v.img" 47104
make_fat "$W/v.img" 69632 81920 32;   place "$D" "$W/v.img" 81920
make_exfat "$W/v.img" 16384;          place "$D" "$W/v.img" 153600
make_ext4 "$W/v.img" 16384;           place "$D" "$W/v.img" 172032
{ echo "== mmls"; mmls "$D"; echo "== sfdisk -J"; (cd "$W" && sfdisk -J "$(basename "$D")")
  for s in 2048 10240 28672 47104 81920 153600 172032; do oracle_fs "$D" $s; done; } >"$OUT/mbr_ebr.oracle.txt"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$D" "$W/mbr_ebr.vhdx"
cp "$W/mbr_ebr.vhdx" "$OUT/mbr_ebr.vhdx"; kit_compress "$OUT/mbr_ebr.vhdx"
finish mbr_ebr
fi

# --- (b) MBR with an empty slot and a primary after the extended entry ----
if want mbr_gaps; then
D=$W/mbr_gaps.img
truncate -s 64M "$D"
sfdisk -q "$D" <<'T'
label: dos
unit: sectors
mbr_gaps.img1 : start=2048, size=16384, type=e
mbr_gaps.img3 : start=34816, size=36864, type=5
mbr_gaps.img4 : start=73728, size=16384, type=7
mbr_gaps.img5 : start=36864, size=16384, type=83
mbr_gaps.img6 : start=55296, size=16384, type=7
T
make_fat "$W/v.img" 16384 2048 16;    place "$D" "$W/v.img" 2048
make_ext4 "$W/v.img" 16384;           place "$D" "$W/v.img" 36864
make_exfat "$W/v.img" 16384;          place "$D" "$W/v.img" 55296
make_ntfs "$W/v.img" 16384 73728;     place "$D" "$W/v.img" 73728
{ echo "== mmls"; mmls "$D"; echo "== sfdisk -J"; (cd "$W" && sfdisk -J "$(basename "$D")")
  for s in 2048 36864 55296 73728; do oracle_fs "$D" $s; done; } >"$OUT/mbr_gaps.oracle.txt"
finish mbr_gaps
fi

# --- (c) GPT --------------------------------------------------------------
if want gpt; then
D=$W/gpt.img
truncate -s 72M "$D"
# sgdisk names partitions in a second call: in one call with the -n options
# some names were lost.
sgdisk -o -n 1:2048:+2048 -t 1:0c01 -n 2:4096:+16384 -t 2:0700 -n 4:20480:+69632 -t 4:0700 \
          -n 5:90112:+16384 -t 5:0700 -n 6:106496:+16384 -t 6:8300 \
          -n 7:122880:+16384 -t 7:af00 "$D" >/dev/null
sgdisk -c 1:"Microsoft reserved partition" -c 2:"Basic data partition" -c 4:"Basic data partition" \
       -c 5:"Basic data partition" -c 6:"Linux filesystem" -c 7:"Apple HFS/HFS+" "$D" >/dev/null
make_ntfs "$W/v.img" 16384 4096;      place "$D" "$W/v.img" 4096
make_fat "$W/v.img" 69632 20480 32;   place "$D" "$W/v.img" 20480
make_exfat "$W/v.img" 16384;          place "$D" "$W/v.img" 90112
make_ext4 "$W/v.img" 16384;           place "$D" "$W/v.img" 106496
make_hfsplus "$W/v.img";              place "$D" "$W/v.img" 122880
{ echo "== mmls"; mmls "$D"; echo "== sgdisk -p"; sgdisk -p "$D"
  for s in 4096 20480 90112 106496 122880; do oracle_fs "$D" $s; done; } >"$OUT/gpt.oracle.txt"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$D" "$W/gpt.vhdx"
cp "$W/gpt.vhdx" "$OUT/gpt.vhdx"; kit_compress "$OUT/gpt.vhdx"
finish gpt
fi

# --- (d) touching volumes, no partition table -----------------------------
if want deep; then
D=$W/deep.img
s_ntfs=2048;  n_ntfs=16383    # NTFS counts 16382 sectors, its backup is the last
s_f32=$((s_ntfs + n_ntfs)); n_f32=69733
s_f16=$((s_f32 + n_f32));   n_f16=32765
s_exf=$((s_f16 + n_f16));   n_exf=16391
s_hfs=$((s_exf + n_exf))
make_hfsplus "$W/hfs.img"
n_hfs=$(( $(stat -c %s "$W/hfs.img") / 512 ))
truncate -s $(( (s_hfs + n_hfs + 4096) / 2048 * 2048 * 512 )) "$D"
make_ntfs "$W/v.img" $n_ntfs $s_ntfs;     place "$D" "$W/v.img" $s_ntfs
make_fat "$W/v.img" $n_f32 $s_f32 32;     place "$D" "$W/v.img" $s_f32
make_fat "$W/v.img" $n_f16 $s_f16 16;     place "$D" "$W/v.img" $s_f16
make_exfat "$W/v.img" $n_exf;             place "$D" "$W/v.img" $s_exf
place "$D" "$W/hfs.img" $s_hfs
{ echo "== layout (sectors): ntfs $s_ntfs+$n_ntfs fat32 $s_f32+$n_f32 fat16 $s_f16+$n_f16 exfat $s_exf+$n_exf hfs+ $s_hfs+$n_hfs"
  echo "== mmls (no table)"; mmls "$D" 2>&1 || true
  for s in $s_ntfs $s_f32 $s_f16 $s_exf $s_hfs; do oracle_fs "$D" $s; done; } >"$OUT/deep.oracle.txt"
finish deep
fi

# --- (e) a looping EBR chain ----------------------------------------------
# Two logical partitions made by sfdisk; then the second EBR (sector 6144)
# gets a link entry (slot 2, byte 0x1CE) with type 5 and first sector 0,
# which points back at the first EBR (sector 2048, the extended start).
if want ebr_loop; then
D=$W/ebr_loop.img
truncate -s 8M "$D"
sfdisk -q "$D" <<'T'
label: dos
unit: sectors
start=2048, size=12288, type=5
start=4096, size=2048, type=83
start=8192, size=2048, type=c
T
python3 - "$D" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(6144 * 512 + 0x1CE)
    f.write(bytes([0, 0, 0, 0, 0x05, 0, 0, 0]) + struct.pack("<II", 0, 4096))
PY
{ echo "== mmls"; mmls "$D" 2>&1 || true; echo "== sfdisk -J"; (cd "$W" && sfdisk -J "$(basename "$D")") 2>&1 || true; } >"$OUT/ebr_loop.oracle.txt"
cp "$D" "$OUT/ebr_loop.img"; kit_compress "$OUT/ebr_loop.img"
fi

# --- (f) MBR type bytes that do not name the contents ---------------------
# fdisk's default type 83 over a FAT32 volume (as sticks formatted on Linux
# often are), Apple's type af over an HFS+ volume and over nothing, and in
# the EBR chain ext4 in 83 and FAT16 in NTFS's 07.
if want mbr_types; then
D=$W/mbr_types.img
truncate -s 64M "$D"
sfdisk -q "$D" <<'T'
label: dos
unit: sectors
start=2048, size=69632, type=83
start=71680, size=16384, type=af
start=88064, size=2048, type=af
start=90112, size=36864, type=5
start=92160, size=16384, type=83
start=110592, size=16384, type=7
T
make_fat "$W/v.img" 69632 2048 32;    place "$D" "$W/v.img" 2048
make_hfsplus "$W/v.img";              place "$D" "$W/v.img" 71680
make_ext4 "$W/v.img" 16384;           place "$D" "$W/v.img" 92160
make_fat "$W/v.img" 16384 110592 16;  place "$D" "$W/v.img" 110592
{ echo "== mmls"; mmls "$D"; echo "== sfdisk -J"; (cd "$W" && sfdisk -J "$(basename "$D")")
  for s in 2048 71680 88064 92160 110592; do oracle_fs "$D" $s || true; done; } >"$OUT/mbr_types.oracle.txt"
finish mbr_types
fi

ls -l "$OUT"
