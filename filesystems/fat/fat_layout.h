#pragma once
// FAT16 and FAT32 on-disk structures after the boot sector (which
// image/probe_fat.h decodes): the volume geometry derived from it, FAT entry
// values, the 32-byte directory entry and the long-name entry. Pure decoders
// over bytes; no I/O. All multi-byte values are little-endian. Layout after
// Microsoft's "FAT: General Overview of On-Disk Format" (version 1.03).
//
// Directory entry (32 bytes):
//   0x00 11  short name: 8 name and 3 extension bytes, blank-padded.
//            byte 0: 0x00 free and end of directory, 0xE5 deleted,
//            0x05 stands for a first byte of 0xE5, '.' the "." and ".."
//   0x0B  1  attribute: 0x01 read-only, 0x02 hidden, 0x04 system,
//            0x08 volume label, 0x10 directory, 0x20 archive;
//            exactly 0x0F (the low four bits) a long-name entry
//   0x0C  1  case flags (Windows NT): 0x08 name, 0x10 extension in lower case
//   0x0D  1  creation time, tenths (0..199, units of 10 ms)
//   0x0E  2  creation time: hour bits 11-15, minute 5-10, seconds/2 0-4
//   0x10  2  creation date: years since 1980 bits 9-15, month 5-8, day 0-4
//   0x12  2  last access date
//   0x14  2  first cluster, high 16 bits (FAT32; 0 on FAT16)
//   0x16  2  write time
//   0x18  2  write date
//   0x1A  2  first cluster, low 16 bits
//   0x1C  4  file size in bytes (0 for a directory)
//
// Long-name entry (32 bytes, attribute 0x0F), stored before the short entry
// it names, the last part first:
//   0x00  1  sequence: part number 1..20 in bits 0-4, 0x40 on the last part
//            (0xE5 when deleted)
//   0x01 10  characters 1-5 (UTF-16)
//   0x0B  1  attribute 0x0F
//   0x0C  1  type, 0
//   0x0D  1  checksum of the short name it belongs to
//   0x0E 12  characters 6-11
//   0x1A  2  first cluster, 0
//   0x1C  4  characters 12-13
// A name ends at a 0x0000 character; the rest of its last part is 0xFFFF.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/probe_fat.h"

namespace halvern::fat_layout {

inline constexpr size_t kDirEntrySize = 32;

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;

inline constexpr uint8_t kSlotFree = 0x00;
inline constexpr uint8_t kSlotDeleted = 0xE5;
inline constexpr uint8_t kSlotKanjiE5 = 0x05;

inline constexpr uint8_t kCaseLowerName = 0x08;
inline constexpr uint8_t kCaseLowerExtension = 0x10;

// A directory holds at most 65 536 entries (cluster numbers of its entries
// are 16-bit indexes in the format's own limit): every directory read stops
// there, however long its chain claims to be.
inline constexpr uint32_t kMaxDirectoryEntries = 65536;
// A long name has at most 255 characters: 20 parts of 13.
inline constexpr size_t kMaxLongNameParts = 20;
inline constexpr size_t kLongNamePartChars = 13;

// Chain values (after masking FAT32 entries to 28 bits).
inline constexpr uint32_t kFat16Bad = 0xFFF7;       // 0xFFF7 bad, 0xFFF8.. end of chain
inline constexpr uint32_t kFat32Bad = 0x0FFFFFF7;   // 0x0FFFFFF7 bad, 0x0FFFFFF8.. end
inline constexpr uint32_t kFat32Mask = 0x0FFFFFFF;

// The volume as its boot sector lays it out, in volume-relative bytes.
struct FatGeometry {
    FatKind kind = FatKind::Fat16;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t clusterBytes = 0;
    // The first FAT copy (the only one read).
    uint64_t fatOffset = 0;
    uint64_t fatBytes = 0;
    // Entries the first FAT holds (2 or 4 bytes each).
    uint64_t fatEntries = 0;
    // FAT16: the fixed root directory.
    uint64_t rootDirOffset = 0;
    uint64_t rootDirBytes = 0;
    // Cluster 2; the FAT16 data start is rounded up to whole sectors.
    uint64_t dataStart = 0;
    // Highest usable cluster number: the data area, the FAT's length and the
    // variant's own range all bound it. Clusters are 2..maxCluster.
    uint32_t maxCluster = 1;
    // FAT32: first cluster of the root directory.
    uint32_t rootCluster = 0;
    uint64_t totalBytes = 0;

