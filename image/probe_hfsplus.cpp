/*
 * Checks and decodes an HFS+ or HFSX volume header. Its fields are big-endian, unlike those of the
 * other probes, and the caller passes the bytes from the header's own start, 1024 bytes into the
 * volume.
 */
#include "image/probe_hfsplus.h"

#include "common/endian.h"

namespace halvern {

ProbeResult<HfsPlusVolumeHeader> probeHfsPlus(std::span<const std::byte> header) {
    using R = ProbeResult<HfsPlusVolumeHeader>;
    if (header.size() < kHfsPlusHeaderSize) return R::refuse(ProbeRefusal::Truncated);
    const uint8_t* p = bytes(header);
    const uint16_t signature = loadBe16(p);
    HfsPlusVolumeHeader h;
    // The signatures are the ASCII pairs "H+" and "HX"; the second marks HFSX.
    if (signature == 0x482B) {
        h.isHfsx = false;
    } else if (signature == 0x4858) {
        h.isHfsx = true;
    } else {
        return R::refuse(ProbeRefusal::WrongSignature);
    }
    h.version = loadBe16(p + 0x02);
    if (h.version != 4 && h.version != 5) return R::refuse(ProbeRefusal::BadVersion);
    h.attributes = loadBe32(p + 0x04);
    h.fileCount = loadBe32(p + 0x20);
    h.folderCount = loadBe32(p + 0x24);
    h.blockSize = loadBe32(p + 0x28);
    h.totalBlocks = loadBe32(p + 0x2C);
    h.freeBlocks = loadBe32(p + 0x30);
    h.nextCatalogId = loadBe32(p + 0x40);
    if (!isPowerOfTwo(h.blockSize) || h.blockSize < 512) return R::refuse(ProbeRefusal::BadBlockSize);
    // Free blocks may equal the total but not exceed it, which also keeps total minus free from
    // wrapping.
    if (h.totalBlocks == 0 || h.freeBlocks > h.totalBlocks) return R::refuse(ProbeRefusal::BadBlockCount);
    return R::accept(h);
}

}  // namespace halvern
