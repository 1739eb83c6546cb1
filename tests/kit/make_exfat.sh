#!/usr/bin/env bash
# Builds the exFAT test volumes (bare volumes, no partition table) with
# mkfs.exfat and the exfat-fuse driver on a loop device, and records the
# oracle listings of sleuthkit and dump.exfat. Run as root; writes below
# tests/fixtures/exfat/:
#
#   exfat_kit.img.xz      4 KiB clusters: nested folders, Unicode and long
#                         names, a root of more than one cluster (60 files in
#                         it), a contiguous folder of 100 files (no FAT
#                         chain), a folder grown between other allocations
#                         (FAT chain), a fragmented file (FAT chain), files
#                         of 0 bytes and of whole clusters, known times, a
#                         deleted file and a deleted folder
#   exfat_manyfiles.img.xz 512-byte clusters, 20 folders of 1000 small files
#                         (the benchmark's volume)
#   exfat_big.vhdx.xz     a dynamic VHDX holding a bare 4.1 GiB volume with a
#                         file of 4 GiB + 96 KiB, zeros but for three pieces
#                         (at its start, across its 4 GiB mark, at its end);
#                         zero blocks take no space in the VHDX; beside it
#                         NAME.pieces (offset, length, sha256 of each piece)
#
# Beside each image: NAME.manifest (the live tree as exfat-fuse showed it),
# NAME.fls (`fls -r -p`), NAME.fls-d (`fls -r -p -d`), NAME.dump
# (`dump.exfat`), and for exfat_kit NAME.deleted.manifest (what the deleted
# items held) and NAME.istat (istat of the files named in it).
# Times are taken with TZ=UTC (exFAT stores local wall-clock times).
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/exfat
mkdir -p "$OUT"
export TZ=UTC
LOOP=""
cleanup_loop() { [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null || true; LOOP=""; }
trap 'umount -l "$KIT_WORK"/mnt* 2>/dev/null || true; cleanup_loop; rm -rf "$KIT_WORK"' EXIT

# ONLY="kit manyfiles big" rebuilds just those volumes.

# mkfs_mount image size-bytes cluster-size mnt
mkfs_mount() {
  rm -f "$1"; truncate -s "$2" "$1"
  LOOP=$(losetup -f --show "$1")
  mkfs.exfat -c "$3" -L KITEXFAT "$LOOP" >/dev/null
  mkdir -p "$4"
  mount.exfat-fuse "$LOOP" "$4"
}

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

set_times() {  # path access-time modification-time (UTC)
  python3 -c "
import os,sys,calendar,time
t=lambda s: calendar.timegm(time.strptime(s,'%Y-%m-%d %H:%M:%S'))
os.utime(sys.argv[1],(t(sys.argv[2]),t(sys.argv[3])))" "$@"
}

finish() {  # image name mnt
  local img=$1 name=$2 mnt=$3
  kit_manifest "$mnt" "$OUT/$name.manifest"
  umount "$mnt"
  cleanup_loop
  fsck.exfat -n "$img" >/dev/null
  fls -r -p "$img" >"$OUT/$name.fls"
  fls -r -p -d "$img" >"$OUT/$name.fls-d"
  dump.exfat "$img" >"$OUT/$name.dump" 2>&1 || true
}

# ---- exfat_kit -------------------------------------------------------------
if want kit; then
img=$KIT_WORK/exfat_kit.img mnt=$KIT_WORK/mntkit
mkfs_mount "$img" $((32 << 20)) 4K "$mnt"
# The folder of 100 files first, with free space behind it: it grows in
# place and keeps its no-FAT-chain flag.
# Its entries come first (empty files take no cluster), their data after.
mkdir "$mnt/many100"
for i in $(seq -w 1 100); do : >"$mnt/many100/file-number-$i.txt"; done
sync
for i in $(seq -w 1 100); do text_file "$mnt/many100/file-number-$i.txt" $((100 + 10#$i)); done
sync
# A folder grown while other clusters are taken between its own: its
# clusters are not contiguous and it gets a FAT chain.
mkdir "$mnt/fragdir" "$mnt/spacer"
for i in $(seq -w 1 90); do
  text_file "$mnt/fragdir/grown-between-others-$i.txt" 50
  [[ $((10#$i % 20)) == 0 ]] && text_file "$mnt/spacer/s$i.bin" 4096
done
sync
# A fragmented file: every other cluster of a stretch is free when it is
# written.
mkdir "$mnt/holes"
for i in $(seq 1 64); do text_file "$mnt/holes/h$i" 4096; done
sync
for i in $(seq 1 2 64); do rm "$mnt/holes/h$i"; done
sync
text_file "$mnt/frag.bin" 300000
sync
rm -rf "$mnt/holes"
sync
mkdir -p "$mnt/nested/level1/level2/level3"
text_file "$mnt/nested/top.txt" 700
text_file "$mnt/nested/level1/level2/level3/deep.txt" 5000
rand_file "$mnt/nested/level1/mid.bin" 20000 8
mkdir "$mnt/names"
for n in 'ünïcødé €.txt' $'emoji-\U0001F600.txt' '日本語のファイル名.txt' 'Ελληνικά.doc' \
  'trailing blank ' ' leading blank' 'dots.in.the.name.tar.gz'; do
  printf '%s' "$n" >"$mnt/names/$n"
done
long=$(printf 'L%.0s' $(seq 1 251)).txt
printf 'long' >"$mnt/names/$long"
mkdir "$mnt/sizes"
: >"$mnt/sizes/empty"
rand_file "$mnt/sizes/one-cluster.bin" 4096 9
rand_file "$mnt/sizes/two-clusters.bin" 8192 10
rand_file "$mnt/sizes/one-byte.bin" 1 11
rand_file "$mnt/sizes/cluster-plus-one.bin" 4097 12
mkdir "$mnt/times"
# exfat-fuse drops a time change that leaves the other time as it is
# (touch -m): both are set at once. An odd second needs the 10 ms field.
text_file "$mnt/times/even.txt" 1000
set_times "$mnt/times/even.txt" '2021-06-15 13:05:00' '2020-01-01 00:30:00'
text_file "$mnt/times/odd.txt" 1000
set_times "$mnt/times/odd.txt" '2018-02-03 12:15:00' '2019-07-04 23:59:59'
text_file "$mnt/times/y2107.txt" 10
set_times "$mnt/times/y2107.txt" '2100-03-01 00:00:00' '2107-12-31 23:59:58'
# Sixty files at the root: their entry sets fill more than one cluster.
for i in $(seq -w 1 60); do text_file "$mnt/root-file-$i.txt" $((200 + 10#$i)); done
# Deleted items: recorded first, then removed.
text_file "$mnt/deleted.txt" 3000
mkdir "$mnt/deldir"
text_file "$mnt/deldir/inner.txt" 7000
rand_file "$mnt/deldir/inner.bin" 5000 13
sync
kit_manifest "$mnt" "$KIT_WORK/all.manifest"
grep -E $'\t(deleted.txt|deldir|deldir/inner.txt|deldir/inner.bin)$' "$KIT_WORK/all.manifest" >"$OUT/exfat_kit.deleted.manifest"
rm -rf "$mnt/deleted.txt" "$mnt/deldir"
sync
finish "$img" exfat_kit "$mnt"
: >"$OUT/exfat_kit.istat"
for f in many100 fragdir frag.bin sizes/one-cluster.bin times/odd.txt; do
  inode=$(awk -F'\t' -v p="$f" '$2==p {split($1,a," "); sub(/:$/,"",a[2]); print a[2]}' "$OUT/exfat_kit.fls")
  { echo "### $f $inode"; istat "$img" "${inode%%-*}"; } >>"$OUT/exfat_kit.istat"
done
cp --sparse=always "$img" "$OUT/exfat_kit.img"
kit_compress "$OUT/exfat_kit.img"
fi

# ---- exfat_manyfiles -------------------------------------------------------
if want manyfiles; then
img=$KIT_WORK/exfat_manyfiles.img mnt=$KIT_WORK/mntmany
mkfs_mount "$img" $((24 << 20)) 512 "$mnt"
python3 - "$mnt" <<'PY'
import os, sys
for d in range(20):
    os.mkdir('%s/d%02d' % (sys.argv[1], d))
    for f in range(1000):
        with open('%s/d%02d/f%03d.txt' % (sys.argv[1], d, f), 'w') as out:
            out.write('folder %02d file %03d\n' % (d, f))
PY
sync
finish "$img" exfat_manyfiles "$mnt"
cp --sparse=always "$img" "$OUT/exfat_manyfiles.img"
kit_compress "$OUT/exfat_manyfiles.img"
fi

# ---- exfat_big -------------------------------------------------------------
if want big; then
img=$KIT_WORK/exfat_big.img mnt=$KIT_WORK/mntbig
mkfs_mount "$img" $(((4096 + 128) << 20)) 128K "$mnt"
# NAME.pieces: offset, length and sha256 of each piece that is not zeros.
python3 - "$mnt/huge.bin" "$OUT/exfat_big.pieces" <<'PY'
import hashlib, random, sys
r = random.Random(4242)
size = (4 << 30) + 96 * 1024
piece = lambda: bytes(r.getrandbits(8) for _ in range(32 * 1024))
with open(sys.argv[1], 'wb') as f, open(sys.argv[2], 'w') as pieces:
    f.truncate(size)
    for at in (0, (4 << 30) - 16 * 1024, size - 32 * 1024):
        data = piece()
        f.seek(at)
        f.write(data)
        pieces.write('%d\t%d\t%s\n' % (at, len(data), hashlib.sha256(data).hexdigest()))
PY
text_file "$mnt/after.txt" 3000
sync
finish "$img" exfat_big "$mnt"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$img" "$OUT/exfat_big.vhdx"
kit_compress "$OUT/exfat_big.vhdx"
fi

ls -l "$OUT"
