/*
 * Validates a FAT boot sector and works out where its data area starts and how many clusters it
 * holds. The variant comes from those numbers, never from the type text in the sector. Fields are
 * checked in the order in which later arithmetic needs them, so the divisors are known to be
 * nonzero by the time they are used.
 */
#include "image/probe_fat.h"

#include "common/endian.h"

namespace halvern {

ProbeResult<FatBootSector> probeFat(std::span<const std::byte> sector) {
    using R = ProbeResult<FatBootSector>;
    if (sector.size() < kFatBootSectorSize) return R::refuse(ProbeRefusal::Truncated);
    const uint8_t* p = bytes(sector);
    if (!hasX86Jump(p)) return R::refuse(ProbeRefusal::NoJump);
    if (p[0x1FE] != 0x55 || p[0x1FF] != 0xAA) return R::refuse(ProbeRefusal::NoBootSignature);

    FatBootSector b;
    b.bytesPerSector = loadLe16(p + 0x0B);
    if (!isPowerOfTwo(b.bytesPerSector) || b.bytesPerSector < 512 || b.bytesPerSector > 4096)
        return R::refuse(ProbeRefusal::BadBytesPerSector);
    b.sectorsPerCluster = p[0x0D];
    // isPowerOfTwo also refuses 0, which would otherwise divide by zero in the cluster count.
    if (!isPowerOfTwo(b.sectorsPerCluster) || b.sectorsPerCluster > 128)
        return R::refuse(ProbeRefusal::BadSectorsPerCluster);
    b.reservedSectors = loadLe16(p + 0x0E);
    if (b.reservedSectors == 0) return R::refuse(ProbeRefusal::BadReservedSectors);
    b.fatCount = p[0x10];
    if (b.fatCount == 0) return R::refuse(ProbeRefusal::BadFatCount);
    b.rootEntryCount = loadLe16(p + 0x11);
    const uint32_t total16 = loadLe16(p + 0x13);
    const uint32_t fat16 = loadLe16(p + 0x16);
    b.hiddenSectors = loadLe32(p + 0x1C);
    const uint32_t total32 = loadLe32(p + 0x20);
    b.totalSectors = total16 != 0 ? total16 : total32;
    if (b.totalSectors == 0) return R::refuse(ProbeRefusal::BadTotalSectors);

    // This choice selects which FAT size field is read and whether root entries are forbidden or
    // required.
    const bool fat32 = fat16 == 0;
    if (fat32) {
        b.sectorsPerFat = loadLe32(p + 0x24);
        if (b.sectorsPerFat == 0) return R::refuse(ProbeRefusal::BadFatSize);
        if (b.rootEntryCount != 0) return R::refuse(ProbeRefusal::BadRootEntries);
        b.rootCluster = loadLe32(p + 0x2C);
        if (b.rootCluster < 2) return R::refuse(ProbeRefusal::BadLayout);
        b.fsInfoSector = loadLe16(p + 0x30);
        b.backupBootSector = loadLe16(p + 0x32);
    } else {
        b.sectorsPerFat = fat16;
        if (b.rootEntryCount == 0) return R::refuse(ProbeRefusal::BadRootEntries);
    }
    // All in 64 bits: at most 2^16 + 255 * 2^32 + 2^11 sectors.
    const uint64_t rootDirSectors = (uint64_t(b.rootEntryCount) * 32 + b.bytesPerSector - 1) / b.bytesPerSector;
    // The root directory is rounded up to whole sectors. With 512-byte sectors, 1 reserved sector,
    // 2 FATs of 9 and 224 root entries (14 sectors), data starts at sector 33.
    b.firstDataSector = b.reservedSectors + uint64_t(b.fatCount) * b.sectorsPerFat + rootDirSectors;
    // Keeps the subtraction below from wrapping.
    if (b.firstDataSector >= b.totalSectors) return R::refuse(ProbeRefusal::BadLayout);
    b.clusterCount = (b.totalSectors - b.firstDataSector) / b.sectorsPerCluster;
    // Reached when the data area is smaller than one cluster.
    if (b.clusterCount == 0) return R::refuse(ProbeRefusal::BadTotalSectors);
    // A FAT shorter than the cluster count only limits the usable clusters
    // (readers clamp to it); it does not make the volume something else.
    if (fat32) {
        b.kind = FatKind::Fat32;
    } else {
        // For example, 2880 sectors with data from sector 33 and one sector per cluster give 2847
        // clusters, so FAT12; 4085 is the first FAT16 count.
        b.kind = b.clusterCount < 4085 ? FatKind::Fat12 : FatKind::Fat16;
    }
    return R::accept(b);
}

}  // namespace halvern
