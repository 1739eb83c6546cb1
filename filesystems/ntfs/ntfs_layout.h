#pragma once
// NTFS on-disk layout: the boot sector, FILE records with their update
// sequence, attribute headers, $STANDARD_INFORMATION, $FILE_NAME,
// $ATTRIBUTE_LIST entries, run lists and LZNT1 compression units.
// Pure decoders over bytes: no I/O, every field bounded against its buffer.
// All multi-byte fields are little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::ntfs_layout {

// ---- Boot sector (volume bytes 0..511) --------------------------------------
constexpr size_t kBootSectorSize = 512;
constexpr size_t kBootOemOffset = 0x03;            // 8 bytes, "NTFS    "
constexpr size_t kBootBytesPerSectorOffset = 0x0B; // u16
constexpr size_t kBootSectorsPerClusterOffset = 0x0D;  // u8, see decodeSectorsPerCluster
constexpr size_t kBootTotalSectorsOffset = 0x28;   // u64, sectors of the volume (less one)
constexpr size_t kBootMftClusterOffset = 0x30;     // u64, first cluster of $MFT
constexpr size_t kBootMftMirrClusterOffset = 0x38; // u64, first cluster of $MFTMirr
// Largest cluster NTFS writes (2 MiB); anything larger is damage.
constexpr uint64_t kMaxClusterSize = 2u * 1024 * 1024;

struct BootSector {
    uint32_t bytesPerSector = 0;
    uint64_t sectorsPerCluster = 0;
    uint64_t clusterSize = 0;  // bytes
    uint64_t totalSectors = 0;
    uint64_t mftCluster = 0;
    uint64_t mftMirrCluster = 0;
};

enum class BootRefusal { None, Truncated, NotNtfs, BadBytesPerSector, BadSectorsPerCluster, BadTotalSectors };

struct BootProbe {
    std::optional<BootSector> boot;
    BootRefusal refusal = BootRefusal::None;
};

// True when bytes 3..6 read "NTFS" (the cheap marker).
bool hasNtfsMarker(std::span<const uint8_t> sector);
// The byte at 0x0D: 1..128 as it stands (a power of two), or for 0xE1..0xFF
// the large-cluster code 2^(256 - v) sectors. 0 and other values: nullopt.
std::optional<uint64_t> decodeSectorsPerCluster(uint8_t code);
// Full check: the marker, a power-of-two sector size 256..4096, a decodable
// sectors-per-cluster byte giving at most kMaxClusterSize, nonzero total.
BootProbe decodeBootSector(std::span<const uint8_t> sector);

// ---- FILE record ------------------------------------------------------------
// The engine treats every record as 1024 bytes of two 512-byte fixup sectors.
constexpr size_t kRecordSize = 1024;
constexpr size_t kFixupSectorSize = 512;
constexpr size_t kRecordHeaderSize = 48;

constexpr size_t kRecUsaOffset = 0x04;         // u16, offset of the update-sequence array
constexpr size_t kRecUsaCount = 0x06;          // u16, words in it (sequence number included)
constexpr size_t kRecLsn = 0x08;               // u64
constexpr size_t kRecSequence = 0x10;          // u16
constexpr size_t kRecLinkCount = 0x12;         // u16
constexpr size_t kRecFirstAttribute = 0x14;    // u16
constexpr size_t kRecFlags = 0x16;             // u16: 0x0001 in use, 0x0002 directory
constexpr size_t kRecBytesUsed = 0x18;         // u32
constexpr size_t kRecBytesAllocated = 0x1C;    // u32
constexpr size_t kRecBaseReference = 0x20;     // 6 bytes record number + u16 sequence
constexpr size_t kRecNextAttributeId = 0x28;   // u16
constexpr size_t kRecRecordNumber = 0x2C;      // u32 (NTFS 3.1)

constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDirectory = 0x0002;

struct RecordHeader {
    std::array<char, 4> signature{};
    uint16_t usaOffset = 0;
    uint16_t usaCount = 0;
    uint64_t lsn = 0;
    uint16_t sequence = 0;
    uint16_t linkCount = 0;
    uint16_t firstAttributeOffset = 0;
    uint16_t flags = 0;
    uint32_t bytesUsed = 0;
    uint32_t bytesAllocated = 0;
    uint64_t baseRecord = 0;  // 48-bit record number of the base record; 0 for a base record
    uint16_t baseSequence = 0;
    uint16_t nextAttributeId = 0;
    uint16_t reserved = 0;
    uint32_t recordNumber = 0;
};

RecordHeader decodeRecordHeader(std::span<const uint8_t> record);
bool isFileSignature(std::span<const uint8_t> record);

// Puts the update-sequence values back into the last word of each 512-byte
// sector of `record` (1024 bytes, changed in place). Only words inside the
// record are touched: an array that reaches past the record, or words past
// its end, are left alone. Answers false when a sector's end did not hold the
// sequence number (a torn or damaged record); the values are replaced anyway.
bool applyFixups(std::span<uint8_t> record);

// ---- Attributes ---------------------------------------------------------------
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
constexpr uint16_t kAttrFlagSparse = 0x8000;

// Fields of one attribute header, bounded: `valid` is false when the fixed
// part, the name or the value/run list does not lie inside the attribute.
struct AttributeHeader {
    uint32_t offset = 0;          // of the attribute inside the record
    uint32_t type = 0;            // 0x00
    uint32_t length = 0;          // 0x04
    bool nonResident = false;     // 0x08
    uint8_t nameLength = 0;       // 0x09, UTF-16 units
    uint16_t nameOffset = 0;      // 0x0A
    uint16_t flags = 0;           // 0x0C
    uint16_t attributeId = 0;     // 0x0E
    // resident
    uint32_t valueLength = 0;     // 0x10
    uint16_t valueOffset = 0;     // 0x14
    // non-resident
    uint64_t firstVcn = 0;        // 0x10
    uint64_t lastVcn = 0;         // 0x18
    uint16_t runListOffset = 0;   // 0x20
    uint16_t compressionUnitExponent = 0;  // 0x22
    uint64_t allocatedSize = 0;   // 0x28
    uint64_t realSize = 0;        // 0x30
    uint64_t initializedSize = 0; // 0x38
    bool valid = false;

