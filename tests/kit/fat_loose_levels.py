#!/usr/bin/env python3
"""Writes the hostile FAT32 volumes of lost folder levels
(tests/fixtures/hostile/fat_loose_levels*.img): a bare volume of 512-byte
sectors and clusters, no boot sector, one FAT at sector 32, and LEVELS
levels:

- lost folders at clusters 5 + 3k (k = 1..LEVELS + 1), free in the FAT
  and full: 16 deleted file entries ("\\xe5ONE0".."\\xe5ONE15");
- the root (cluster 2) names "D" (cluster 3, "." and "..") and "S1", the
  lost folder at the top (cluster 8 + 3 * LEVELS);
- loose directory clusters at 10 + 3k (k = 1..LEVELS), free in the FAT,
  each naming "DA" and "DB" (cluster 3) and "SN", the lost folder one level
  down (cluster 5 + 3k);
- the FAT marks only clusters 2 and 3 used; three free clusters end the
  volume.

fat_loose_levels.py LEVELS OUT
"""
import struct
import sys


def entry(name, attribute, cluster):
    slot = bytearray(32)
    slot[0:11] = name.ljust(11, b" ")
    slot[11] = attribute
    struct.pack_into("<H", slot, 20, cluster >> 16)
    struct.pack_into("<H", slot, 26, cluster & 0xFFFF)
    return bytes(slot)


def main():
    levels, output = int(sys.argv[1]), sys.argv[2]
    clusters = 3 * levels + 12  # clusters 2 .. 3 * levels + 13
    fat_sectors = (4 * (clusters + 2) + 511) // 512
    fat_offset = 32 * 512
    data = fat_offset + fat_sectors * 512
    image = bytearray(data + clusters * 512)
    struct.pack_into("<4I", image, fat_offset, 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF)

    def put(cluster, slots):
        at = data + (cluster - 2) * 512
        image[at:at + 32 * len(slots)] = b"".join(slots)

    put(2, [entry(b"D", 0x10, 3), entry(b"S1", 0x10, 8 + 3 * levels)])
    put(3, [entry(b".", 0x10, 3), entry(b"..", 0x10, 0)])
    for k in range(1, levels + 2):
        put(5 + 3 * k, [entry(b"\xe5ONE%d" % i, 0x20, 0) for i in range(16)])
    for k in range(1, levels + 1):
        put(10 + 3 * k, [entry(b"DA", 0x10, 3), entry(b"DB", 0x10, 3), entry(b"SN", 0x10, 5 + 3 * k)])
    with open(output, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
