#!/usr/bin/env bash
# Builds the FAT test volumes (bare volumes, no partition table) with
# mkfs.vfat and mtools, and records the oracles. Writes below
# tests/fixtures/fat/:
#
#   fat16_kit.img.xz   FAT16, 2 KiB clusters
#   fat32_kit.img.xz   FAT32, 512-byte clusters: long names cross cluster
#                      boundaries in folders and in the root directory,
#                      whose chain runs over many clusters
#
# Both hold: nested folders, short (upper-case), lower-case and long names,
# a 140-character name, a fragmented file (written into the gap a deleted
# file left), read-only, hidden and system files, an empty file; then files
# and a folder with files are deleted (their clusters stay free).
# Beside each image: NAME.manifest (the live tree, kit format),
# NAME.deleted.manifest (what the deleted files held, by their path as
# `fls -r -p` shows it), NAME.fls (`fls -r -p`), NAME.fsck (`fsck.fat -n -l`).
# mtools writes times in the local zone: the script runs with TZ=UTC.
# Needs: mkfs.vfat, mtools, sleuthkit, dosfstools, python3, xz.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/fat
mkdir -p "$OUT"
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0

rand_file() { python3 -c "
import sys,random
r=random.Random(int(sys.argv[3]))
open(sys.argv[1],'wb').write(bytes(r.getrandbits(8) for _ in range(int(sys.argv[2]))))" "$@"; }

LONG140=$(python3 -c "print(('A name of exactly one hundred and forty characters ' * 3)[:136] + '.txt')")

# The source tree: what stays live on the volume.
make_tree() {
  local s=$1
  rm -rf "$s"; mkdir -p "$s/nest/level2/level3/level4" "$s/Long Folder Name" "$s/attrs" "$s/crossing"
  printf 'readme\n' >"$s/README.TXT"
  printf 'lower case short name\n' >"$s/hello.txt"
  printf 'deep\n' >"$s/nest/level2/level3/level4/deep.txt"
  rand_file "$s/nest/level2/mid.bin" 5000 1
  printf 'a long name\n' >"$s/Long Folder Name/A file with a long name.text"
  printf '140\n' >"$s/Long Folder Name/$LONG140"
  printf 'ro\n' >"$s/attrs/readonly.txt"
  printf 'hid\n' >"$s/attrs/hidden.txt"
  printf 'sys\n' >"$s/attrs/SYSTEM.DAT"
  : >"$s/attrs/empty"
  for i in $(seq -w 1 24); do
    printf 'crossing %s\n' "$i" >"$s/crossing/entry number $i with a name of some length.txt"
  done
  for i in $(seq -w 1 12); do
    printf 'root %s\n' "$i" >"$s/root file $i with a long name.txt"
  done
  find "$s" -type f -exec touch -d '2023-05-06 07:08:10 UTC' {} +
  touch -d '2021-02-03 04:05:06 UTC' "$s/hello.txt"
  touch -d '2019-12-31 23:59:58 UTC' "$s/nest/level2/mid.bin"
}

# $1 image, $2 name
build() {
  local img=$1 name=$2
  local s=$KIT_WORK/src_$name d=$KIT_WORK/del_$name
  make_tree "$s"
  rm -rf "$d"; mkdir -p "$d/gone folder/inner"
  rand_file "$d/gap.bin" 6000 7
  rand_file "$d/frag.bin" 30000 8
  rand_file "$d/deleted file with a long name.bin" 7000 9
  printf 'deleted short\n' >"$d/DELSHORT.TXT"
  printf 'in the gone folder\n' >"$d/gone folder/kept.txt"
  printf 'deeper\n' >"$d/gone folder/inner/deeper.txt"
  find "$d" -type f -exec touch -d '2022-08-09 10:11:12 UTC' {} +

  # The live tree, then a fragmented file: gap.bin is written between two
  # files and deleted, frag.bin then fills its clusters and goes on after.
  mcopy -s -m -i "$img" "$s"/* ::/
  mcopy -m -i "$img" "$d/gap.bin" ::/gap.bin
  mcopy -m -i "$img" "$s/README.TXT" ::/after.txt
  mdel -i "$img" ::/gap.bin
  # FAT32: forget the FSInfo hint of the next free cluster, so that the
  # next file starts in the gap (FAT16 allocates from the start anyway).
  python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    if struct.unpack_from("<H", boot, 0x16)[0] == 0:
        fsinfo = struct.unpack_from("<H", boot, 0x30)[0] * struct.unpack_from("<H", boot, 0x0B)[0]
        f.seek(fsinfo + 0x1E8)
        f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))
PY
  mcopy -m -i "$img" "$d/frag.bin" ::/nest/frag.bin
  mattrib -i "$img" +r ::/attrs/readonly.txt
  mattrib -i "$img" +h ::/attrs/hidden.txt
  mattrib -i "$img" +s ::/attrs/SYSTEM.DAT
  # Deleted last, so that their clusters stay free.
  mcopy -m -i "$img" "$d/deleted file with a long name.bin" ::/
  mcopy -m -i "$img" "$d/DELSHORT.TXT" ::/DELSHORT.TXT
  mcopy -s -m -i "$img" "$d/gone folder" ::/
  mdel -i "$img" "::/deleted file with a long name.bin" ::/DELSHORT.TXT
  mdeltree -i "$img" "::/gone folder"

  # Ground truth: the live tree as the source holds it.
  cp "$s/README.TXT" "$s/after.txt"; touch -d '2023-05-06 07:08:10 UTC' "$s/after.txt"
  cp -p "$d/frag.bin" "$s/nest/frag.bin"
  touch -d '2023-05-06 07:08:10 UTC' "$s/nest"
  kit_manifest "$s" "$OUT/$name.manifest"
  fls -r -p "$img" >"$OUT/$name.fls"
  fsck.fat -n -l "$img" >"$OUT/$name.fsck" 2>&1 || true
  python3 - "$d" "$OUT/$name.fls" "$OUT/$name.deleted.manifest" <<'PY'
import hashlib, os, sys
src, fls, out = sys.argv[1:]
rows = []
for line in open(fls, encoding="utf-8", errors="replace"):
    kind, rest = line.rstrip("\n").split(" ", 1)
    if "*" not in rest or not kind.startswith("r"): continue
    path = rest.split(":\t", 1)[1]
    base = os.path.basename(path)
    for root, _, files in os.walk(src):
        for f in files:
            if f == base or (f.upper()[1:] == base.upper()[1:] and base.startswith("_")):
                data = open(os.path.join(root, f), "rb").read()
                rows.append("f\t%d\t%s\t%d\t%s" % (len(data), hashlib.sha256(data).hexdigest(),
                                                   int(os.stat(os.path.join(root, f)).st_mtime), path))
with open(out, "w") as o:
    for r in sorted(set(rows)): o.write(r + "\n")
PY
  cp --sparse=always "$img" "$OUT/$name.img"
  kit_compress "$OUT/$name.img"
}

img=$KIT_WORK/fat16_kit.img
truncate -s 16M "$img"
mkfs.vfat -F 16 -s 4 -i 16161616 -n KITFAT16 "$img" >/dev/null
build "$img" fat16_kit

img=$KIT_WORK/fat32_kit.img
truncate -s 40M "$img"
mkfs.vfat -F 32 -s 1 -i 32323232 -n KITFAT32 "$img" >/dev/null
build "$img" fat32_kit

ls -l "$OUT"
