#!/usr/bin/env bash
# Builds a FAT16 volume whose short names and volume label are in the DOS
# code page (mtools writes code page 850). Writes below tests/fixtures/fat/:
#
#   fat16_oem.img.xz   mkfs.fat -F 16, 8 MiB, 512-byte clusters, label
#                      "ÉTÉ"; mcopy of "ümlaut-ñ.jpg" and "ÉCOLE.TXT" (8.3
#                      names: no long name, the first with its lower-case
#                      flags) and of "façade.txt", which mdel then deletes
#   fat16_oem.manifest the files put on it (kit format), deleted one left out
#   fat16_oem.mdir     `mdir -a -b -/` of the volume: the names as mtools
#                      shows them
#   fat16_oem.fls      `fls -r -p` (sleuthkit shows non-ASCII as '^')
#   fat16_oem.entries  the root directory's short entries: 11 name bytes,
#                      attribute, case byte (hex)
# Needs: mkfs.fat, mtools, sleuthkit, python3, xz.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/fat
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
img=$KIT_WORK/fat16_oem.img src=$KIT_WORK/src
mkdir -p "$src"
printf 'a jpeg that is no jpeg\n' >"$src/ümlaut-ñ.jpg"
printf 'school\n' >"$src/ÉCOLE.TXT"
printf 'front\n' >"$KIT_WORK/façade.txt"
touch -d '2022-03-04 05:06:08 UTC' "$src"/* "$KIT_WORK/façade.txt"
truncate -s 8M "$img"
mkfs.fat -F 16 -s 1 -n OEM "$img" >/dev/null
mlabel -i "$img" ::"ÉTÉ"
mcopy -m -i "$img" "$src/ümlaut-ñ.jpg" "$src/ÉCOLE.TXT" "$KIT_WORK/façade.txt" ::/
mdel -i "$img" ::"façade.txt"
kit_manifest "$src" "$OUT/fat16_oem.manifest"
mdir -a -b -/ -i "$img" ::/ >"$OUT/fat16_oem.mdir"
fls -r -p "$img" >"$OUT/fat16_oem.fls"
python3 - "$img" >"$OUT/fat16_oem.entries" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
res, nf, spf = struct.unpack_from('<H', d, 14)[0], d[16], struct.unpack_from('<H', d, 22)[0]
root = (res + nf * spf) * 512
for i in range(struct.unpack_from('<H', d, 17)[0]):
    e = d[root + 32 * i:root + 32 * i + 32]
    if e[0] == 0: break
    if e[11] == 0x0F: continue
    print(e[:11].hex(' '), '%02x' % e[11], '%02x' % e[12])
PY
cp "$img" "$OUT/fat16_oem.img"; kit_compress "$OUT/fat16_oem.img"
ls -l "$OUT"/fat16_oem.*
