#!/usr/bin/env bash
# Builds the NTFS test volumes (bare volumes, no partition table) with
# mkfs.ntfs and the ntfs-3g FUSE driver, and records the oracle listings of
# sleuthkit. Run as root; writes below tests/fixtures/ntfs/:
#
#   ntfs_4k.img.xz        4 KiB clusters: resident, plain, fragmented, sparse
#                         and LZNT1-compressed files, named streams (one
#                         resident, one not), a file with 40 hard links
#                         (attribute list), every character the naming rule
#                         handles, a 255-character name, known times, a
#                         deleted file and a deleted folder
#   ntfs_512.img.xz       512-byte clusters (a record spans two clusters)
#   ntfs_manyfiles.img.xz tens of thousands of small files written into a
#                         fragmented volume, so the $MFT itself is fragmented
#                         (about a hundred runs, still in its base record)
#   ntfs_mftlist.img.xz   one-cluster holes, then 8000 new records: the
#                         $MFT's own run list spills into an extension record
#                         through an attribute list
#   ntfs_orphan.img.xz    a deleted file whose parent folder's record was
#                         reused by a file
#   ntfs_reformat.img.xz  mkfs.ntfs over an older NTFS volume that started
#                         4 MiB into the same space: two MFTs on one volume
#
# Beside each image: NAME.manifest (the live tree as ntfs-3g showed it),
# NAME.fls (`fls -r -p`), NAME.fls-d (`fls -r -p -d`), NAME.fls-l (`fls -r -p
# -l -z UTC`), and for ntfs_4k NAME.deleted.manifest (what the deleted items
# held) and NAME.istat (istat of the files named in it).
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/ntfs
mkdir -p "$OUT"

# ONLY="4k orphan ..." rebuilds just those volumes.
want() { [[ -z ${ONLY:-} || " $ONLY " == *" $1 "* ]]; }

mount_ntfs() { ntfs-3g -o compression,big_writes "$1" "$2"; }

# NTFS time (100 ns since 1601, little-endian) of a Unix time.
crtime_hex() { python3 -c "import sys;print(((int(sys.argv[1])+11644473600)*10**7).to_bytes(8,'little').hex())" "$1"; }

set_crtime() {
  python3 -c "import os,sys;os.setxattr(sys.argv[1],'system.ntfs_crtime',bytes.fromhex(sys.argv[2]))" "$1" "$(crtime_hex "$2")"
}
set_compressed() {
  python3 -c "import os,sys;os.setxattr(sys.argv[1],'system.ntfs_attrib_be',(0x800|0x10).to_bytes(4,'big'))" "$1"
}
add_stream() {  # path stream-name byte-count seed
  python3 -c "
import os,sys,random
r=random.Random(int(sys.argv[4]))
os.setxattr(sys.argv[1],'user.'+sys.argv[2],bytes(r.getrandbits(8) for _ in range(int(sys.argv[3]))))" "$@"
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

# Fills the volume with files of $2 bytes, deletes all but every $3-th, so
# that the free space is holes of equal size.
punch_holes() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, size, keep = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root + '/fill', exist_ok=True)
block = b'F' * size
i = 0
while True:
    path = '%s/fill/%d' % (root, i)
    try:
        with open(path, 'wb') as f:
            f.write(block)
    except OSError:
        try: os.unlink(path)
        except OSError: pass
        break
    i += 1
for k in range(i):
    if k % keep:
        os.unlink('%s/fill/%d' % (root, k))
PY
  sync
}

finish() {  # image name mnt
  local img=$1 name=$2 mnt=$3
  kit_manifest "$mnt" "$OUT/$name.manifest"
  umount "$mnt"
  fls -r -p "$img" >"$OUT/$name.fls"
  fls -r -p -d "$img" >"$OUT/$name.fls-d"
  [[ $name != ntfs_4k ]] || fls -r -p -l -z UTC "$img" >"$OUT/$name.fls-l"
  cp --sparse=always "$img" "$OUT/$name.img"
  kit_compress "$OUT/$name.img"
}

# ---- ntfs_4k ---------------------------------------------------------------
if want 4k; then
img=$KIT_WORK/ntfs_4k.img mnt=$KIT_WORK/mnt4k
truncate -s 24M "$img"
mkfs.ntfs -q -F -f -c 4096 -L kit4k "$img" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$img" "$mnt"
mkdir -p "$mnt/resident" "$mnt/plain" "$mnt/comp" "$mnt/streams" "$mnt/links" "$mnt/names" "$mnt/times"
# 40 names fill the base record: an attribute list with the names in
# extension records. Then the volume is cut into 4 KiB holes and the linked
# file and frag.bin are written into them: hundreds of extents each, so that
# their $DATA moves into (and splits over) extension records.
text_file "$mnt/links/target.txt" 100
for i in $(seq -w 1 39); do
  ln "$mnt/links/target.txt" "$mnt/links/hard-link-number-$i-with-a-long-name.txt"
