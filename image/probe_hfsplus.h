#pragma once
// HFS+ / HFSX volume header: 512 bytes at byte 1024 of the volume (a copy
// sits 1024 bytes before the volume's end). Big-endian.
//
//   0x000  2  signature "H+" (0x482B, version 4) or "HX" (0x4858, version 5)
//   0x002  2  version
//   0x004  4  attributes
//   0x008  4  last mounted version
//   0x00C  4  journal info block
//   0x010  4  create date (local time, seconds since 1904)
//   0x014  4  modify date (UTC, seconds since 1904)
//   0x020  4  file count
//   0x024  4  folder count
//   0x028  4  block size in bytes: a power of two, >= 512
//   0x02C  4  total blocks
//   0x030  4  free blocks: <= total blocks
//   0x040  4  next catalog node ID
//   0x070 80  allocation file fork; 0x0C0 extents file; 0x110 catalog file;
//             0x160 attributes file; 0x1B0 startup file
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/probe.h"

namespace halvern {

inline constexpr size_t kHfsPlusHeaderSize = 512;
// Where the header sits in the volume.
inline constexpr int64_t kHfsPlusHeaderOffset = 1024;

struct HfsPlusVolumeHeader {
    bool isHfsx = false;
    uint16_t version = 0;
    uint32_t attributes = 0;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t freeBlocks = 0;
    uint32_t nextCatalogId = 0;
    uint64_t sizeBytes() const { return uint64_t(blockSize) * totalBlocks; }
};

ProbeResult<HfsPlusVolumeHeader> probeHfsPlus(std::span<const std::byte> header);

}  // namespace halvern
