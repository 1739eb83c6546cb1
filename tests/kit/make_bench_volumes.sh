#!/usr/bin/env bash
# Builds the large NTFS volumes of the page benchmark (tests/bench/page_bench.cpp)
# into $HALVERN_BENCH_DIR (default /tmp/halvern-bench); never committed.
#
#   root100k.img   100 000 small files in the root folder
#   root300k.img   300 000 small files in the root folder
#
#   make_bench_volumes.sh [root100k|root300k ...]    (default: both)
#
# Root, mkfs.ntfs and ntfs-3g (FUSE) needed. Each volume is built once; an
# existing one is kept.
set -euo pipefail
DIR=${HALVERN_BENCH_DIR:-/tmp/halvern-bench}
mkdir -p "$DIR"

build() {
  local name=$1 files=$2 size=$3
  local img="$DIR/$name.img"
  [[ -f $img ]] && return 0
  local mnt
  mnt=$(mktemp -d)
  truncate -s "$size" "$img.tmp"
  mkfs.ntfs -q -F -f "$img.tmp" >/dev/null 2>&1
  ntfs-3g -o big_writes "$img.tmp" "$mnt"
  python3 - "$mnt" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(root, 'file-%06d.txt' % i), 'wb') as f:
        f.write(b'file %d\n' % i)
PY
  umount "$mnt"
  rmdir "$mnt"
  mv "$img.tmp" "$img"
  echo "$img: $files files in the root"
}

targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(root100k root300k)
for t in "${targets[@]}"; do
  case $t in
    root100k) build root100k 100000 1G ;;
    root300k) build root300k 300000 2G ;;
    *) echo "unknown volume $t" >&2; exit 2 ;;
  esac
done
