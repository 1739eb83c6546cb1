#!/usr/bin/env bash
# Builds the image-reader fixtures: one raw disk with recognisable content,
# converted by qemu-img into every container the readers handle, plus two
# sparse VHDX images larger than 4 GiB with a marker past 4 GiB.
#
# The raw disk (20.5 MiB) holds "stamped" sectors: each begins with
# "HALVERN sector <12-digit sector number>\n" padded to 32 bytes, then 480
# bytes (sector * 37 + i) & 0xFF. Stamped runs alternate with zero runs so
# that the dynamic formats get blocks with and without data at 1, 2, 8 and
# 32 MiB granularity, and the last sectors of the disk are stamped:
#   [0, 3 MiB) stamped, [5 MiB, 5 MiB + 50 KiB) stamped,
#   [16 MiB, 18 MiB) stamped, the last 8 sectors stamped, zeros elsewhere
#   (left as holes in the raw file).
# Needs qemu-img, python3 and xz; no root. Writes tests/fixtures/image/.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
kit_workdir
OUT="$FIXTURES_DIR/image"
mkdir -p "$OUT"
cd "$KIT_WORK"

python3 - <<'PY'
MiB = 1 << 20
size = 20 * MiB + MiB // 2
def stamp(s):
    head = ("HALVERN sector %012d\n" % s).encode().ljust(32, b".")
    return head + bytes(((s * 37 + i) & 0xFF) for i in range(480))
runs = [(0, 3 * MiB), (5 * MiB, 5 * MiB + 50 * 1024), (16 * MiB, 18 * MiB), (size - 8 * 512, size)]
with open("disk.raw", "wb") as f:
    f.truncate(size)
    for a, b in runs:
        f.seek(a)
        f.write(b"".join(stamp(s) for s in range(a // 512, b // 512)))

# Past 4 GiB: a sparse raw with a stamped run at the start and one at
# 4 GiB + 3 MiB + 7 sectors (in a 32 MiB block whose BAT entry follows the
# first sector-bitmap entry), and the last sector stamped.
big = 4 * 1024 * MiB + 40 * MiB
with open("big.raw", "wb") as f:
    f.truncate(big)
    for a, n in [(0, 16), ((4 * 1024 + 3) * MiB + 7 * 512, 128), (big - 512, 1)]:
        f.seek(a)
        f.write(b"".join(stamp(s) for s in range(a // 512, a // 512 + n)))
PY

conv() { qemu-img convert -f raw -O "$@"; }
conv vhdx -o subformat=dynamic,block_size=1M disk.raw dyn-1m.vhdx
conv vhdx -o subformat=dynamic disk.raw dyn-auto.vhdx
conv vhdx -o subformat=dynamic,block_size=32M disk.raw dyn-32m.vhdx
conv vhdx -o subformat=fixed,block_size=1M disk.raw fixed.vhdx
conv vpc -o subformat=dynamic,force_size=on disk.raw dyn.vhd
conv vpc -o subformat=fixed,force_size=on disk.raw fixed.vhd
conv vdi disk.raw dyn.vdi
conv vdi -o static=on disk.raw fixed.vdi
conv vmdk -o subformat=monolithicSparse disk.raw sparse.vmdk
conv vmdk -o subformat=streamOptimized disk.raw stream.vmdk
conv vmdk -o subformat=monolithicFlat disk.raw flat.vmdk
conv vmdk -o subformat=twoGbMaxExtentSparse disk.raw split.vmdk
conv vhdx -o subformat=dynamic,block_size=32M big.raw big-32m.vhdx
conv vhdx -o subformat=dynamic,block_size=1M big.raw big-1m.vhdx

sha256sum disk.raw big.raw | sed 's/ .*\//  /' >SHA256SUMS
rm -f "$OUT"/*.xz "$OUT"/SHA256SUMS
cp --sparse=always disk.raw dyn-1m.vhdx dyn-auto.vhdx dyn-32m.vhdx fixed.vhdx dyn.vhd fixed.vhd \
  dyn.vdi fixed.vdi sparse.vmdk stream.vmdk flat.vmdk flat-flat.vmdk split.vmdk split-s001.vmdk \
  big-32m.vhdx big-1m.vhdx SHA256SUMS "$OUT"/
for f in "$OUT"/*; do
  case $f in */SHA256SUMS) ;; *) kit_compress "$f" ;; esac
done
ls -l "$OUT"
