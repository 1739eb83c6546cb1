#!/usr/bin/env bash
# Volumes whose length is not a whole MiB, with files in their last partial
# MiB (which a size text of whole MiB leaves out), on one MBR disk. Run as
# root; writes below tests/fixtures/partial/:
#
#   partial.vhdx.xz  a dynamic VHDX (qemu-img) of a 16 MiB MBR disk (sfdisk):
#                      p1  sector  2048, 17408 sectors (8.5 MiB): FAT16
#                          (mkfs.vfat + mcopy), a zero-filled file of 8 MiB
#                          first, then a JPEG and a PNG past its 8th MiB
#                      gap sector 19456 (right after p1, outside any
#                          partition): a JPEG written by dd
#                      p2  sector 20480, 9216 sectors (4.5 MiB): exFAT
#                          (mkfs.exfat + exfat-fuse), a zero-filled file
#                          first, then files past its 4th MiB
#                      p3  sector 29696, 1536 sectors (768 KiB): ext2
#                          (mke2fs -d), listed as "0 MB"
#   fat.manifest, fat.starts     p1's files; each file's first byte on p1
#                                (fls/istat), "offset<TAB>name"
#   gap.manifest                 the JPEG in the gap
#   exfat.manifest, exfat.fls, exfat.istat   p2's live tree (exfat-fuse),
#                                `fls -r -p`, istat of the files at its end
#   ext.manifest, ext.fls        p3's source tree, `fls -r -p`
# Needs: ImageMagick, python3, dosfstools, mtools, exfatprogs, exfat-fuse,
# e2fsprogs, sleuthkit, fdisk, qemu-utils.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/partial
mkdir -p "$OUT"
export TZ=UTC
W=$KIT_WORK
LOOP=""
cleanup_loop() { [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null || true; LOOP=""; }
trap 'umount -l "$KIT_WORK"/mnt* 2>/dev/null || true; cleanup_loop; rm -rf "$KIT_WORK"' EXIT

# ---- p1: FAT16 of 8.5 MiB --------------------------------------------------
mkdir -p "$W/fat"
head -c 8388608 /dev/zero >"$W/fat/filler.bin"
convert -seed 21 -size 160x120 plasma:fractal -quality 90 "$W/fat/tail.jpg"
convert -seed 22 -size 64x48 plasma:fractal "$W/fat/tail.png"
touch -d '2024-05-01 12:00:00 UTC' "$W"/fat/*
kit_manifest "$W/fat" "$OUT/fat.manifest"
mkfs.vfat -F 16 -s 2 -n PARTIAL -C "$W/fat.vol" 8704 >/dev/null
for f in filler.bin tail.jpg tail.png; do mcopy -m -i "$W/fat.vol" "$W/fat/$f" "::$f"; done
fsck.vfat -n "$W/fat.vol" >/dev/null
kit_starts "$W/fat.vol" "$OUT/fat.starts"
# The pictures must lie past the volume's last whole MiB.
awk '$2 != "filler.bin" && $1 < 8388608 {print "not past 8 MiB: " $0; exit 1}' "$OUT/fat.starts"

# ---- the picture in the gap --------------------------------------------------
mkdir -p "$W/gap"
convert -seed 23 -size 96x72 plasma:fractal -quality 90 "$W/gap/gap.jpg"
touch -d '2024-05-01 12:00:00 UTC' "$W/gap/gap.jpg"
kit_manifest "$W/gap" "$OUT/gap.manifest"

# ---- p2: exFAT of 4.5 MiB --------------------------------------------------
truncate -s 4718592 "$W/exfat.vol"
LOOP=$(losetup -f --show "$W/exfat.vol")
mkfs.exfat -c 4K -L PARTIAL "$LOOP" >/dev/null
mkdir -p "$W/mnt2"
mount.exfat-fuse "$LOOP" "$W/mnt2"
# Fill up to about 4 MiB into the heap, then the files that land after it.
free=$(df -B1 --output=avail "$W/mnt2" | tail -1)
head -c $((free - 360 * 1024)) /dev/zero >"$W/mnt2/filler.bin"
mkdir "$W/mnt2/end"
python3 - "$W/mnt2/end" <<'PY'
import random, sys
r = random.Random(31)
for i, n in enumerate((70000, 123457, 4096, 90001)):
    open('%s/last%d.bin' % (sys.argv[1], i), 'wb').write(bytes(r.getrandbits(8) for _ in range(n)))
PY
printf 'the very last file\n' >"$W/mnt2/end/note.txt"
find "$W/mnt2" -mindepth 1 -exec touch -d '2024-05-02 08:30:00 UTC' {} +
kit_manifest "$W/mnt2" "$OUT/exfat.manifest"
umount "$W/mnt2"
cleanup_loop
fsck.exfat -n "$W/exfat.vol" >/dev/null
fls -r -p "$W/exfat.vol" >"$OUT/exfat.fls"
: >"$OUT/exfat.istat"
grep 'end/' "$OUT/exfat.fls" | while IFS=$'\t' read -r meta name; do
  inode=$(echo "$meta" | sed 's/.* \([0-9]*\):$/\1/')
  { echo "== $name"; istat "$W/exfat.vol" "$inode" | sed -n '/^Sectors:/,$p'; } >>"$OUT/exfat.istat"
done
# Each of those files must have sectors past the volume's 4th MiB.
python3 - "$OUT/exfat.istat" <<'PY'
import sys
name, past = None, {}
for line in open(sys.argv[1]):
    if line.startswith('== '):
        name = line[3:].strip(); past[name] = False
    elif name:
        past[name] |= any(int(t) >= 8192 for t in line.split() if t.isdigit())
bad = [n for n, p in past.items() if not p and n.endswith('.bin')]
sys.exit('not past 4 MiB: %s' % bad if bad else 0)
PY

# ---- p3: ext2 of 768 KiB ---------------------------------------------------
mkdir -p "$W/ext/docs"
printf 'a small volume listed as zero MB\n' >"$W/ext/readme.txt"
python3 -c "
import random
r = random.Random(41)
open('$W/ext/docs/data.bin', 'wb').write(bytes(r.getrandbits(8) for _ in range(50000)))"
touch -d '2024-05-03 10:00:00 UTC' "$W/ext/readme.txt" "$W/ext/docs/data.bin" "$W/ext/docs"
kit_manifest "$W/ext" "$OUT/ext.manifest"
mke2fs -q -t ext2 -b 1024 -L partial -d "$W/ext" "$W/ext.vol" 768k
e2fsck -fn "$W/ext.vol" >/dev/null
fls -r -p "$W/ext.vol" >"$OUT/ext.fls"

# ---- the disk --------------------------------------------------------------
truncate -s 16M "$W/partial.img"
printf 'label: dos\nstart=2048, size=17408, type=6\nstart=20480, size=9216, type=7\nstart=29696, size=1536, type=83\n' |
  sfdisk -q "$W/partial.img"
dd if="$W/fat.vol" of="$W/partial.img" bs=512 seek=2048 conv=notrunc,sparse status=none
dd if="$W/gap/gap.jpg" of="$W/partial.img" bs=512 seek=19456 conv=notrunc status=none
dd if="$W/exfat.vol" of="$W/partial.img" bs=512 seek=20480 conv=notrunc,sparse status=none
dd if="$W/ext.vol" of="$W/partial.img" bs=512 seek=29696 conv=notrunc,sparse status=none
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$W/partial.img" "$W/partial.vhdx"
cp "$W/partial.vhdx" "$OUT/"
kit_compress "$OUT/partial.vhdx"
echo "wrote $OUT"
