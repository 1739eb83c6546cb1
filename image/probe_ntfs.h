#pragma once
// NTFS boot sector (the volume's first sector; a copy sits in the sector
// after the last one counted by TotalSectors). Little-endian.
//
//   0x000  3  jump (0xEB xx 0x90 or 0xE9 xx xx)
//   0x003  8  OEM name "NTFS    " (the NTFS signature)
//   0x00B  2  bytes per sector: 256..4096, a power of two
//   0x00D  1  sectors per cluster: 1..128 (power of two), or 0xE1..0xFF
//             meaning 2^(256 - value) sectors
//   0x00E  2  reserved sectors: 0 on NTFS
//   0x010  1  number of FATs: 0 on NTFS
//   0x015  1  media descriptor
//   0x028  8  total sectors (without the backup boot sector)
//   0x030  8  first cluster of $MFT
//   0x038  8  first cluster of $MFTMirr
//   0x040  1  clusters per FILE record (signed; negative n means 2^-n bytes)
//   0x044  1  clusters per index record (same encoding)
//   0x048  8  volume serial number
//   0x1FE  2  0x55 0xAA
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/probe.h"

namespace halvern {

inline constexpr size_t kNtfsBootSectorSize = 512;

struct NtfsBootSector {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;  // decoded
    uint64_t totalSectors = 0;
    uint64_t mftCluster = 0;
    uint64_t mftMirrorCluster = 0;
    int8_t clustersPerFileRecord = 0;  // raw encoding
    int8_t clustersPerIndexRecord = 0;
    uint64_t serialNumber = 0;
};

// Accepts a sector that holds the NTFS structure: jump, signature name,
// boot signature, valid sector and cluster sizes, zero FAT fields, a
// nonzero size and $MFT and $MFTMirr inside it.
ProbeResult<NtfsBootSector> probeNtfs(std::span<const std::byte> sector);

}  // namespace halvern
