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
// Stage 2, on the scan page's worker, with the user's choice (the same
// engine: the rebuild reads m_fatOffsetList for the copies beside the chosen):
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
// bits 27, 26. Two chain ends as chains end (0xFFFF, 0x0FFFFFFF: a FAT
// sector inside a copy, or a sector of 0xFF bytes) are no start, even with
// media byte 0xFF.
bool looksLikeFat16Start(std::span<const uint8_t> bytes);
bool looksLikeFat32Start(std::span<const uint8_t> bytes);
// A sector whose every entry is one a FAT holds: free, a cluster number up
// to `maxCluster`, bad or end of chain (FAT32 entries masked to 28 bits).
bool looksLikeFatSector(std::span<const uint8_t> sector, FatKind kind, uint64_t maxCluster);

// The search's view of the copies, sector by sector in volume order: a
// sector that begins like a copy is a candidate unless it lies inside the
// copy found last. A copy's extent is the boot sector's FAT size where the
// boot sector places a copy there; otherwise it runs while its sectors hold
// FAT entries, at most as far as a FAT of the rest of the volume reaches,
// and ends before a sector that begins like a copy and either repeats the
// copy's first sector (the next copy) or follows an empty sector.
class FatCopyFinder {
public:
    // `volumeBytes`: what is searched. `bootCopies`: the copies an accepted
    // boot sector places (offsets), each `bootFatBytes` long.
    FatCopyFinder(FatKind kind, uint64_t volumeBytes, std::vector<uint64_t> bootCopies, uint64_t bootFatBytes);
    // One 512-byte sector at `offset` (offsets increase by 512); true when
    // it is the first sector of a copy.
    bool sector(uint64_t offset, std::span<const uint8_t> bytes);

private:
    bool startsCopy(std::span<const uint8_t> bytes) const;
    FatKind m_kind;
    uint64_t m_volumeBytes;
    std::vector<uint64_t> m_bootCopies;
    uint64_t m_bootFatBytes;
    bool m_inCopy = false;
    bool m_boundKnown = false;
    uint64_t m_copyStart = 0;
    uint64_t m_copyEnd = 0;
    std::vector<uint8_t> m_copyFirst;
    bool m_previousEmpty = false;
};

// A cluster in which a directory goes on: its first slot is an entry (a short
// entry that is not "." or "..", or a long-name part), every slot up to the
// first free one is a plausible entry, and every slot after it is free. A
// cluster holding a volume label is a root directory and is none.
bool looksLikeDirectoryContinuation(std::span<const uint8_t> cluster, FatKind kind);
// A 32-byte slot that holds a directory entry (a short entry other than "."
// and "..", a volume label or a long-name part).
bool slotHoldsEntry(std::span<const uint8_t> slot, FatKind kind);
// Every slot of the cluster is in use (a directory goes on in another
// cluster only then).
bool directoryClusterFull(std::span<const uint8_t> cluster);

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
// gives O - (c - 2) x clusterBytes; of the starts after the FAT and within
// `maxFatSpan` of it (the FAT copies and the FAT16 root fit there) the one
// most of them agree on is taken (the smallest of equals), so that the
// folders of an older volume in the same space do not decide.
// nullopt when no subdirectory gives one.
std::optional<uint64_t> inferDataStart(const std::vector<DotEntry>& dots, uint64_t fatOffset, uint64_t clusterBytes,
                                       uint64_t maxFatSpan);

// The volume size the advanced mode works with: the accepted boot sector's
// own, else the size text's whole MiB plus the MiB it rounded away, in
// both cases cut to what the disk holds.
uint64_t advancedVolumeBytes(uint64_t bootBytes, uint64_t textBytes, uint64_t readable);

}  // namespace fat_advanced
}  // namespace halvern
