#pragma once
// FAT12/16/32 boot sector (BIOS parameter block). Little-endian.
//
//   0x000  3  jump: 0xEB xx 0x90 or 0xE9 xx xx
//   0x003  8  OEM name (any text; not used to recognise the volume)
//   0x00B  2  bytes per sector: 512, 1024, 2048 or 4096
//   0x00D  1  sectors per cluster: 1..128, a power of two
//   0x00E  2  reserved sectors (boot area before the first FAT): >= 1
//   0x010  1  number of FATs: >= 1
//   0x011  2  root directory entries (32 bytes each): 0 on FAT32
//   0x013  2  total sectors, 16-bit (0: use the 32-bit field)
//   0x015  1  media descriptor
//   0x016  2  sectors per FAT, 16-bit: 0 on FAT32
//   0x01C  4  hidden sectors (sectors before the volume)
//   0x020  4  total sectors, 32-bit
//  FAT32 only:
//   0x024  4  sectors per FAT, 32-bit
//   0x02C  4  first cluster of the root directory: >= 2
//   0x030  2  sector of the FSInfo structure
//   0x032  2  sector of the backup boot sector
//   0x047 11  volume label         (FAT12/16: at 0x02B)
//   0x052  8  file-system type text (FAT12/16: at 0x036), informative only
//   0x1FE  2  0x55 0xAA
//
// The variant follows the fields: sectors per FAT 16 of 0 with a 32-bit FAT
// size and no root entries is FAT32; otherwise FAT12 or FAT16 by the count
// of data clusters (below 4085 clusters FAT12).
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/probe.h"

namespace halvern {

inline constexpr size_t kFatBootSectorSize = 512;

enum class FatKind : uint8_t { Fat12, Fat16, Fat32 };

struct FatBootSector {
    FatKind kind = FatKind::Fat16;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntryCount = 0;
    uint32_t sectorsPerFat = 0;     // from the 16- or 32-bit field
    uint64_t totalSectors = 0;      // 16-bit field when nonzero, else 32-bit
    uint32_t hiddenSectors = 0;
    uint32_t rootCluster = 0;       // FAT32 only
    uint32_t fsInfoSector = 0;      // FAT32 only
    uint32_t backupBootSector = 0;  // FAT32 only
    uint64_t firstDataSector = 0;   // reserved + FATs + root directory
    uint64_t clusterCount = 0;
};

ProbeResult<FatBootSector> probeFat(std::span<const std::byte> sector);

}  // namespace halvern