    bool unnamed() const { return nameLength == 0; }
};

// Walks the attributes of a fixed-up record from the first-attribute offset:
// ends at the end marker, a zero length, or an attribute that does not fit
// in the record (whose header is not returned). At most one header per 8
// bytes of record.
std::vector<AttributeHeader> walkAttributes(std::span<const uint8_t> record);

// The attribute's name (UTF-16), empty when unnamed or out of bounds.
std::u16string attributeName(std::span<const uint8_t> record, const AttributeHeader& attr);
// The resident value's bytes, empty when out of bounds or non-resident.
std::span<const uint8_t> residentValue(std::span<const uint8_t> record, const AttributeHeader& attr);
// The non-resident run-list bytes (from the run-list offset to the end of
// the attribute), empty when out of bounds or resident.
std::span<const uint8_t> runListBytes(std::span<const uint8_t> record, const AttributeHeader& attr);

// ---- $STANDARD_INFORMATION ------------------------------------------------------
struct StandardInformation {
    uint64_t creationTime = 0;      // 0x00, FILETIME UTC
    uint64_t modificationTime = 0;  // 0x08
    uint64_t changeTime = 0;        // 0x10 (record change; not shown)
    uint64_t accessTime = 0;        // 0x18
    uint32_t fileAttributes = 0;    // 0x20
};
std::optional<StandardInformation> decodeStandardInformation(std::span<const uint8_t> value);

// ---- $FILE_NAME -----------------------------------------------------------------
constexpr size_t kFileNameFixedSize = 0x42;
constexpr uint32_t kFileNameDirectoryFlag = 0x10000000;
constexpr uint8_t kNamespaceDos = 2;

struct FileNameValue {
    uint64_t parentRecord = 0;    // 0x00, low 48 bits
    uint16_t parentSequence = 0;  // 0x06
    uint64_t allocatedSize = 0;   // 0x28
    uint64_t realSize = 0;        // 0x30
    uint32_t flags = 0;           // 0x38
    uint8_t nameSpace = 0;        // 0x41: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::u16string name;          // 0x42, length at 0x40 (1..255 units)
};
// Refuses a value shorter than its fixed part or its name.
std::optional<FileNameValue> decodeFileName(std::span<const uint8_t> value);

// ---- $ATTRIBUTE_LIST entries -----------------------------------------------------
constexpr size_t kAttrListEntryMinSize = 0x1A;

struct AttributeListEntry {
    uint32_t type = 0;          // 0x00
    uint16_t length = 0;        // 0x04
    uint8_t nameLength = 0;     // 0x06
    uint8_t nameOffset = 0;     // 0x07
    uint64_t startVcn = 0;      // 0x08
    uint64_t recordNumber = 0;  // 0x10, low 48 bits
    uint16_t recordSequence = 0;
    uint16_t attributeId = 0;   // 0x18
};
// Entries in order; ends at type 0 or the end marker, a length below the
// fixed part, or an entry that would reach past the bytes.
std::vector<AttributeListEntry> decodeAttributeList(std::span<const uint8_t> bytes);

// ---- Run lists ------------------------------------------------------------------
// One run: `length` clusters from virtual cluster `vcn`; on the volume from
// `lcn`, or no clusters at all when `sparse` (reads as zeros).
struct ClusterRun {
    uint64_t vcn = 0;
    int64_t lcn = 0;
    uint64_t length = 0;
    bool sparse = false;
};

enum class RunListStatus { Complete, Damaged };

// Decodes a run list starting at virtual cluster `startVcn`, appending to
// `runs`. Length and offset fields are at most 8 bytes each; a field past the
// bytes, a zero length, a run that would pass `clusterLimit` clusters in all
// (the attribute's VCN span) or whose clusters lie outside the volume
// (`volumeClusters`, when nonzero) is damage: decoding stops there with the
// runs before it kept, and of a run that starts inside the volume and ends
// past it, the part inside.
RunListStatus decodeRunList(std::span<const uint8_t> bytes, uint64_t startVcn, uint64_t clusterLimit,
                            uint64_t volumeClusters, std::vector<ClusterRun>& runs);

// ---- LZNT1 ----------------------------------------------------------------------
constexpr size_t kLznt1ChunkSize = 4096;

struct Lznt1Result {
    size_t produced = 0;   // bytes of output written (each chunk takes 4096 but the last)
    bool damaged = false;  // input cut short, a bad back-reference, or no room
};
// Decompresses one compression unit. Each chunk decodes into its own 4096
// bytes of output (a shorter chunk before the last is zero-filled to 4096,
// as the format implies); a back-reference before the chunk's start, a chunk
// decoding to more than 4096 bytes, a chunk header announcing more bytes
// than there are, or output that does not fit is damage: decoding stops,
// what was produced stays.
Lznt1Result decompressLznt1(std::span<const uint8_t> input, std::span<uint8_t> output);

// ---- Times ----------------------------------------------------------------------
// FILETIME (100 ns since 1601-01-01 UTC) to Unix seconds and nanoseconds;
// nullopt for 0 and for values outside the calendar range of the platform.
struct UnixTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
};
std::optional<UnixTime> fileTimeToUnix(uint64_t fileTime);

}  // namespace halvern::ntfs_layout
