#!/usr/bin/env bash
# Builds the ext2/3/4 test volumes (bare volumes, no partition table) with
# mke2fs -d from one source tree, adds what mke2fs cannot make with debugfs
# -w, and records the oracles. No mount is needed. Writes below
# tests/fixtures/ext/:
#
#   ext2_1k      ext2, 1 KiB blocks (block maps, a linear 600-entry folder)
#   ext3_4k      ext3, 4 KiB blocks, journal, htree folders
#   ext4         ext4 as mke2fs makes it by default (64bit, flex_bg,
#                metadata_csum, extents, 256-byte inodes); plus, by debugfs:
#                a file punched into a depth-1 extent tree, an uninitialised
#                (fallocated) file, a deleted folder whose block still names
#                a file that lives on under a new name, a deleted file
#   ext4_g1024   ext4 without 64bit, 1 KiB blocks, 1024 blocks per group
#                (16 groups, a descriptor table of 32-byte entries)
#   ext4_noext   ext4 without extents (block maps) and a sparse file whose
#                data needs the triple-indirect block
#   ext4_inline  ext4 with inline_data: small files and folders in the inode
#   ext4_metabg  ext4 with meta_bg (no resize inode), 1 KiB blocks, 256
#                blocks per group: four meta groups of 16 groups, each with
#                its descriptor block in its first group; 16 inodes per
#                group, so that the tree's inodes reach into meta group 2
#   ext4_bigalloc ext4 with bigalloc, 4 KiB blocks in 16 KiB clusters: 131072
#                blocks (32768 clusters) per group
#   ext4_metabg_d256  a 2 MiB meta_bg volume with 256-byte descriptors (four
#                a block): two meta groups inside the fuzzer's input size;
#                a small tree (the small source below)
#   ext4_bigalloc_1k  a 2 MiB bigalloc volume, 1 KiB blocks in 4 KiB
#                clusters (its first data block is 0); the small source
#   ext4_bigalloc1k_metabg  bigalloc and meta_bg on 1 KiB blocks: 2 MiB,
#                64-byte descriptors; meta group 0's descriptor block is
#                block 2 (the superblock is block 1); the small source
#   ext4_bigalloc1k_metabg32  the same on 8 MiB without 64bit (32-byte
#                descriptors)
#
# Every volume but the two of 2 MiB holds the source tree (sparse files, a
# file of holes, hard links, short and long symbolic links, a pipe, a
# character device, odd and UTF-8 names, a 255-byte name, known times and
# permissions, a folder of 600 files). Beside each NAME.img.xz:
#   NAME.manifest  the source tree (tests/kit/README.md)
#   NAME.fls       `fls -r -p` of the volume (meta_bg and bigalloc: see
#                  debugfs_listing)
#   NAME.icat      inode, size and sha256 of `icat` (meta_bg and bigalloc:
#                  debugfs `dump`) for every allocated
#                  regular file or link fls lists, with its path (for a
#                  link kept in its inode: of the target debugfs names)
#   NAME.debugfs   `debugfs ls -p` of every folder: /inode/mode/uid/gid/name/size/
#   NAME.stat      `debugfs stat` of a few files (times, extents)
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/ext
mkdir -p "$OUT"
W=$KIT_WORK

# ONLY="ext4 ..." rebuilds just those volumes.

