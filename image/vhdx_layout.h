#pragma once
// VHDX on-disk layout (the published VHDX format, version 1.00): the header, the
// region table, the metadata table and its items, and BAT entries. Pure
// decoders over byte spans, plus one function that reads the whole layout
// from an open file (used by the VHDX reader and by the image choice page).
//
// File offsets (bytes):
//   0x00000  file type identifier "vhdxfile" (not examined)
//   0x10000  header 1: 0x00 Signature "head", 0x04 Checksum u32,
//            0x08 SequenceNumber u64, 0x40 LogVersion u16, 0x42 Version u16
//   0x20000  header 2 (not examined)
//   0x30000  region table 1, 64 KiB: header (16 bytes) then entries (32 each)
//   0x40000  region table 2, same layout
// Region table header: 0x00 Signature u32 = "regi", 0x04 Checksum u32
//   (CRC-32C, not checked), 0x08 EntryCount u32 (at most 2047), 0x0C reserved.
// Region table entry: 0x00 Guid (16 bytes), 0x10 FileOffset u64 (bytes),
//   0x18 Length u32 (bytes), 0x1C Required u32 (bit 0).
// Metadata table (at the metadata region's FileOffset, 64 KiB): header
//   0x00 Signature "metadata" (8 bytes, not checked), 0x08 reserved u16,
//   0x0A EntryCount u16 (at most 2047), 0x0C reserved (20 bytes); entries of
//   32 bytes: 0x00 ItemId (16 bytes), 0x10 Offset u32 (bytes from the start
//   of the metadata region), 0x14 Length u32, 0x18 flags u32, 0x1C reserved.
// Items: file parameters 0x00 BlockSize u32, 0x04 flags u32 (bit 0 leave
//   blocks allocated, bit 1 has parent); virtual disk size u64 (bytes);
//   logical sector size u32 (bytes, 512 or 4096); physical sector size u32.
// BAT entry (u64): bits 0-2 state, bits 20-63 FileOffsetMB. After every
//   "chunk ratio" payload entries (2^23 x logical sector size / block size)
//   comes one sector-bitmap entry.
// All fields little-endian. GUIDs are stored with their first three fields
// little-endian, as Windows writes them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace halvern::vhdx {

constexpr uint64_t kHeader1Offset = 0x10000;
constexpr uint64_t kRegionTable1Offset = 0x30000;
constexpr uint64_t kRegionTable2Offset = 0x40000;
constexpr uint32_t kRegionSignature = 0x69676572;  // "regi"
constexpr size_t kHeaderVersionOffset = 0x42;
constexpr size_t kRegionHeaderSize = 16;
constexpr size_t kRegionEntrySize = 32;
// A 64 KiB table holds at most 2047 entries after its header.
constexpr uint32_t kMaxRegionEntries = 2047;
constexpr size_t kMetadataHeaderSize = 32;
constexpr size_t kMetadataEntrySize = 32;
constexpr uint32_t kMaxMetadataEntries = 2047;
constexpr size_t kMetadataCountOffset = 0x0A;
constexpr uint32_t kHasParentFlag = 0x2;  // file parameters flags, bit 1
// Block sizes this reader maps: powers of two from one sector up to the
// format's largest, 256 MiB.
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 256u << 20;
constexpr uint64_t kBatEntrySize = 8;

using Guid = std::array<uint8_t, 16>;

