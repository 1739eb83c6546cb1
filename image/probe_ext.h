#pragma once
// ext2/3/4 superblock: 1024 bytes at byte 1024 of the volume. Little-endian.
// Only its first 512 bytes are decoded.
//
//   0x000  4  inode count
//   0x004  4  block count, low 32 bits
//   0x014  4  first data block (1 with 1 KiB blocks, else 0)
//   0x018  4  log2(block size) - 10: 0..6 (1 KiB to 64 KiB)
//   0x020  4  blocks per group: at most 8 x block size (one bitmap block)
//   0x028  4  inodes per group: at most 8 x block size
//   0x038  2  magic 0xEF53
//   0x04C  4  revision level: 0 (fixed 128-byte inodes) or 1 (dynamic)
//   0x058  2  inode size (revision 1): a power of two, 128..block size
//   0x05C  4  compatible features   (0x0004 has_journal)
//   0x060  4  incompatible features (0x0040 extents, 0x0080 64bit, 0x0200 flex_bg)
//   0x064  4  read-only compatible features
//   0x078 16  volume name
//   0x150  4  block count, high 32 bits (with the 64bit feature)
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/probe.h"

namespace halvern {

inline constexpr size_t kExtSuperblockProbeSize = 512;
// Where the superblock sits in the volume.
inline constexpr int64_t kExtSuperblockOffset = 1024;

enum class ExtKind : uint8_t { Ext2, Ext3, Ext4 };

struct ExtSuperblock {
    ExtKind kind = ExtKind::Ext2;
    uint32_t inodeCount = 0;
    uint64_t blockCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blockSize = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t revisionLevel = 0;
    uint32_t inodeSize = 0;
    uint32_t featureCompat = 0;
    uint32_t featureIncompat = 0;
    uint32_t featureRoCompat = 0;
    std::string volumeName;  // bytes up to the first NUL
    // Saturates at the largest value instead of wrapping.
    uint64_t sizeBytes() const {
        return blockCount > UINT64_MAX / blockSize ? UINT64_MAX : blockCount * blockSize;
    }
};

ProbeResult<ExtSuperblock> probeExt(std::span<const std::byte> superblock);

}  // namespace halvern