rand_file() { python3 -c "
import sys,random
r=random.Random(int(sys.argv[3]))
open(sys.argv[1],'wb').write(bytes(r.getrandbits(8) for _ in range(int(sys.argv[2]))))" "$@"; }
text_file() { python3 -c "
import sys
words=b'the quick brown fox jumps over the lazy dog recovering lost files from ext volumes '
n=int(sys.argv[2]); out=bytearray(); i=0
while len(out)<n:
    out+=b'%d '%i+words[i%40:]; i+=1
open(sys.argv[1],'wb').write(out[:n])" "$@"; }

# ---- the source tree --------------------------------------------------------
make_source() {  # folder
  local S=$1
  mkdir -p "$S/docs/notes" "$S/data" "$S/names" "$S/links/a" "$S/links/b" "$S/special" "$S/perms" "$S/times" "$S/many"
  printf 'Hello from the ext kit.\n' >"$S/hello.txt"
  : >"$S/empty"
  text_file "$S/docs/readme.txt" 3000
  text_file "$S/docs/notes/deep.txt" 100
  rand_file "$S/data/pattern.bin" 40000 7
  text_file "$S/data/lines.txt" 300000
  # Zero blocks become holes: data, 1 MiB of zeros, data, zeros at the end.
  python3 - "$S/data/sparse.bin" <<'PY'
import sys, random
r = random.Random(3)
with open(sys.argv[1], 'wb') as f:
    f.write(bytes(r.getrandbits(8) for _ in range(10000)))
    f.write(bytes(1 << 20))
    f.write(bytes(r.getrandbits(8) for _ in range(5000)))
    f.write(bytes(9000))
PY
  # Twelve pieces of data between holes: more extents than the inode holds.
  python3 - "$S/data/holes.bin" <<'PY'
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(12):
        f.write(bytes([65 + i]) * 4096)
        f.write(bytes(8192))
PY
  for n in 'space name.txt' 'colon:name' 'back\slash' 'trailing.dot.' ' leading blank' 'ünïcødé €.txt' \
    'star*question?' $'tab\tname'; do
    printf '%s' "$n" >"$S/names/$n"
  done
  long=$(printf 'L%.0s' $(seq 1 251)).txt
  printf 'long name' >"$S/names/$long"
  text_file "$S/links/a/shared.txt" 5000
  ln "$S/links/a/shared.txt" "$S/links/b/also-shared.txt"
  ln -s ../hello.txt "$S/links/short-link"
  ln -s "$(printf 'x%.0s' $(seq 1 80))/target-of-a-long-symbolic-link" "$S/links/long-link"
  mkfifo "$S/special/pipe"
  mknod "$S/special/null" c 1 3
  for m in 750 644 600 4755 111; do text_file "$S/perms/mode$m" 50; chmod "$m" "$S/perms/mode$m"; done
  text_file "$S/times/known.txt" 1000
  touch -m -d '2020-01-01 00:30:00 UTC' "$S/times/known.txt"
  touch -a -d '2021-06-15 13:05:00 UTC' "$S/times/known.txt"
  text_file "$S/times/y2040.txt" 10
  touch -m -d '2040-02-29 12:00:00 UTC' "$S/times/y2040.txt"
  python3 - "$S/many" <<'PY'
import sys
for i in range(600):
    open('%s/file-%03d.txt' % (sys.argv[1], i), 'w').write('entry %d\n' % i)
PY
  find "$S" -path "$S/times" -prune -o -exec touch -h -d '2023-05-06 07:08:10 UTC' {} +
  touch -d '2023-05-06 07:08:10 UTC' "$S/times"
}

# A few folders of small files and one of several blocks, for the 2 MiB
# volumes.
make_small_source() {  # folder
  local S=$1 d i
  for d in alpha beta gamma delta epsilon; do
    mkdir -p "$S/$d"
    for i in 1 2 3 4 5 6; do text_file "$S/$d/$d-$i.txt" $((i * 700)); done
  done
  rand_file "$S/gamma/blocks.bin" 20000 11
  printf 'top\n' >"$S/top.txt"
  find "$S" -exec touch -h -d '2023-05-06 07:08:10 UTC' {} +
}

# ---- oracles ----------------------------------------------------------------
# sleuthkit 4.11 reads neither bigalloc volumes ("fragments that are a
# different size than blocks") nor meta_bg ones (it takes the descriptors of
# the later meta groups from one table after the superblock and calls them
# corrupt): for these the listing, in the form of `fls -r -p` (allocated
# entries only, control characters as "^"), comes from debugfs's `ls -p` of
# every folder, and the contents from debugfs's `dump` (DEBUGFS_ORACLES=1).
debugfs_listing() {  # image
  python3 - "$1" <<'PY'
import subprocess, sys
img = sys.argv[1]
kinds = {0o040000: 'd/d', 0o100000: 'r/r', 0o120000: 'l/l', 0o010000: 'p/p', 0o020000: 'c/c',
         0o060000: 'b/b', 0o140000: 's/s'}
todo = [(2, '')]
while todo:
    ino, prefix = todo.pop(0)
    out = subprocess.run(['debugfs', '-R', 'ls -p <%d>' % ino, img], capture_output=True).stdout
    for line in out.split(b'\n'):
        if not line.startswith(b'/'):
            continue
        f = line[1:-1].split(b'/')
        num, mode, name = int(f[0]), int(f[1], 8), b'/'.join(f[4:-1])
        if name in (b'.', b'..') or num == 0:
            continue
        text = ''.join('^' if ord(c) < 32 else c for c in name.decode('utf-8', 'surrogateescape'))
        path = prefix + text
        kind = kinds.get(mode & 0o170000, '-/-')
        sys.stdout.buffer.write(('%s %d:\t%s\n' % (kind, num, path)).encode('utf-8', 'surrogateescape'))
        if kind == 'd/d':
            todo.append((num, path + '/'))
PY
}

oracles() {  # image name
  local img=$1 name=$2 tsk=1
  if ((${DEBUGFS_ORACLES:-0})); then
    tsk=0
    debugfs_listing "$img" >"$OUT/$name.fls"
  else
    fls -r -p "$img" >"$OUT/$name.fls"
  fi
  : >"$OUT/$name.icat"
  : >"$OUT/$name.debugfs"
  # Allocated regular files and links ("r/r", "l/l"), not deleted ("*").
  awk -F'\t' '{split($1,a," "); if ((a[1]=="r/r" || a[1]=="l/l") && a[2] != "*") {sub(/:$/,"",a[2]); print a[2] "\t" $2}}' \
    "$OUT/$name.fls" | while IFS=$'\t' read -r inode path; do
      # icat gives zeros for a symbolic link kept in the inode: debugfs
      # names its target.
      dest=$(debugfs -R "stat <$inode>" "$img" 2>/dev/null | sed -n 's/^Fast link dest: "\(.*\)"$/\1/p')
      if [[ -n $dest ]]; then printf '%s' "$dest" >"$W/content"
      elif ((tsk)); then icat "$img" "$inode" >"$W/content"
      else rm -f "$W/content"; debugfs -R "dump <$inode> $W/content" "$img" 2>/dev/null; fi
      printf '%s\t%s\t%s\t%s\n' "$inode" "$(stat -c %s "$W/content")" "$(sha256sum <"$W/content" | cut -d' ' -f1)" "$path"
    done >>"$OUT/$name.icat"
  { echo /; awk -F'\t' '{split($1,a," "); if (a[1]=="d/d" && a[2] != "*") print "/" $2}' "$OUT/$name.fls"; } |
    while IFS= read -r dir; do
      echo "### $dir"
      debugfs -R "ls -p \"$dir\"" "$img" 2>/dev/null
    done >>"$OUT/$name.debugfs"
  : >"$OUT/$name.stat"
  for f in /times/known.txt /times/y2040.txt /data/holes.bin /data/sparse.bin /perms/mode750; do
    { echo "### $f"; debugfs -R "stat \"$f\"" "$img" 2>/dev/null; } >>"$OUT/$name.stat"
  done
}

finish() {  # image name source
  local img=$1 name=$2 src=$3
  kit_manifest "$src" "$OUT/$name.manifest"
  e2fsck -fn "$img" >/dev/null || { echo "$name: e2fsck reports damage" >&2; exit 1; }
  oracles "$img" "$name"
  cp --sparse=always "$img" "$OUT/$name.img"
  kit_compress "$OUT/$name.img"
}

# mke2fs with fixed times and ids, so that a rebuild gives the same layout.
mkext() {  # image size-in-KiB options...
  local img=$1 size=$2; shift 2
  rm -f "$img"
  E2FSPROGS_FAKE_TIME=1683356890 mke2fs -q -F -U 6b1f0c42-7d4e-4a59-9b1c-2f6e0d3a8c11 -E root_owner=0:0 \
    -E lazy_itable_init=0 "$@" "$img" "$size"
}

SRC=$W/src
make_source "$SRC"

if want ext2_1k; then
  mkext "$W/ext2_1k.img" 8192 -t ext2 -b 1024 -L kitext2 -d "$SRC"
  finish "$W/ext2_1k.img" ext2_1k "$SRC"
fi
if want ext3_4k; then
  mkext "$W/ext3_4k.img" 16384 -t ext3 -b 4096 -L kitext3 -d "$SRC"
  finish "$W/ext3_4k.img" ext3_4k "$SRC"
fi
if want ext4; then
  S4=$W/src4
  cp -a "$SRC" "$S4"
  mkdir -p "$S4/gone"
  text_file "$S4/gone/moved.txt" 2222
  text_file "$S4/deleted.txt" 3333
  touch -h -d '2023-05-06 07:08:10 UTC' "$S4/gone/moved.txt" "$S4/deleted.txt" "$S4/gone"
  mkext "$W/ext4.img" 16384 -t ext4 -L kitext4 -d "$S4"
  img=$W/ext4.img
  # punched.bin: 64 KiB written whole, then four single-block holes punched:
  # five extents, one more than the inode holds, so the tree gets a level.
  text_file "$W/punch.src" 65536
  touch -d '2023-05-06 07:08:10 UTC' "$W/punch.src"
  debugfs -w -R "write $W/punch.src punched.bin" "$img" >/dev/null
  for b in 2 5 8 11; do debugfs -w -R "punch punched.bin $b $b" "$img" >/dev/null; done
  debugfs -R "ex punched.bin" "$img" 2>/dev/null | grep -q '^ *0/ *1 ' || { echo "punched.bin has no index level" >&2; exit 1; }
  # prealloc.bin: 16 blocks allocated uninitialised, 64 KiB long: zeros.
  debugfs -w -R "write /dev/null prealloc.bin" "$img" >/dev/null
  debugfs -w -R "fallocate prealloc.bin 0 15" "$img" >/dev/null
  debugfs -w -R "sif prealloc.bin size 65536" "$img" >/dev/null
  # The folder "gone" is freed (its block still names moved.txt), after
  # moved.txt got a second name in the root; its link count stays right.
  debugfs -w -R "ln gone/moved.txt moved-out.txt" "$img" >/dev/null
  debugfs -w -R "kill_file gone" "$img" >/dev/null
  debugfs -w -R "unlink gone" "$img" >/dev/null
  debugfs -w -R "rm deleted.txt" "$img" >/dev/null
  # The root lost a subfolder: its link count follows (e2fsck would say so).
  links=$(debugfs -R "stat /" "$img" 2>/dev/null | sed -n 's/.*Links: \([0-9]*\).*/\1/p')
  debugfs -w -R "sif / links_count $((links - 1))" "$img" >/dev/null
  # The source tree as it now stands on the volume.
  cp -a "$S4" "$W/src4-now"
  rm -rf "$W/src4-now/gone" "$W/src4-now/deleted.txt"
  cp -p "$S4/gone/moved.txt" "$W/src4-now/moved-out.txt"
  kit_manifest "$W/src4-now" "$OUT/ext4.manifest"
  oracles "$img" ext4
  cp --sparse=always "$img" "$OUT/ext4.img"
  kit_compress "$OUT/ext4.img"
fi
if want ext4_g1024; then
  mkext "$W/ext4_g1024.img" 16384 -t ext4 -O ^64bit -b 1024 -g 1024 -L kitg1024 -d "$SRC"
  finish "$W/ext4_g1024.img" ext4_g1024 "$SRC"
fi
if want ext4_noext; then
  SN=$W/srcn
  cp -a "$SRC" "$SN"
  # Data 66 MiB into the file: past the double-indirect range of 1 KiB
  # blocks (12 + 256 + 65536 blocks).
  python3 - "$SN/data/far.bin" <<'PY'
import sys
with open(sys.argv[1], 'wb') as f:
    f.write(b'start of the far file\n')
    f.seek(66 << 20)
    f.write(b'data behind the triple-indirect block\n' * 100)
PY
  touch -d '2023-05-06 07:08:10 UTC' "$SN/data/far.bin" "$SN/data"
  mkext "$W/ext4_noext.img" 12288 -t ext4 -O ^extent,^64bit,^flex_bg -b 1024 -L kitnoext -d "$SN"
  finish "$W/ext4_noext.img" ext4_noext "$SN"
fi
if want ext4_inline; then
  mkext "$W/ext4_inline.img" 16384 -t ext4 -O inline_data -L kitinline -d "$SRC"
  finish "$W/ext4_inline.img" ext4_inline "$SRC"
  debugfs -R "stat hello.txt" "$W/ext4_inline.img" 2>/dev/null | grep -q 'Size of inline data' ||
    { echo "ext4_inline: hello.txt is not inline" >&2; exit 1; }
fi
if want ext4_metabg; then
  mkext "$W/ext4_metabg.img" 16384 -t ext4 -O meta_bg,^resize_inode -b 1024 -g 256 -N 1024 -L kitmetabg -d "$SRC"
  # Meta groups of 16 groups of 16 inodes: the tree must reach past the
  # second one (inodes above 512).
  debugfs_listing "$W/ext4_metabg.img" | awk '{split($2,a,":"); if (a[1] + 0 > 512) n++} END {exit !(n > 20)}' ||
    { echo "ext4_metabg: no inodes in meta group 2" >&2; exit 1; }
  DEBUGFS_ORACLES=1 finish "$W/ext4_metabg.img" ext4_metabg "$SRC"
fi
if want ext4_bigalloc; then
  mkext "$W/ext4_bigalloc.img" 32768 -t ext4 -O bigalloc -b 4096 -C 16384 -L kitbigalloc -d "$SRC"
  DEBUGFS_ORACLES=1 finish "$W/ext4_bigalloc.img" ext4_bigalloc "$SRC"
fi
SMALL=$W/small
make_small_source "$SMALL"
if want ext4_metabg_d256; then
  mkext "$W/ext4_metabg_d256.img" 2048 -t ext4 -O meta_bg,^resize_inode,^has_journal -E desc_size=256 -b 1024 \
    -g 256 -N 64 -L kitmeta256 -d "$SMALL"
  DEBUGFS_ORACLES=1 finish "$W/ext4_metabg_d256.img" ext4_metabg_d256 "$SMALL"
fi
if want ext4_bigalloc_1k; then
  mkext "$W/ext4_bigalloc_1k.img" 2048 -t ext4 -O bigalloc,^has_journal -b 1024 -C 4096 -L kitbig1k -d "$SMALL"
  DEBUGFS_ORACLES=1 finish "$W/ext4_bigalloc_1k.img" ext4_bigalloc_1k "$SMALL"
fi
for v in ext4_bigalloc1k_metabg:2048:64bit ext4_bigalloc1k_metabg32:8192:^64bit; do
  IFS=: read -r name kib bits <<<"$v"
  want "$name" || continue
  mkext "$W/$name.img" "$kib" -t ext4 -O "bigalloc,meta_bg,$bits,^resize_inode,^has_journal" -b 1024 -C 4096 \
    -L kitba1kmeta -d "$SMALL"
  dumpe2fs "$W/$name.img" 2>/dev/null | grep -q 'Primary superblock at 1, Group descriptor at 2' ||
    { echo "$name: meta group 0's descriptors are not in block 2" >&2; exit 1; }
  DEBUGFS_ORACLES=1 finish "$W/$name.img" "$name" "$SMALL"
done
ls -l "$OUT"