// Builds the stored form of {d1-d2-d3-d4...}.
constexpr Guid storedGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
    Guid g{};
    for (int i = 0; i < 4; ++i) g[size_t(i)] = uint8_t(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g[size_t(4 + i)] = uint8_t(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g[size_t(6 + i)] = uint8_t(d3 >> (8 * i));
    for (int i = 0; i < 8; ++i) g[size_t(8 + i)] = uint8_t(d4 >> (8 * (7 - i)));
    return g;
}

constexpr Guid kBatRegionGuid = storedGuid(0x2DC27766, 0xF623, 0x4200, 0x9D64115E9BFD4A08);
constexpr Guid kMetadataRegionGuid = storedGuid(0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE575F050F886E);
constexpr Guid kFileParametersGuid = storedGuid(0xCAA16737, 0xFA36, 0x4D43, 0xB3B633F0AA44E76B);
constexpr Guid kVirtualDiskSizeGuid = storedGuid(0x2FA54224, 0xCD1B, 0x4876, 0xB2115DBED83BF4B8);
constexpr Guid kLogicalSectorSizeGuid = storedGuid(0x8141BF1D, 0xA96F, 0x4709, 0xBA47F233A8FAAB5F);
constexpr Guid kPhysicalSectorSizeGuid = storedGuid(0xCDA348C7, 0x445D, 0x4471, 0x9CC9E9885251C556);

struct RegionTableHeader {
    uint32_t signature = 0;
    uint32_t checksum = 0;
    uint32_t entryCount = 0;
    bool signatureOk() const { return signature == kRegionSignature; }
};

struct RegionEntry {
    Guid guid{};
    uint64_t fileOffset = 0;
    uint32_t length = 0;
    uint32_t required = 0;
};

struct MetadataEntry {
    Guid itemId{};
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
};

// Decoders: each needs its fixed size and answers nullopt when the span is
// shorter.
std::optional<RegionTableHeader> decodeRegionTableHeader(std::span<const std::byte> bytes);
std::optional<RegionEntry> decodeRegionEntry(std::span<const std::byte> bytes);
std::optional<uint16_t> decodeMetadataEntryCount(std::span<const std::byte> header);
std::optional<MetadataEntry> decodeMetadataEntry(std::span<const std::byte> bytes);

// BAT entry: the payload's file offset in bytes (state bits dropped).
constexpr uint64_t batEntryFileOffset(uint64_t entry) { return (entry >> 20) << 20; }
constexpr unsigned batEntryState(uint64_t entry) { return unsigned(entry & 7); }
// Payload entries between two sector-bitmap entries; 0 when the sizes are
// not a valid pair.
uint64_t chunkRatio(uint32_t blockSize, uint32_t logicalSectorSize);

// Picks the BAT and metadata regions by their GUIDs. When no entry carries
// either GUID, entry 0 is the BAT and entry 1 the metadata region (and
// `byGuid` is false). When only one GUID matches, the other region is the
// first other entry of those two positions. Needs at least two entries.
bool chooseRegions(std::span<const RegionEntry> entries, RegionEntry& bat, RegionEntry& metadata, bool& byGuid);

// Where each wanted metadata item lies (index into the entries), by ItemId;
// when none of the four ids occurs, by position 0 to 3.
struct MetadataItems {
    std::optional<size_t> fileParameters, virtualDiskSize, logicalSectorSize, physicalSectorSize;
    bool byId = false;
};
MetadataItems chooseMetadataItems(std::span<const MetadataEntry> entries);

// What the header, region table and metadata say, as read (missing items 0).
struct VhdxLayout {
    uint16_t version = 0;
    RegionEntry batRegion;
    RegionEntry metadataRegion;     // FileOffset of the metadata table used
    bool regionsByGuid = false;
    bool itemsById = false;
    uint32_t blockSize = 0;
    uint32_t fileParameterFlags = 0;
    uint64_t virtualSize = 0;
    uint32_t logicalSectorSize = 0;
    uint32_t physicalSectorSize = 0;
    bool hasParent() const { return (fileParameterFlags & kHasParentFlag) != 0; }
};

enum class VhdxFault {
    none,
    regionEntryCorrupt,  // fewer than two region entries
    blockSize,           // not a power of two from 512 bytes to 256 MiB
    logicalSectorSize,   // not 512 or 4096
    virtualSize,         // zero
    batRegion,           // no BAT entry inside the file
};

// The text shown for a fault ("Region entry corrupt" for the region table).
std::u16string_view vhdxFaultText(VhdxFault fault);

// Reads header 1's version, the region table (table 1, else table 2 as it
// stands), the regions, the metadata table and its four items. Without
// region GUIDs, a metadata count at entry 1 that cannot be the metadata
// table's (0 or above 6) while entry 0 holds a five-entry table means the
// two entries are the other way round. Bytes past
// the end of the file read as zeros. Fails only with regionEntryCorrupt.
VhdxFault readVhdxLayout(const platform::ReadOnlyFile& file, VhdxLayout& layout);
// The same on a path; nullopt when the file cannot be opened.
std::optional<VhdxFault> readVhdxLayout(const std::string& path, VhdxLayout& layout);

// Checks the geometry the reader is to map with.
VhdxFault checkVhdxGeometry(uint32_t blockSize, uint32_t logicalSectorSize, uint64_t virtualSize);

bool validBlockSize(uint64_t blockSize);
bool validLogicalSectorSize(uint64_t size);

}  // namespace halvern::vhdx