done
sync
punch_holes "$mnt" 4096 2
text_file "$KIT_WORK/linked" 1200000
cat "$KIT_WORK/linked" >>"$mnt/links/target.txt"
sync
text_file "$mnt/frag.bin" 1048576
sync
rm -rf "$mnt/fill"
sync
text_file "$mnt/resident/small.txt" 300
: >"$mnt/resident/empty"
rand_file "$mnt/plain/tenk.bin" 10000 1
rand_file "$mnt/plain/big.bin" 307200 2
# Sparse: data, a 1 MiB hole, data.
rand_file "$mnt/sparse.bin" 65536 3
truncate -s 1114112 "$mnt/sparse.bin"
rand_file "$KIT_WORK/tail" 5000 4
dd if="$KIT_WORK/tail" of="$mnt/sparse.bin" bs=4096 seek=272 conv=notrunc status=none
set_compressed "$mnt/comp"
text_file "$mnt/comp/text.txt" 300000
rand_file "$mnt/comp/rand.bin" 100000 5
text_file "$mnt/comp/small.txt" 200
# Compressed with an all-sparse unit in the middle and a partly used last unit.
text_file "$mnt/comp/holes.txt" 70000
truncate -s 400000 "$mnt/comp/holes.txt"
text_file "$KIT_WORK/t2" 50000
dd if="$KIT_WORK/t2" of="$mnt/comp/holes.txt" bs=1 seek=400000 conv=notrunc status=none
mkdir -p "$mnt/comp/sub"
text_file "$mnt/comp/sub/deep.txt" 150000
text_file "$mnt/streams/zone.txt" 2000
add_stream "$mnt/streams/zone.txt" Zone.Identifier 26 11
text_file "$mnt/streams/bigstream.txt" 120
add_stream "$mnt/streams/bigstream.txt" big 9000 12
for n in 'colon:name' 'star*name' 'question?' 'quote"name' '<angle>' 'pipe|name' 'back\slash' \
  $'ctrl\001char' 'trailing.dot.' 'trailing blank ' '...' ' leading blank' 'unicode-ünïcødé €' \
  $'emoji-\U0001F600.txt'; do
  printf '%s' "$n" >"$mnt/names/$n"
done
long=$(printf 'L%.0s' $(seq 1 251)).txt
printf 'long' >"$mnt/names/$long"
text_file "$mnt/times/known.txt" 1000
touch -m -d '2020-01-01 00:30:00 UTC' "$mnt/times/known.txt"
touch -a -d '2021-06-15 13:05:00 UTC' "$mnt/times/known.txt"
set_crtime "$mnt/times/known.txt" 1577838600
# Deleted items: recorded first, then removed.
text_file "$mnt/deleted.txt" 3000
mkdir -p "$mnt/deldir"
text_file "$mnt/deldir/inner.txt" 7000
sync
kit_manifest "$mnt" "$KIT_WORK/all.manifest"
grep -E $'\t(deleted.txt|deldir|deldir/inner.txt)$' "$KIT_WORK/all.manifest" >"$OUT/ntfs_4k.deleted.manifest"
rm -rf "$mnt/deleted.txt" "$mnt/deldir"
sync
finish "$img" ntfs_4k "$mnt"
: >"$OUT/ntfs_4k.istat"
for f in times/known.txt comp/holes.txt sparse.bin frag.bin links/target.txt; do
  inode=$(awk -F'\t' -v p="$f" '$2==p {split($1,a," "); sub(/:$/,"",a[2]); print a[2]}' "$OUT/ntfs_4k.fls")
  { echo "### $f $inode"; istat -z UTC "$img" "${inode%%-*}"; } >>"$OUT/ntfs_4k.istat"
done
fi

# ---- ntfs_512 --------------------------------------------------------------
if want 512; then
img=$KIT_WORK/ntfs_512.img mnt=$KIT_WORK/mnt512
truncate -s 12M "$img"
mkfs.ntfs -q -F -f -c 512 -L kit512 "$img" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$img" "$mnt"
punch_holes "$mnt" 2048 2
text_file "$mnt/frag.bin" 300000
sync
rm -rf "$mnt/fill"
sync
mkdir -p "$mnt/dir/sub" "$mnt/comp"
text_file "$mnt/dir/small.txt" 300
rand_file "$mnt/dir/tenk.bin" 10000 21
rand_file "$mnt/dir/sub/big.bin" 200000 22
set_compressed "$mnt/comp"
text_file "$mnt/comp/text.txt" 100000
rand_file "$mnt/comp/rand.bin" 20000 23
text_file "$mnt/gone.txt" 4000
sync
rm "$mnt/gone.txt"
sync
finish "$img" ntfs_512 "$mnt"
fi

