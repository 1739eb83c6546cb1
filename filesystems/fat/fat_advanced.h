#pragma once
// The advanced mode of the FAT16 and FAT32 engines: a volume whose boot
// sector or FAT cannot be trusted (reformatted, wiped) is read from a FAT
// copy the user chooses among the candidates the volume holds.
//
// Stage 1, on the advanced-options page's worker:
//   engine->initTreeRoot(reader); engine->m_volumeSizeBytes = ...;
//   engine->readBootSector();                  // decides what is offered
//   engine->m_volumeSizeBytes = advancedVolumeBytes(*engine, textBytes);
//   engine->m_fatOffsetList = engine->findFatEntries(max);
// Stage 2, on the scan page's worker, with the user's choice:
//   engine->loadFatAtOffset(offset, sectorsPerCluster);
//   engine->scanDirectoryEntries();
//   engine->m_resultEntries = engine->buildScannedEntries();
//   engine->maintainTreeStructure(); engine->createTreeStructure();
// The operations are members of FatWalker (fat_walker.h); this header holds
// the pure signature tests and the geometry inference, testable from bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "filesystems/fat/fat_layout.h"

namespace halvern {

class FatWalker;

namespace fat_advanced {

// Offsets are tested at every 512-byte step of the volume.
inline constexpr uint64_t kCandidateStep = 512;
// The search reads the volume in windows of this size.
inline constexpr uint64_t kSearchWindow = 10 * 1024 * 1024;
// A FAT16 root directory of 512 entries (what every formatter writes).
inline constexpr uint64_t kFat16RootBytes = 16384;

// The start of a FAT copy: entry 0 is the media byte (0xF0, 0xF8..0xFF)
// with all other bits set, entry 1 the end-of-chain value. The reserved
// bits are masked: FAT16 entry 1 carries the clean-shutdown and no-error
// bits (bits 15, 14), FAT32 entries are 28-bit (mkfs.fat writes
// F8 FF FF 0F FF FF FF 0F) and entry 1 carries the same two flags in its
// bits 27, 26.
bool looksLikeFat16Start(std::span<const uint8_t> bytes);
bool looksLikeFat32Start(std::span<const uint8_t> bytes);

// A subdirectory's first cluster: its "." entry naming the cluster itself,
// found at a volume offset.
struct DotEntry {
    uint64_t offset = 0;
    uint32_t cluster = 0;
    // The ".." entry's cluster (0: the root).
    uint32_t parentCluster = 0;
};
// The "." and ".." pair at the start of `slots` (64 bytes); nullopt when
// they are not one.
std::optional<DotEntry> decodeDotPair(std::span<const uint8_t> slots, uint64_t offset, FatKind kind);

// The data start (the offset of cluster 2) that the subdirectories found
// agree on for a FAT at `fatOffset`: each "." entry of cluster c at offset O
// gives O - (c - 2) x clusterBytes; the smallest such start after the FAT
// and within `maxFatSpan` of it (the FAT copies and the FAT16 root fit
// there) is taken. nullopt when no subdirectory gives one.
std::optional<uint64_t> inferDataStart(const std::vector<DotEntry>& dots, uint64_t fatOffset, uint64_t clusterBytes,
                                       uint64_t maxFatSpan);

// The volume size the advanced mode works with: the accepted boot sector's
// own, else the size text's whole MiB plus the MiB it rounded away, in
// both cases cut to what the disk holds.
uint64_t advancedVolumeBytes(uint64_t bootBytes, uint64_t textBytes, uint64_t readable);

}  // namespace fat_advanced
}  // namespace halvern
