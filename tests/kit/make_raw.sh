#!/usr/bin/env bash
# Raw-recovery fixtures: a FAT16 volume holding real JPEG (JFIF, Exif and
# bare-table headers), PNG and PDF files, packed once as a bare volume and
# once as a partitioned VHDX, with the peers' findings recorded beside it.
#
# Writes tests/fixtures/raw/:
#   carve.vhdx.xz      an MBR disk holding the FAT16 volume (mkfs.vfat +
#                      mcopy) at sector 2048 (byte 1048576), 16384 sectors
#   carve.manifest     the source files (kit manifest format)
#   carve.starts       byte offset of every source file on the volume (from
#                      fls/istat), one "offset<TAB>name" per line
#   carve.foremost     start offsets foremost reports (-t jpg,png,pdf)
#   carve.photorec     start offsets photorec reports (jpg,png,pdf)
# Needs: ImageMagick, python3, dosfstools, mtools, sleuthkit, foremost,
# testdisk (photorec), qemu-utils, fdisk.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT="$FIXTURES_DIR/raw"
mkdir -p "$OUT"
W=$KIT_WORK
mkdir -p "$W/src"

# Pictures with real detail, so that they do not shrink to nothing.
convert -seed 11 -size 240x180 plasma:fractal -quality 90 "$W/src/jfif.jpg"
convert -seed 12 -size 200x150 plasma:fractal -quality 90 "$W/exif.in.jpg"
convert -seed 13 -size 180x140 plasma:fractal -quality 90 "$W/bare.in.jpg"
convert -seed 14 -size 72x54 plasma:fractal "$W/src/first.png"
convert -seed 15 -size 60x40 plasma:fractal "$W/src/second.png"
convert -seed 16 -size 64x48 plasma:fractal -quality 85 "$W/src/small.jpg"
# A PDF of a few pages of text, written by hand with a correct xref table.
python3 "$(dirname "$0")/text_pdf.py" "$W/src/guide.pdf" 6 120 'recovered data keeps its bytes.'
printf 'plain text between the pictures\n' >"$W/src/note.txt"

# The other two JPEG header kinds: the JFIF APP0 segment replaced by a
# minimal Exif APP1 segment (FF D8 FF E1), and removed (FF D8 FF DB).
python3 - "$W" <<'PY'
import struct, sys
w = sys.argv[1]
def app0_split(data):
    assert data[:4] == b'\xff\xd8\xff\xe0'
    n = struct.unpack('>H', data[4:6])[0]
    return data[:2], data[4 + n:]
head, rest = app0_split(open(w + '/exif.in.jpg', 'rb').read())
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 0) + struct.pack('<I', 0)
body = b'Exif\x00\x00' + tiff
open(w + '/src/exif.jpg', 'wb').write(head + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + rest)
head, rest = app0_split(open(w + '/bare.in.jpg', 'rb').read())
assert rest[:2] == b'\xff\xdb'
open(w + '/src/bare.jpg', 'wb').write(head + rest)
PY
touch -d '2024-03-01 12:00:00 UTC' "$W"/src/*
kit_manifest "$W/src" "$OUT/carve.manifest"

# 8 MiB FAT16, 1 KiB clusters; files copied one after another, so that the
# pictures lie back to back.
mkfs.vfat -F 16 -s 2 -n CARVE -C "$W/carve.vol" 8192 >/dev/null
for f in jfif.jpg first.png exif.jpg note.txt bare.jpg second.png guide.pdf small.jpg; do
  mcopy -m -i "$W/carve.vol" "$W/src/$f" "::$f"
done

# Where each file starts: its first sector from istat, times the sector size.
kit_starts "$W/carve.vol" "$OUT/carve.starts"

# Peers. foremost's audit lists each file's offset in bytes.
foremost -Q -t jpg,png,pdf -i "$W/carve.vol" -o "$W/fm" >/dev/null
awk '/^[0-9]+:/ {print $5"\t"$2}' "$W/fm/audit.txt" | sort -n >"$OUT/carve.foremost"
# photorec, unattended on the bare volume; its report.xml names each file's
# first byte on the image.
mkdir -p "$W/pr"
(cd "$W/pr" && photorec /log /d "$W/pr/out" /cmd "$W/carve.vol" \
  partition_none,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,wholespace,search >/dev/null 2>&1) || true
python3 - "$W/pr" "$OUT/carve.photorec" <<'PY'
import sys, glob, xml.etree.ElementTree as ET
rows = []
for rep in glob.glob(sys.argv[1] + '/*/report.xml'):
    for fo in ET.parse(rep).getroot().iter('fileobject'):
        name = fo.findtext('filename')
        run = fo.find('byte_runs/byte_run')
        if run is not None:
            rows.append((int(run.get('img_offset')), name.split('/')[-1]))
with open(sys.argv[2], 'w') as f:
    for off, name in sorted(set(rows)):
        f.write('%d\t%s\n' % (off, name))
PY

# The same volume on an MBR disk at sector 2048, as VHDX.
truncate -s 10M "$W/disk.raw"
printf 'label: dos\nstart=2048, size=16384, type=6\n' | sfdisk -q "$W/disk.raw"
dd if="$W/carve.vol" of="$W/disk.raw" bs=512 seek=2048 conv=notrunc,sparse status=none
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$W/disk.raw" "$W/carve.vhdx"

cp "$W/carve.vhdx" "$OUT/"
kit_compress "$OUT/carve.vhdx"
echo "wrote $OUT"
