#pragma once
// exFAT on-disk structures as the published exFAT file-system description
// gives them: directory entries (32-byte slots), entry sets, the FAT and
// timestamps. Little-endian. Pure decoders over bytes, no I/O; the boot
// sector itself is decoded by image/probe_exfat.h.
//
// Directory entry slot (every type):
//   0x00  1  EntryType: bit 7 InUse, bit 6 TypeCategory (1 = secondary),
//            bit 5 TypeImportance, bits 0-4 TypeCode; 0x00 end of directory
//
// File directory entry (0x85 in use, 0x05 deleted), the set's primary:
//   0x01  1  SecondaryCount: the entries of the set after this one
//   0x02  2  SetChecksum over the whole set, bytes 2-3 of this entry left out
//   0x04  2  FileAttributes: 0x01 read-only, 0x02 hidden, 0x04 system,
//            0x10 directory, 0x20 archive
//   0x08  4  CreateTimestamp        0x0C  4  LastModifiedTimestamp
//   0x10  4  LastAccessedTimestamp
//   0x14  1  Create10msIncrement    0x15  1  LastModified10msIncrement
//   0x16  1  CreateUtcOffset        0x17  1  LastModifiedUtcOffset
//   0x18  1  LastAccessedUtcOffset
//
// Stream extension entry (0xC0 in use, 0x40 deleted), first secondary:
//   0x01  1  GeneralSecondaryFlags: bit 0 AllocationPossible, bit 1 NoFatChain
//   0x03  1  NameLength (UTF-16 units)
//   0x04  2  NameHash
//   0x08  8  ValidDataLength (bytes written; beyond it the data reads as zeros)
//   0x14  4  FirstCluster
//   0x18  8  DataLength (bytes)
//
// File name entry (0xC1 in use, 0x41 deleted), the secondaries after it:
//   0x01  1  GeneralSecondaryFlags
//   0x02 30  FileName: 15 UTF-16 units
//
// Timestamp (u32): bits 0-4 double seconds, 5-10 minute, 11-15 hour,
// 16-20 day, 21-24 month, 25-31 year - 1980. Local wall-clock time.
//
// FAT: one u32 per cluster from cluster 0; entries 0 and 1 are reserved,
// 0xFFFFFFF7 marks a bad cluster, 0xFFFFFFF8-0xFFFFFFFF the end of a chain.
// Cluster n (2 <= n < ClusterCount + 2) starts (n - 2) clusters into the
// cluster heap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvern::exfat_layout {

inline constexpr size_t kSlotSize = 32;

inline constexpr uint8_t kTypeEndOfDirectory = 0x00;
inline constexpr uint8_t kTypeFile = 0x85;
inline constexpr uint8_t kTypeFileDeleted = 0x05;
inline constexpr uint8_t kTypeStream = 0xC0;
inline constexpr uint8_t kTypeStreamDeleted = 0x40;
inline constexpr uint8_t kTypeName = 0xC1;
inline constexpr uint8_t kTypeNameDeleted = 0x41;
inline constexpr uint8_t kTypeInUseBit = 0x80;
inline constexpr uint8_t kTypeSecondaryBit = 0x40;

inline constexpr uint8_t kFlagAllocationPossible = 0x01;
inline constexpr uint8_t kFlagNoFatChain = 0x02;

inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrHidden = 0x02;
inline constexpr uint16_t kAttrSystem = 0x04;
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrArchive = 0x20;

// A name is at most 255 UTF-16 units: 17 name entries.
inline constexpr size_t kMaxNameUnits = 255;
inline constexpr size_t kNameUnitsPerEntry = 15;
inline constexpr size_t kMaxNameEntries = 17;
// A directory holds at most 256 MiB of entries (the format's DataLength
// limit for directories); reads of one directory are capped there.
inline constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

inline constexpr uint32_t kFirstCluster = 2;
inline constexpr uint32_t kFatBad = 0xFFFFFFF7u;
inline constexpr uint32_t kFatEndFrom = 0xFFFFFFF8u;

// The start of a file entry set (in use or deleted).
inline bool isFileEntryType(uint8_t type) { return type == kTypeFile || type == kTypeFileDeleted; }
inline bool isSecondaryType(uint8_t type) { return (type & kTypeSecondaryBit) != 0; }
inline bool inUse(uint8_t type) { return (type & kTypeInUseBit) != 0; }

// One entry set decoded from a directory's bytes.
struct EntrySet {
    uint8_t entryType = 0;  // 0x85 or 0x05
    uint8_t secondaryCount = 0;
    uint16_t setChecksum = 0;
    uint16_t attributes = 0;
    uint32_t createTimestamp = 0;
    uint32_t modifyTimestamp = 0;
    uint32_t accessTimestamp = 0;
    uint8_t create10ms = 0;
    uint8_t modify10ms = 0;
    uint8_t utcOffsets[3] = {0, 0, 0};  // create, modify, access
    bool hasStream = false;
    uint8_t streamEntryType = 0;
    uint8_t secondaryFlags = 0;
    uint8_t nameLength = 0;
    uint64_t validDataLength = 0;
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    // The name entries' units, each piece cut at its first NUL.
    std::u16string name;
    size_t nameEntries = 0;
    // Slots taken: the file entry and the secondaries that follow it, as far
    // as they belong to it (at least 1).
    size_t slotCount = 1;
    // Every secondary the count names is present, of the set's own in-use
    // state, and the checksum over them equals the stored one.
    bool checksumValid = false;
};

// Decodes the entry set whose file entry is at `offset` in `dir` (a slot
// boundary). The secondaries are the slots that follow, at most
// SecondaryCount of them, as long as they are secondaries of the file
// entry's own in-use state and lie inside `dir`. nullopt when the slot is
// not a file entry or does not fit.
std::optional<EntrySet> decodeEntrySet(std::span<const uint8_t> dir, size_t offset);

// The checksum of `slotCount` consecutive entries from `first` (the set's file
// entry first; its bytes 2-3 left out). Deleted entries are counted with
// their in-use bit set, as they were when the set was written.
uint16_t entrySetChecksum(const uint8_t* first, size_t slotCount);

// The fields of a timestamp, as stored.
struct Timestamp {
    int year = 0;  // 1980 + bits 25-31
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 2 x bits 0-4
};
Timestamp decodeTimestamp(uint32_t value);

}  // namespace halvern::exfat_layout
