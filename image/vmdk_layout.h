#pragma once
// VMDK on-disk layout (VMware Virtual Disk Format 1.1): the hosted sparse
// extent header, grain directory and grain tables, and the text descriptor.
//
// Sparse extent header, 512 bytes at offset 0, little-endian:
//   0x00 magic "KDMV", 0x04 version u32, 0x08 flags u32 (bit 1 redundant
//   grain table in use, bit 16 compressed grains, bit 17 markers),
//   0x0C capacity u64 (sectors), 0x14 grainSize u64 (sectors),
//   0x1C descriptorOffset u64 (sectors), 0x24 descriptorSize u64 (sectors),
//   0x2C numGTEsPerGT u32, 0x30 rgdOffset u64 (sectors), 0x38 gdOffset u64
//   (sectors; all ones: the directory is at the end of a stream),
//   0x4D compressAlgorithm u16 (0 none).
// Grain directory: ceil(capacity / (grainSize x numGTEsPerGT)) u32, each a
//   grain table's sector (0: no table). Grain table: numGTEsPerGT u32, each a
//   grain's sector (0: never written, 1: a grain of zeros).
// Descriptor: text lines; "createType=" with its value in double quotes;
//   extent lines "<access> <size in sectors> <type> "<file name>" [<offset>]"
//   with access RW, RDONLY or NOACCESS and type FLAT, SPARSE, ZERO, VMFS, ...
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::vmdk {

constexpr size_t kHeaderSize = 512;
constexpr uint32_t kMagic = 0x564D444B;  // "KDMV"
constexpr uint32_t kFlagRedundantTable = 1u << 1;
constexpr uint32_t kFlagCompressed = 1u << 16;
constexpr uint32_t kFlagMarkers = 1u << 17;
constexpr uint64_t kDirectoryAtEnd = ~uint64_t(0);
// What this reader maps: grain tables of up to 512 entries (the format's
// only value), grains that are powers of two up to 64 MiB.
constexpr uint32_t kMaxTableEntries = 512;
constexpr uint64_t kMaxGrainSectors = 1u << 17;
// A descriptor is a few KiB; more is not a descriptor.
constexpr uint64_t kMaxDescriptorBytes = 1u << 20;
// Capacities in sectors whose byte size fits a signed 64-bit offset.
constexpr uint64_t kMaxCapacitySectors = uint64_t(1) << 54;

struct SparseHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint64_t capacity = 0;
    uint64_t grainSize = 0;
    uint64_t descriptorOffset = 0;
    uint64_t descriptorSize = 0;
    uint32_t numGTEsPerGT = 0;
    uint64_t rgdOffset = 0;
    uint64_t gdOffset = 0;
    uint16_t compressAlgorithm = 0;

    bool compressed() const {
        return (flags & (kFlagCompressed | kFlagMarkers)) != 0 || compressAlgorithm != 0 || gdOffset == kDirectoryAtEnd;
    }
    // The grain directory this reader follows: the redundant one when the
    // image says it is in use, else the primary.
    uint64_t directorySector() const {
        return (flags & kFlagRedundantTable) != 0 && rgdOffset != 0 ? rgdOffset : gdOffset;
    }
    uint64_t sectorsPerTable() const { return grainSize * numGTEsPerGT; }
    uint64_t directoryEntries() const {
        const uint64_t per = sectorsPerTable();
        return per == 0 ? 0 : capacity / per + (capacity % per != 0 ? 1 : 0);
    }
};

// nullopt when the span is short or the magic is not "KDMV".
std::optional<SparseHeader> decodeSparseHeader(std::span<const std::byte> bytes);
// Checks the geometry: grain size a power of two up to the cap, 1 to 512
// table entries, a capacity within bounds.
bool mappableSparseHeader(const SparseHeader& header);

struct VmdkExtentEntry {
    int64_t sizeSectors = 0;
    std::string type;      // FLAT, SPARSE, ZERO, VMFS, ...
    std::string fileName;  // as written between the quotes
    uint64_t offsetSectors = 0;  // FLAT and VMFS: where the extent starts in its file
    VmdkExtentEntry() = default;
};

struct VmdkDescriptor {
    std::string createType;
    std::vector<VmdkExtentEntry> extents;
};

// Parses descriptor text. nullopt when it has no createType="...". Lines
// that are not extent lines are skipped; an extent line with a size that is
// not a number, or without a quoted name, is skipped as well.
std::optional<VmdkDescriptor> parseDescriptor(std::string_view text);

}  // namespace halvern::vmdk
