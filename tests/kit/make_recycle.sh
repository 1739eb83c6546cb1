#!/usr/bin/env bash
# Builds volumes whose recycle-bin folder holds "$I"/"$R" pairs as Windows
# leaves them (an index file of each layout), made with mkfs.ntfs + ntfs-3g,
# mkfs.vfat + mtools and mkfs.exfat + exfat-fuse. Run as root; writes below
# tests/fixtures/recycle/:
#
#   ntfs_recycle.img.xz   $RECYCLE.BIN/S-1-5-21-1111-2222-3333-1001/ with a
#                         pair of each layout and a data entry without index
#   fat32_recycle.img.xz  the same pairs, one directly in $RECYCLE.BIN and
#   exfat_recycle.img.xz  one in a per-user folder inside it
#
# and recycle.manifest: the data entries' contents under the names their
# index files give (the manifest format of lib.sh), plus other/keep.txt.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/recycle
mkdir -p "$OUT"
SID='S-1-5-21-1111-2222-3333-1001'

# index_file OUT VERSION PATH: a "$I" file of layout 1 or 2.
index_file() {
  python3 - "$@" <<'PY'
import struct, sys
out, version, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
name = path.encode('utf-16-le')
head = struct.pack('<QQQ', version, 1234, 133000000000000000)
if version == 1:
    body = (name + b'\0\0').ljust(520, b'\0')
else:
    body = struct.pack('<I', len(path) + 1) + name + b'\0\0'
open(out, 'wb').write(head + body)
PY
}

# The source tree: the data entries as the bin holds them, with known times.
SRC=$KIT_WORK/src
mkdir -p "$SRC/bin/$SID" "$SRC/other" "$SRC/restored/other"
printf 'quarterly report\n%.0s' {1..40} >"$SRC/bin/$SID/\$RA1B2C3.txt"
head -c 5000 /dev/urandom >"$SRC/bin/$SID/\$RQ9W8E7.jpg"
printf 'no index for me\n' >"$SRC/bin/$SID/\$RNOINDX.bin"
index_file "$SRC/bin/$SID/\$IA1B2C3.txt" 2 'C:\Users\ann\Documents\report.txt'
index_file "$SRC/bin/$SID/\$IQ9W8E7.jpg" 1 'C:\Users\ann\Pictures\holiday.jpg'
printf 'kept\n' >"$SRC/other/keep.txt"
touch -d '2024-03-01 10:00:00 UTC' "$SRC/bin/$SID/"* "$SRC/other/keep.txt"
cp -p "$SRC/bin/$SID/\$RA1B2C3.txt" "$SRC/restored/report.txt"
cp -p "$SRC/bin/$SID/\$RQ9W8E7.jpg" "$SRC/restored/holiday.jpg"
cp -p "$SRC/bin/$SID/\$RNOINDX.bin" "$SRC/restored/\$RNOINDX.bin"
cp -p "$SRC/other/keep.txt" "$SRC/restored/other/keep.txt"
kit_manifest "$SRC/restored" "$OUT/recycle.manifest"

# Copies the source tree onto a mounted volume at $1; $2 "flat" puts the
# version-1 pair directly into the bin.
fill() {
  local mnt=$1 layout=${2:-}
  mkdir -p "$mnt/\$RECYCLE.BIN/$SID" "$mnt/other"
  cp -p "$SRC/bin/$SID/"* "$mnt/\$RECYCLE.BIN/$SID/"
  if [[ $layout == flat ]]; then
    mv "$mnt/\$RECYCLE.BIN/$SID/\$IQ9W8E7.jpg" "$mnt/\$RECYCLE.BIN/$SID/\$RQ9W8E7.jpg" "$mnt/\$RECYCLE.BIN/"
  fi
  cp -p "$SRC/other/keep.txt" "$mnt/other/"
}

img=$KIT_WORK/ntfs_recycle.img
truncate -s 8M "$img"
mkfs.ntfs -q -F -f -c 4096 -L recycle "$img"
mkdir -p "$KIT_WORK/mnt_ntfs"
ntfs-3g "$img" "$KIT_WORK/mnt_ntfs"
fill "$KIT_WORK/mnt_ntfs"
umount "$KIT_WORK/mnt_ntfs"
cp "$img" "$OUT/" && kit_compress "$OUT/ntfs_recycle.img"

img=$KIT_WORK/exfat_recycle.img
truncate -s 8M "$img"
mkfs.exfat -L recycle "$img" >/dev/null
mkdir -p "$KIT_WORK/mnt_exfat"
loop=$(losetup -f --show "$img")  # exfat-fuse wants a block device
mount.exfat-fuse "$loop" "$KIT_WORK/mnt_exfat"
fill "$KIT_WORK/mnt_exfat" flat
umount "$KIT_WORK/mnt_exfat"
losetup -d "$loop"
cp "$img" "$OUT/" && kit_compress "$OUT/exfat_recycle.img"

img=$KIT_WORK/fat32_recycle.img
truncate -s 34M "$img"
mkfs.vfat -F 32 -s 1 -n RECYCLE "$img" >/dev/null
mkdir -p "$KIT_WORK/fat"
fill "$KIT_WORK/fat" flat
export MTOOLS_SKIP_CHECK=1
mcopy -s -m -i "$img" "$KIT_WORK/fat/"* ::/
cp "$img" "$OUT/" && kit_compress "$OUT/fat32_recycle.img"

echo "wrote $OUT"
