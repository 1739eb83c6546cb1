/*
 * Decides whether one sector is an exFAT main boot sector and decodes its fields. Identity checks
 * come first, then the shifts that give the sector and cluster sizes, then the order of the
 * regions. The first failed check ends the probe with its reason, so a caller sees fields only
 * from a sector that passed them all.
 */
#include "image/probe_exfat.h"

#include <algorithm>
#include <cstring>

#include "common/endian.h"

namespace halvern {

ProbeResult<ExFatBootSector> probeExFat(std::span<const std::byte> sector) {
    using R = ProbeResult<ExFatBootSector>;
    if (sector.size() < kExFatBootSectorSize) return R::refuse(ProbeRefusal::Truncated);
    const uint8_t* p = bytes(sector);
    if (std::memcmp(p + 0x03, "EXFAT   ", 8) != 0) return R::refuse(ProbeRefusal::WrongSignature);
    if (p[0] != 0xEB) return R::refuse(ProbeRefusal::NoJump);
    if (p[0x1FE] != 0x55 || p[0x1FF] != 0xAA) return R::refuse(ProbeRefusal::NoBootSignature);
    // A FAT boot sector keeps its parameter block in bytes 0x0B to 0x3F, so nonzero data there
    // rules out exFAT.
    if (!std::all_of(p + 0x0B, p + 0x40, [](uint8_t v) { return v == 0; })) return R::refuse(ProbeRefusal::NotZeroed);

    const unsigned bpsShift = p[0x6C];
    const unsigned spcShift = p[0x6D];
    if (bpsShift < 9 || bpsShift > 12) return R::refuse(ProbeRefusal::BadBytesPerSector);
    // Caps a cluster at 2^25 bytes (32 MiB): a shift of 9 allows up to 16 here. The range check
    // above must come first, or the unsigned subtraction could wrap.
    if (spcShift > 25 - bpsShift) return R::refuse(ProbeRefusal::BadSectorsPerCluster);
    ExFatBootSector b;
    b.bytesPerSector = 1u << bpsShift;
    b.sectorsPerCluster = 1u << spcShift;
    b.fatCount = p[0x6E];
    if (b.fatCount != 1 && b.fatCount != 2) return R::refuse(ProbeRefusal::BadFatCount);
    b.partitionOffset = loadLe64(p + 0x40);
    b.volumeLength = loadLe64(p + 0x48);
    b.fatOffset = loadLe32(p + 0x50);
    b.fatLength = loadLe32(p + 0x54);
    b.clusterHeapOffset = loadLe32(p + 0x58);
    b.clusterCount = loadLe32(p + 0x5C);
    b.rootDirectoryCluster = loadLe32(p + 0x60);
    b.serialNumber = loadLe32(p + 0x64);
    b.revision = loadLe16(p + 0x68);
    b.volumeFlags = loadLe16(p + 0x6A);
    if (b.volumeLength == 0) return R::refuse(ProbeRefusal::BadTotalSectors);
    if (b.fatLength == 0) return R::refuse(ProbeRefusal::BadFatSize);
    // Boot regions (24 sectors), then the FATs, then the cluster heap, all
    // inside the volume; sums in 64 bits cannot overflow.
    const uint64_t fatEnd = uint64_t(b.fatOffset) + uint64_t(b.fatLength) * b.fatCount;
    // With a FAT offset of 24 and one FAT of 8 sectors, fatEnd is 32, and the heap may start at 32
    // or later.
    if (b.fatOffset < 24 || fatEnd > b.clusterHeapOffset || b.clusterHeapOffset >= b.volumeLength)
        return R::refuse(ProbeRefusal::BadLayout);
    if (b.rootDirectoryCluster < 2) return R::refuse(ProbeRefusal::BadLayout);
    return R::accept(b);
}

}  // namespace halvern
