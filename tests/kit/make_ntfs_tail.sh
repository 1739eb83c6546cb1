#!/usr/bin/env bash
# Builds tests/fixtures/ntfs/ntfs_tail.vhdx.xz: an MBR disk whose one NTFS
# partition (type 07, sector 2048) is 262 143 sectors long, so that the volume
# list shows it as "127   MB", with small non-resident files whose clusters
# all lie in the volume's last partial MiB (cluster offsets of 127 MiB and
# more from the volume's start).
#
# How the files get there: the volume is filled up with files of zeros (1 MiB,
# then 4 KiB ones until no cluster is left); the fillers holding clusters in
# the last partial MiB are removed (or cut back to their clusters before it);
# after a remount the only free clusters are those of the tail, so the small
# files written then can only go there. At the end the fillers are cut to
# zero length (they stay, empty, in fill/). istat checks every cluster of every
# small file.
#
# Beside the image (all taken from the raw disk when it was made):
#   ntfs_tail.manifest  the small files as ntfs-3g showed them (size, sha256,
#                       mtime, path), tail/ only
#   ntfs_tail.fls       fls -r -p of the volume
#   ntfs_tail.icat      size, sha256 and path of each small file as icat
#                       reads it
#   ntfs_tail.runs      path, inode and the cluster runs (first-last,...)
#                       of each small file, from istat
#   ntfs_tail.istat     istat of each small file
#   ntfs_tail.oracle.txt  sfdisk -d and fsstat of the volume
# Run as root. Needs: sfdisk, mkntfs, ntfs-3g, sleuthkit, qemu-img, python3,
# xz.
source "$(dirname "$0")/lib.sh"
kit_workdir
OUT=$FIXTURES_DIR/ntfs
mkdir -p "$OUT"
W=$KIT_WORK
LOOP=""
cleanup() {
  umount "$W/mnt" 2>/dev/null || true
  [[ -z $LOOP ]] || losetup -d "$LOOP" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
# KEEP=1 keeps the work folder (and the raw disk in it) to look at.
[[ -z ${KEEP:-} ]] || trap 'umount "$W/mnt" 2>/dev/null; [[ -z $LOOP ]] || losetup -d "$LOOP"; echo "kept $W"' EXIT

START=2048
SECTORS=262143
TAIL_CLUSTER=$((127 * 1048576 / 4096))  # first cluster of the last partial MiB
DISK=$W/ntfs_tail.img
MNT=$W/mnt
mkdir -p "$MNT"

truncate -s $(((START + SECTORS + 1) * 512)) "$DISK"
printf 'label: dos\nunit: sectors\nstart=%d, size=%d, type=7\n' $START $SECTORS | sfdisk -q "$DISK"
LOOP=$(losetup -f --show -o $((START * 512)) --sizelimit $((SECTORS * 512)) "$DISK")
mkntfs -q -F -Q -s 512 -c 4096 -p $START -H 255 -S 63 -L KITTAIL "$LOOP" >/dev/null 2>&1

mount_vol() { ntfs-3g "$LOOP" "$MNT"; }
unmount_vol() { sync; umount "$MNT"; }

# The clusters of a file's unnamed $DATA, in the file's order (istat).
clusters_of() {
  istat -o $START "$DISK" "$1" | awk '
    /^Type: / { inside = ($0 ~ /^Type: \$DATA \(128-[0-9]+\)   Name: N\/A   Non-Resident/); next }
    inside && NF { for (i = 1; i <= NF; ++i) print $i }'
}
# A cluster list as runs: first-last,first-last,...
runs_of() { awk 'NR == 1 { a = b = $1; next } $1 == b + 1 { b = $1; next } { printf "%s-%s,", a, b; a = b = $1 } END { if (NR) printf "%s-%s\n", a, b }'; }
inode_of() {  # path below the volume's root
  fls -r -p -o $START "$DISK" | grep -v ' \* ' | awk -F'\t' -v p="$1" '$2 == p { split($1, a, " "); sub(/:$/, "", a[2]); split(a[2], b, "-"); print b[1] }'
}

# ---- fill ---------------------------------------------------------------
mount_vol
mkdir -p "$MNT/fill" "$MNT/tail"
# Records to give back later, so that the small files need no new $MFT
# clusters.
for i in $(seq 1 20); do : >"$MNT/fill/spare-$i"; done
python3 - "$MNT/fill" <<'PY'
import os, sys
root = sys.argv[1]
for prefix, size in (("big", 1 << 20), ("small", 4096)):
    i = 0
    while True:
        path = "%s/%s-%04d" % (root, prefix, i)
        try:
            with open(path, "wb") as f:
                f.write(bytes(size))
        except OSError:
            try: os.unlink(path)
            except OSError: pass
            break
        i += 1
PY
unmount_vol

# ---- free the tail ------------------------------------------------------
# Each filler with a cluster in the tail: cut back to its clusters before the
# tail when those all come first, removed otherwise.
plan=$W/plan
: >"$plan"
fls -r -p -o $START "$DISK" | grep -v ' \* ' | awk -F'\t' '$2 ~ /^fill\// { split($1, a, " "); sub(/:$/, "", a[2]); split(a[2], b, "-"); print b[1] "\t" $2 }' >"$W/fillers"
while IFS=$'\t' read -r inode path; do
  mapfile -t cl < <(clusters_of "$inode")
  low=0 tail=0 suffix=1
  for c in "${cl[@]}"; do
    if ((c >= TAIL_CLUSTER)); then tail=$((tail + 1)); else
      ((tail == 0)) || suffix=0
      low=$((low + 1))
    fi
  done
  ((tail > 0)) || continue
  ((suffix)) || low=0
  printf '%s\t%s\n' "$((low * 4096))" "$path" >>"$plan"
done <"$W/fillers"
[[ -s $plan ]] || { echo "no filler reached the tail" >&2; exit 1; }
mount_vol
while IFS=$'\t' read -r keep path; do
  if ((keep == 0)); then rm "$MNT/$path"; else truncate -s "$keep" "$MNT/$path"; fi
done <"$plan"
rm "$MNT"/fill/spare-*
unmount_vol
free_clusters() {  # before|tail
  blkls -o $START -l -A "$DISK" | awk -F'|' -v t=$TAIL_CLUSTER -v w="$1" \
    '$2 == "f" && (w == "tail" ? $1 + 0 >= t : $1 + 0 < t)' | wc -l
}
low_free=$(free_clusters before)
tail_free=$(free_clusters tail)
# A few clusters before the tail may be free (a removed filler's last ones):
# after a mount the driver goes on from the tail all the same, which istat
# checks below for every cluster of every small file.
echo "free clusters: $low_free before the tail, $tail_free in it"

# ---- the small files ----------------------------------------------------
mount_vol
python3 - "$MNT/tail" <<'PY'
import os, sys
root = sys.argv[1]
# 5-40 KiB, none a whole number of clusters, each its own text.
sizes = [5123, 7777, 9001, 10240 + 17, 12345, 14000, 16001, 18500,
         20480 + 3, 23456, 26000, 28672 + 100, 31000, 33333, 36000, 40000]
for n, size in enumerate(sizes, 1):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += b"tail file %02d line %05d: the end of the volume keeps its files %s\n" % (n, i, b"#" * (n + i % 7))
        i += 1
    with open("%s/t%02d.txt" % (root, n), "wb") as f:
        f.write(out[:size])
    t = 1600000000 + n * 86400 + n * 3607
    os.utime("%s/t%02d.txt" % (root, n), (t, t))
PY
touch -m -d '2024-02-03 04:05:06 UTC' "$MNT/tail"
sync
kit_manifest "$MNT/tail" "$W/tail.manifest"
sed 's|\t\([^\t]*\)$|\ttail/\1|' "$W/tail.manifest" >"$OUT/ntfs_tail.manifest"
unmount_vol

# ---- every cluster of every small file in the tail ----------------------
: >"$OUT/ntfs_tail.runs"
: >"$OUT/ntfs_tail.istat"
: >"$OUT/ntfs_tail.icat"
count=0
while IFS=$'\t' read -r type size sha mtime path; do
  [[ $type == f ]] || continue
  inode=$(inode_of "$path")
  mapfile -t cl < <(clusters_of "$inode")
  ((${#cl[@]} == (size + 4095) / 4096)) || { echo "$path: ${#cl[@]} clusters for $size bytes" >&2; exit 1; }
  for c in "${cl[@]}"; do
    ((c >= TAIL_CLUSTER)) || { echo "$path: cluster $c before the tail" >&2; exit 1; }
  done
  printf '%s\t%s\t%s\n' "$path" "$inode" "$(printf '%s\n' "${cl[@]}" | runs_of)" >>"$OUT/ntfs_tail.runs"
  { echo "### $path $inode"; istat -z UTC -o $START "$DISK" "$inode"; } >>"$OUT/ntfs_tail.istat"
  printf '%s\t%s\t%s\n' "$(icat -o $START "$DISK" "$inode" | wc -c)" "$(icat -o $START "$DISK" "$inode" | sha256sum | cut -d' ' -f1)" \
    "$path" >>"$OUT/ntfs_tail.icat"
  [[ $(icat -o $START "$DISK" "$inode" | sha256sum | cut -d' ' -f1) == "$sha" ]] || { echo "$path: icat differs" >&2; exit 1; }
  count=$((count + 1))
done <"$OUT/ntfs_tail.manifest"
((count >= 12)) || { echo "only $count small files" >&2; exit 1; }

# ---- the fillers emptied ------------------------------------------------
mount_vol
find "$MNT/fill" -type f -exec truncate -s 0 {} +
unmount_vol
# The small files did not move.
while IFS=$'\t' read -r path inode range; do
  [[ $(clusters_of "$inode" | runs_of) == "$range" ]] || { echo "$path moved" >&2; exit 1; }
done <"$OUT/ntfs_tail.runs"
losetup -d "$LOOP"
LOOP=""

fls -r -p -o $START "$DISK" >"$OUT/ntfs_tail.fls"
{ sfdisk -d "$DISK" | grep -v '^label-id'; echo; fsstat -o $START "$DISK"; } >"$W/oracle"
sed 's|'"$W"'/||' "$W/oracle" >"$OUT/ntfs_tail.oracle.txt"
rm -f "$OUT/ntfs_tail.vhdx" "$OUT/ntfs_tail.vhdx.xz"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$DISK" "$OUT/ntfs_tail.vhdx"
qemu-img compare -q -f vhdx -F raw "$OUT/ntfs_tail.vhdx" "$DISK"
kit_compress "$OUT/ntfs_tail.vhdx"
ls -l "$OUT"/ntfs_tail.*
