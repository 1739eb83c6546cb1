/*
 * Decides whether a sector is an NTFS boot sector and, if so, decodes its geometry. The tests run
 * from identity (name, jump, end marker) to sizes and layout, and the first one that fails sets
 * the refusal reason.
 */
#include "image/probe_ntfs.h"

#include <cstring>

#include "common/endian.h"

namespace halvern {

ProbeResult<NtfsBootSector> probeNtfs(std::span<const std::byte> sector) {
    using R = ProbeResult<NtfsBootSector>;
    // Must come first, because the code below reads at fixed offsets up to 0x1FF.
    if (sector.size() < kNtfsBootSectorSize) return R::refuse(ProbeRefusal::Truncated);
    const uint8_t* p = bytes(sector);
    if (std::memcmp(p + 0x03, "NTFS    ", 8) != 0) return R::refuse(ProbeRefusal::WrongSignature);
    if (!hasX86Jump(p)) return R::refuse(ProbeRefusal::NoJump);
    if (p[0x1FE] != 0x55 || p[0x1FF] != 0xAA) return R::refuse(ProbeRefusal::NoBootSignature);

    NtfsBootSector b;
    b.bytesPerSector = loadLe16(p + 0x0B);
    if (!isPowerOfTwo(b.bytesPerSector) || b.bytesPerSector < 256 || b.bytesPerSector > 4096)
        return R::refuse(ProbeRefusal::BadBytesPerSector);
    const uint8_t spc = p[0x0D];
    // Large values are negative exponents: 0xF4 is 244, so the shift is 12 and a cluster has 4096
    // sectors. 0xE1 gives a shift of 31, which still fits the 32-bit field.
    if (spc >= 0xE1) {
        b.sectorsPerCluster = 1u << (256 - spc);  // up to 2^31
    } else if (spc >= 1 && spc <= 128 && isPowerOfTwo(spc)) {
        b.sectorsPerCluster = spc;
    } else {
        return R::refuse(ProbeRefusal::BadSectorsPerCluster);
    }
    if (loadLe16(p + 0x0E) != 0) return R::refuse(ProbeRefusal::BadReservedSectors);
    if (p[0x10] != 0) return R::refuse(ProbeRefusal::BadFatCount);
    b.totalSectors = loadLe64(p + 0x28);
    if (b.totalSectors == 0) return R::refuse(ProbeRefusal::BadTotalSectors);
    b.mftCluster = loadLe64(p + 0x30);
    b.mftMirrorCluster = loadLe64(p + 0x38);
    // Both metadata files start inside the volume; the division keeps the
    // test free of overflow.
    const uint64_t clusters = b.totalSectors / b.sectorsPerCluster;
    // A volume smaller than one cluster gives a count of zero, so it is refused here too.
    if (b.mftCluster >= clusters || b.mftMirrorCluster >= clusters) return R::refuse(ProbeRefusal::BadLayout);
    b.clustersPerFileRecord = int8_t(p[0x40]);
    b.clustersPerIndexRecord = int8_t(p[0x44]);
    b.serialNumber = loadLe64(p + 0x48);
    return R::accept(b);
}

}  // namespace halvern
