#pragma once
// exFAT main boot sector (sector 0 of the volume; a backup boot region
// starts at sector 12). Little-endian. Sectors here are the volume's own,
// 2^BytesPerSectorShift bytes.
//
//   0x000  3  jump 0xEB 0x76 0x90
//   0x003  8  file-system name "EXFAT   "
//   0x00B 53  must be zero (where a FAT BPB would be)
//   0x040  8  partition offset (sectors; informative)
//   0x048  8  volume length (sectors)
//   0x050  4  FAT offset (sectors): >= 24, after the boot regions
//   0x054  4  FAT length (sectors)
//   0x058  4  cluster heap offset (sectors)
//   0x05C  4  cluster count
//   0x060  4  first cluster of the root directory: >= 2
//   0x064  4  volume serial number
//   0x068  2  file-system revision (major in the high byte)
//   0x06A  2  volume flags
//   0x06C  1  bytes per sector shift: 9..12
//   0x06D  1  sectors per cluster shift: at most 25 - bytes per sector shift
//   0x06E  1  number of FATs: 1 or 2
//   0x070  1  percent in use
//   0x1FE  2  0x55 0xAA
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/probe.h"

namespace halvern {

inline constexpr size_t kExFatBootSectorSize = 512;

struct ExFatBootSector {
    uint32_t bytesPerSector = 0;  // decoded from the shift
    uint32_t sectorsPerCluster = 0;
    uint64_t partitionOffset = 0;
    uint64_t volumeLength = 0;  // in the volume's sectors
    uint32_t fatOffset = 0;
    uint32_t fatLength = 0;
    uint32_t clusterHeapOffset = 0;
    uint32_t clusterCount = 0;
    uint32_t rootDirectoryCluster = 0;
    uint32_t serialNumber = 0;
    uint16_t revision = 0;
    uint16_t volumeFlags = 0;
    uint32_t fatCount = 0;
};

ProbeResult<ExFatBootSector> probeExFat(std::span<const std::byte> sector);

}  // namespace halvern