# ---- ntfs_manyfiles --------------------------------------------------------
if want manyfiles; then
img=$KIT_WORK/ntfs_manyfiles.img mnt=$KIT_WORK/mntmany
truncate -s 96M "$img"
mkfs.ntfs -q -F -f -c 4096 -L many "$img" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$img" "$mnt"
punch_holes "$mnt" 16384 4
python3 - "$mnt" <<'PY'
import os, sys
for d in range(20):
    os.mkdir('%s/d%02d' % (sys.argv[1], d))
    for f in range(1000):
        open('%s/d%02d/f%03d' % (sys.argv[1], d, f), 'wb').close()
PY
sync
rm -rf "$mnt/fill"
sync
finish "$img" ntfs_manyfiles "$mnt"
istat "$KIT_WORK/ntfs_manyfiles.img" 0 >"$OUT/ntfs_manyfiles.istat0"
fi

# ---- ntfs_mftlist ----------------------------------------------------------
if want mftlist; then
img=$KIT_WORK/ntfs_mftlist.img mnt=$KIT_WORK/mntmftl
truncate -s 24M "$img"
mkfs.ntfs -q -F -f -c 4096 -L mftlist "$img" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$img" "$mnt"
# One-cluster holes everywhere (the $MFT zone included), then 8000 new
# records: once the freed records are used up, the $MFT grows four clusters
# at a time into the holes, until its run list no longer fits in record 0
# and moves on through an attribute list into an extension record.
punch_holes "$mnt" 4096 2
python3 - "$mnt" <<'PY'
import os, sys
for d in range(8):
    os.mkdir('%s/m%d' % (sys.argv[1], d))
    for f in range(1000):
        open('%s/m%d/e%03d' % (sys.argv[1], d, f), 'wb').close()
PY
sync
finish "$img" ntfs_mftlist "$mnt"
istat "$KIT_WORK/ntfs_mftlist.img" 0 >"$OUT/ntfs_mftlist.istat0"
grep -q 'ATTRIBUTE_LIST' "$OUT/ntfs_mftlist.istat0" || { echo "ntfs_mftlist: the \$MFT has no attribute list" >&2; exit 1; }
fi

# ---- ntfs_orphan -----------------------------------------------------------
if want orphan; then
img=$KIT_WORK/ntfs_orphan.img mnt=$KIT_WORK/mntorph
truncate -s 8M "$img"
mkfs.ntfs -q -F -f -c 4096 -L orphan "$img" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$img" "$mnt"
mkdir -p "$mnt/keep" "$mnt/lost"
text_file "$mnt/keep/kept.txt" 500
text_file "$mnt/lost/orphan.txt" 6000
sync
rm -rf "$mnt/lost"
sync
# After a remount the driver allocates the lowest free record, the old
# folder's: a file takes it.
umount "$mnt"
mount_ntfs "$img" "$mnt"
text_file "$mnt/reuser.txt" 100
sync
finish "$img" ntfs_orphan "$mnt"
fi

# ---- ntfs_reformat ---------------------------------------------------------
if want reformat; then
img=$KIT_WORK/ntfs_reformat.img mnt=$KIT_WORK/mntref
truncate -s 48M "$img"
loop=$(losetup -f --show -o $((4 * 1048576)) --sizelimit $((16 * 1048576)) "$img")
mkfs.ntfs -q -F -f -c 4096 -L old "$loop" >/dev/null 2>&1
mkdir -p "$mnt"; mount_ntfs "$loop" "$mnt"
mkdir -p "$mnt/olddir"
for f in alpha beta gamma; do text_file "$mnt/olddir/old-$f.txt" 3000; done
umount "$mnt"
fls -r -p "$loop" >"$OUT/ntfs_reformat.old.fls"
# The old files' bytes as icat reads them from the finished volume (size,
# sha256, path), for the advanced mode's candidate of the old MFT.
losetup -d "$loop"
mkfs.ntfs -q -F -f -c 4096 -L new "$img" >/dev/null 2>&1
mount_ntfs "$img" "$mnt"
mkdir -p "$mnt/newdir"
text_file "$mnt/newdir/new.txt" 2000
sync
finish "$img" ntfs_reformat "$mnt"
grep old- "$OUT/ntfs_reformat.old.fls" | while read -r _ inode path; do
  i=${inode%%-*}
  printf '%s\t%s\t%s\n' "$(icat -o 8192 "$img" "$i" | wc -c)" "$(icat -o 8192 "$img" "$i" | sha256sum | cut -d' ' -f1)" "$path"
done >"$OUT/ntfs_reformat.old.icat"
fi

ls -l "$OUT"
