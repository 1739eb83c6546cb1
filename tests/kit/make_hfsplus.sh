#!/usr/bin/env bash
# Builds the HFS+ volumes of tests/fixtures/hfsplus/ with xorriso:
#   hfs_many.img   a few hundred files in nested folders with long names, so
#                  that the catalog B-tree needs many leaf nodes and more
#                  than one index level; an empty file, files of whole and
#                  broken block counts, names with ":", "\r", blanks and NFD
#                  accents, a file dated before 1970
#   hfs_dates.img  one file per date at the edges of the HFS+ clock: the
#                  zero date (1904-01-01 00:00:00, "no date"), one second
#                  after it, 1960-01-01, 1965, the last second before 1970,
#                  1970-01-01 00:00:00 and 2024
# Beside each: <name>.manifest (the source tree), <name>.fls (fls -r -p -f
# hfs) and <name>.icat (sha256 of icat -f hfs per CNID of a regular file);
# beside hfs_dates also hfs_dates.istat (the dates istat -f hfs shows, TZ=UTC:
# it shows every date up to 1970-01-01 00:00:00 as 0000-00-00).
# Names of volumes as arguments make only those (`make_hfsplus.sh
# hfs_dates`); without any, all are made.
# (fshfsinfo refuses xorriso's volumes, which have no attributes file; it is
# the oracle of the public images instead.)
# Needs: xorriso, sleuthkit, python3, xz.
source "$(dirname "$0")/lib.sh"
ONLY=${ONLY:-$*}
kit_workdir
OUT=$FIXTURES_DIR/hfsplus
mkdir -p "$OUT"
W=$KIT_WORK

if want hfs_many; then
SRC=$W/src
mkdir -p "$SRC"
python3 - "$SRC" <<'PY'
import os, random, sys, unicodedata
root = sys.argv[1]
rng = random.Random(20261226)
def filler(tag, size):
    # Text that differs per file and compresses well.
    out = bytearray()
    k = 0
    while len(out) < size:
        out += f"{tag} line {k} {rng.randrange(10**6)}\n".encode()
        k += 1
    return bytes(out[:size])
long = "a_rather_long_name_that_fills_catalog_keys_" * 3
# 12 folders of 30 files each, two levels deep in places.
for d in range(12):
    folder = os.path.join(root, f"folder_{d:02d}_{long[:60]}")
    if d % 3 == 0:
        folder = os.path.join(folder, f"inner_{d:02d}")
    os.makedirs(folder, exist_ok=True)
    for i in range(30):
        name = f"file_{d:02d}_{i:03d}_{long[: 20 + (i * 7) % 100]}.txt"
        size = rng.choice([0, 1, 100, 2047, 2048, 2049, 4096, 10000, 30000])
        with open(os.path.join(folder, name), "wb") as f:
            f.write(filler(f"{d}.{i}", size))
odd = os.path.join(root, "odd")
os.makedirs(odd)
for name, data in [("empty", b""), ("colon:name.txt", b"colon\n"), ("cr\rname", b"cr\n"),
                   ("  blanks  ", b"blanks\n"), (unicodedata.normalize("NFD", "café_é.txt"), b"nfd\n"),
                   ("old.txt", b"dated 1965\n")]:
    with open(os.path.join(odd, name), "wb") as f:
        f.write(data)
with open(os.path.join(root, "big.bin"), "wb") as f:
    f.write(filler("big", 300000))
PY
find "$SRC" -type f -exec touch -d '2024-03-04 05:06:07 UTC' {} +
touch -d '1965-01-02 03:04:05 UTC' "$SRC/odd/old.txt"
find "$SRC" -depth -type d -exec touch -d '2024-03-04 05:06:07 UTC' {} +

kit_hfsplus_volume "$SRC" "$W/hfs_many.img" KITMANY
kit_manifest "$SRC" "$OUT/hfs_many.manifest"
fls -r -p -f hfs "$W/hfs_many.img" >"$OUT/hfs_many.fls"
awk -F'\t' '/^r\/r/ {split($1, a, " "); sub(":", "", a[2]); print a[2]}' "$OUT/hfs_many.fls" | sort -n -u |
  while read -r n; do
    [[ $n -le 15 ]] && continue  # the volume's own special files
    printf '%s\t%s\n' "$n" "$(icat -f hfs "$W/hfs_many.img" "$n" | sha256sum | cut -d' ' -f1)"
  done >"$OUT/hfs_many.icat"
cp "$W/hfs_many.img" "$OUT/hfs_many.img"
kit_compress "$OUT/hfs_many.img"
fi

# --- dates at the edges of the HFS+ clock (seconds since 1904-01-01 UTC) ---
if want hfs_dates; then
DATES=$W/dates
mkdir -p "$DATES"
while read -r name when; do
  printf 'dated %s\n' "$when" >"$DATES/$name"
  touch -d "$when UTC" "$DATES/$name"
done <<'T'
zero.txt 1904-01-01 00:00:00
first.txt 1904-01-01 00:00:01
d1960.txt 1960-01-01 00:00:00
d1965.txt 1965-01-02 03:04:05
last1969.txt 1969-12-31 23:59:59
epoch.txt 1970-01-01 00:00:00
d2024.txt 2024-03-04 05:06:07
T
touch -d '2024-03-04 05:06:07 UTC' "$DATES"
kit_hfsplus_volume "$DATES" "$W/hfs_dates.img" KITDATES
kit_manifest "$DATES" "$OUT/hfs_dates.manifest"
fls -r -p -f hfs "$W/hfs_dates.img" >"$OUT/hfs_dates.fls"
awk -F'\t' '/^r\/r/ {split($1, a, " "); sub(":", "", a[2]); print a[2] "\t" $2}' "$OUT/hfs_dates.fls" |
  while IFS=$'\t' read -r n name; do
    [[ $n -le 15 ]] && continue
    echo "== $n $name"
    TZ=UTC istat -f hfs "$W/hfs_dates.img" "$n" | grep -E '^(Created|Content Modified|Attributes Modified|Accessed):'
  done >"$OUT/hfs_dates.istat"
cp "$W/hfs_dates.img" "$OUT/hfs_dates.img"
kit_compress "$OUT/hfs_dates.img"
fi

ls -l "$OUT"