    uint64_t clusterOffset(uint32_t cluster) const { return dataStart + uint64_t(cluster - 2) * clusterBytes; }
    bool validCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= maxCluster; }
    // Bytes per FAT entry.
    unsigned entryBytes() const { return kind == FatKind::Fat32 ? 4 : 2; }
};

// The geometry of an accepted boot sector; nullopt when its regions do not
// fit (all products in 64 bits).
std::optional<FatGeometry> fatGeometry(const FatBootSector& boot);

// What a FAT entry says about the cluster it belongs to.
enum class FatValue : uint8_t {
    Free,        // 0: the cluster is not in use
    Next,        // the next cluster of a chain (a valid cluster number)
    EndOfChain,  // the chain's last cluster
    Bad,         // a bad cluster
    Invalid,     // 1, a reserved value, or a number outside the volume
};
// `raw` is the entry as stored (FAT32: all 32 bits; the top four are masked).
FatValue classifyFatValue(uint32_t raw, const FatGeometry& geometry);
inline uint32_t maskedFatValue(uint32_t raw, FatKind kind) {
    return kind == FatKind::Fat32 ? (raw & kFat32Mask) : (raw & 0xFFFF);
}

struct DirEntry {
    std::array<uint8_t, 11> shortName{};
    uint8_t attribute = 0;
    uint8_t caseFlags = 0;
    uint8_t createTimeTenths = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t firstClusterHigh = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t firstClusterLow = 0;
    uint32_t size = 0;

    uint8_t firstByte() const { return shortName[0]; }
    bool isFree() const { return shortName[0] == kSlotFree; }
    bool isDeleted() const { return shortName[0] == kSlotDeleted; }
    bool isLongName() const { return (attribute & 0x3F) == kAttrLongName; }
    bool isDotEntry() const { return shortName[0] == '.'; }
    // FAT32 volumes use both halves; FAT16 keeps the high half 0 (and some
    // tools put other data there), so FAT16 callers take the low half only.
    uint32_t firstCluster(FatKind kind) const {
        return kind == FatKind::Fat32 ? (uint32_t(firstClusterHigh) << 16) | firstClusterLow : firstClusterLow;
    }
};
// Decodes one 32-byte slot; nullopt when `slot` is shorter.
std::optional<DirEntry> decodeDirEntry(std::span<const std::byte> slot);

// A directory entry's attribute names a folder: the directory bit without
// the volume-label bit (0x0F is a long-name entry).
constexpr bool isDirectoryAttribute(uint8_t attribute) {
    return (attribute & 0x3F) != kAttrLongName && (attribute & kAttrDirectory) && !(attribute & kAttrVolumeLabel);
}
constexpr bool isVolumeLabelAttribute(uint8_t attribute) {
    return (attribute & 0x3F) != kAttrLongName && (attribute & kAttrVolumeLabel) && !(attribute & kAttrDirectory);
}

struct LongNamePart {
    uint8_t sequence = 0;  // 0xE5 when deleted
    uint8_t type = 0;
    uint8_t checksum = 0;
    uint16_t cluster = 0;
    // The part's characters up to its first 0x0000 (at most 13).
    std::u16string text;
    bool deleted() const { return sequence == kSlotDeleted; }
    unsigned number() const { return sequence & 0x1F; }
    bool isLast() const { return (sequence & 0x40) != 0; }
};
// Decodes a long-name slot (attribute 0x0F); nullopt when shorter or not one.
std::optional<LongNamePart> decodeLongNamePart(std::span<const std::byte> slot);

// The checksum a long name carries of its short entry's 11 name bytes.
uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name);
// The first byte of a deleted short name whose long name carries
// `checksum` (exactly one byte value gives each checksum for the other ten
// bytes).
uint8_t firstByteForChecksum(const std::array<uint8_t, 11>& name, uint8_t checksum);

// The name a short entry shows: "NAME.EXT" without the padding blanks, the
// dot only before a nonblank extension, bytes decoded with the OEM code
// page 850 (0x05 as a first byte stands for 0xE5), then the case flags
// applied to every letter of their part. A deleted entry's lost first byte
// shows as '_'.
std::u16string shortNameText(const DirEntry& entry);
// A volume label's 11 bytes without trailing blanks, in code page 850.
std::u16string volumeLabelText(const DirEntry& entry);

// "MM/DD/YYYY" parts of a FAT date and "hh:mm:ss" of a FAT time.
struct FatDate {
    int year = 1980, month = 0, day = 0;
};
struct FatTime {
    int hour = 0, minute = 0, second = 0;
};
inline FatDate decodeFatDate(uint16_t d) { return {1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F}; }
inline FatTime decodeFatTime(uint16_t t) { return {t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2}; }

}  // namespace halvern::fat_layout
