/*
 * Decodes an ext superblock from bytes the caller has already read, and accepts it only if its
 * fields fit together. The checks run in sequence, and the first to fail returns its refusal
 * without a volume. Nothing is read from disk and no state is kept between calls.
 */
#include "image/probe_ext.h"

#include <cstring>

#include "common/endian.h"

namespace halvern {

namespace {
constexpr uint32_t kCompatHasJournal = 0x0004;
constexpr uint32_t kIncompatExtents = 0x0040;
constexpr uint32_t kIncompat64Bit = 0x0080;
constexpr uint32_t kIncompatFlexBg = 0x0200;
constexpr uint32_t kRoCompatBigalloc = 0x0200;
}  // namespace

ProbeResult<ExtSuperblock> probeExt(std::span<const std::byte> superblock) {
    using R = ProbeResult<ExtSuperblock>;
    if (superblock.size() < kExtSuperblockProbeSize) return R::refuse(ProbeRefusal::Truncated);
    const uint8_t* p = bytes(superblock);
    if (loadLe16(p + 0x38) != 0xEF53) return R::refuse(ProbeRefusal::WrongSignature);
    ExtSuperblock s;
    const uint32_t logBlock = loadLe32(p + 0x18);
    // Must come before the shift, which is undefined for counts of 32 or more; a stored 2 gives
    // 1024 << 2 = 4096 bytes.
    if (logBlock > 6) return R::refuse(ProbeRefusal::BadBlockSize);
    s.blockSize = 1024u << logBlock;
    s.inodeCount = loadLe32(p + 0x00);
    s.featureCompat = loadLe32(p + 0x5C);
    s.featureIncompat = loadLe32(p + 0x60);
    s.featureRoCompat = loadLe32(p + 0x64);
    s.blockCount = loadLe32(p + 0x04);
    // Without the 64bit feature the high half is ignored, whatever those bytes hold.
    if (s.featureIncompat & kIncompat64Bit) s.blockCount |= uint64_t(loadLe32(p + 0x150)) << 32;
    s.firstDataBlock = loadLe32(p + 0x14);
    if (s.blockCount == 0 || s.firstDataBlock >= s.blockCount) return R::refuse(ProbeRefusal::BadBlockCount);
    s.blocksPerGroup = loadLe32(p + 0x20);
    s.inodesPerGroup = loadLe32(p + 0x28);
    // One bitmap block covers a group; with bigalloc its bits are clusters
    // (s_clusters_per_group at 0x24), and a group holds more blocks.
    const uint32_t bitmapBitsPerGroup = (s.featureRoCompat & kRoCompatBigalloc) ? loadLe32(p + 0x24) : s.blocksPerGroup;
    // A 4096-byte block holds 32768 bits, the most clusters or inodes one group may have.
    const uint64_t bitsPerBlock = uint64_t(s.blockSize) * 8;
    if (s.blocksPerGroup == 0 || bitmapBitsPerGroup == 0 || bitmapBitsPerGroup > bitsPerBlock || s.inodesPerGroup == 0 ||
        s.inodesPerGroup > bitsPerBlock || s.inodeCount == 0)
        return R::refuse(ProbeRefusal::BadGroupSize);
    s.revisionLevel = loadLe32(p + 0x4C);
    if (s.revisionLevel > 1) return R::refuse(ProbeRefusal::BadVersion);
    // Revision 0 ignores the stored size.
    s.inodeSize = s.revisionLevel == 0 ? 128 : loadLe16(p + 0x58);
    if (!isPowerOfTwo(s.inodeSize) || s.inodeSize < 128 || s.inodeSize > s.blockSize)
        return R::refuse(ProbeRefusal::BadInodeSize);
    const char* name = reinterpret_cast<const char*>(p + 0x78);
    // A full 16-byte name has no NUL, so the length is bounded.
    s.volumeName.assign(name, strnlen(name, 16));
    // Tested before the journal bit, since ext4 volumes usually carry that too.
    if (s.featureIncompat & (kIncompatExtents | kIncompat64Bit | kIncompatFlexBg))
        s.kind = ExtKind::Ext4;
    else if (s.featureCompat & kCompatHasJournal)
        s.kind = ExtKind::Ext3;
    else
        s.kind = ExtKind::Ext2;
    return R::accept(s);
}

}  // namespace halvern
