/*
 * Decodes the VHDX structures and gathers a disk's layout from them. readVhdxLayout goes from the
 * region table to the metadata region and from its entries to the four items, each step taking its
 * offset from the one before. The bytes come through readPadded, so a truncated file yields zeros
 * there instead of a read failure. The sizes are copied unjudged; checkVhdxGeometry is a separate
 * step that has to come before mapping.
 */
#include "image/vhdx_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/endian.h"

namespace halvern::vhdx {
namespace {

// Copies the 16 bytes in stored order, the order storedGuid builds, so the result compares
// directly with the GUID constants. The caller must have made sure that 16 bytes follow offset.
Guid guidAt(std::span<const std::byte> bytes, size_t offset) {
    Guid g{};
    std::memcpy(g.data(), bytes.data() + offset, g.size());
    return g;
}

// Reads `count` bytes at `offset`; what lies past the end of the file (or
// cannot be read) is zeros.
std::vector<std::byte> readPadded(const platform::ReadOnlyFile& file, uint64_t offset, size_t count) {
    std::vector<std::byte> buf(count, std::byte{0});
    const int64_t got = file.readAt(offset, buf.data(), count);
    // A result of 0 or less clears the whole buffer, a short read the tail. The buffer has count
    // bytes either way, which is why readVhdxLayout can dereference the decoders' optionals
    // without a test.
    if (got < int64_t(count)) std::fill(buf.begin() + (got > 0 ? got : 0), buf.end(), std::byte{0});
    return buf;
}

}  // namespace

std::optional<RegionTableHeader> decodeRegionTableHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kRegionHeaderSize) return std::nullopt;
    RegionTableHeader h;
    h.signature = loadLe32(bytes, 0x00);
    h.checksum = loadLe32(bytes, 0x04);
    h.entryCount = loadLe32(bytes, 0x08);
    return h;
}

std::optional<RegionEntry> decodeRegionEntry(std::span<const std::byte> bytes) {
    if (bytes.size() < kRegionEntrySize) return std::nullopt;
    RegionEntry e;
    e.guid = guidAt(bytes, 0x00);
    e.fileOffset = loadLe64(bytes, 0x10);
    e.length = loadLe32(bytes, 0x18);
    e.required = loadLe32(bytes, 0x1C);
    return e;
}

std::optional<uint16_t> decodeMetadataEntryCount(std::span<const std::byte> header) {
    if (header.size() < kMetadataHeaderSize) return std::nullopt;
    return loadLe16(header, kMetadataCountOffset);
}

std::optional<MetadataEntry> decodeMetadataEntry(std::span<const std::byte> bytes) {
    if (bytes.size() < kMetadataEntrySize) return std::nullopt;
    MetadataEntry e;
    e.itemId = guidAt(bytes, 0x00);
    e.offset = loadLe32(bytes, 0x10);
    e.length = loadLe32(bytes, 0x14);
    e.flags = loadLe32(bytes, 0x18);
    return e;
}

// The lower bound excludes 0, which the bit test alone would pass. 3 MiB is refused: 0x300000 &
// 0x2FFFFF leaves 0x200000.
bool validBlockSize(uint64_t blockSize) {
    return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize && (blockSize & (blockSize - 1)) == 0;
}

bool validLogicalSectorSize(uint64_t size) { return size == 512 || size == 4096; }

// The product is formed in 64 bits because 2^23 * 512 is already 2^32. With 512-byte sectors, 32
// MiB blocks give 128 and the largest, 256 MiB, give 16, so a result of 0 can only mean a refused
// pair.
uint64_t chunkRatio(uint32_t blockSize, uint32_t logicalSectorSize) {
    if (!validBlockSize(blockSize) || !validLogicalSectorSize(logicalSectorSize)) return 0;
    return (uint64_t(1) << 23) * logicalSectorSize / blockSize;
}

// Fewer than two entries return before any output is written, so bat, metadata and byGuid then
// keep their old values.
bool chooseRegions(std::span<const RegionEntry> entries, RegionEntry& bat, RegionEntry& metadata, bool& byGuid) {
    if (entries.size() < 2) return false;
    std::optional<size_t> batAt, metaAt;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!batAt && entries[i].guid == kBatRegionGuid) batAt = i;
        else if (!metaAt && entries[i].guid == kMetadataRegionGuid) metaAt = i;
    }
    byGuid = batAt || metaAt;
    // A metadata match at entry 0 leaves entry 1 for the BAT, and a BAT match at entry 1 leaves
    // entry 0 for the metadata, so the two never fall on the same entry.
    if (!batAt) batAt = (metaAt && *metaAt == 0) ? 1 : 0;
    if (!metaAt) metaAt = (*batAt == 1) ? 0 : 1;
    bat = entries[*batAt];
    metadata = entries[*metaAt];
    return true;
}

MetadataItems chooseMetadataItems(std::span<const MetadataEntry> entries) {
    MetadataItems items;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Guid& id = entries[i].itemId;
        if (!items.fileParameters && id == kFileParametersGuid) items.fileParameters = i;
        else if (!items.virtualDiskSize && id == kVirtualDiskSizeGuid) items.virtualDiskSize = i;
        else if (!items.logicalSectorSize && id == kLogicalSectorSizeGuid) items.logicalSectorSize = i;
        else if (!items.physicalSectorSize && id == kPhysicalSectorSizeGuid) items.physicalSectorSize = i;
    }
    // One known id is enough to switch off the choice by position: a table with only the disk size
    // id leaves the other three empty, and readVhdxLayout turns those into zeros.
    items.byId = items.fileParameters || items.virtualDiskSize || items.logicalSectorSize || items.physicalSectorSize;
    if (!items.byId) {
        if (entries.size() > 0) items.fileParameters = 0;
        if (entries.size() > 1) items.virtualDiskSize = 1;
        if (entries.size() > 2) items.logicalSectorSize = 2;
        if (entries.size() > 3) items.physicalSectorSize = 3;
    }
    return items;
}

// Starts from an empty layout, so nothing of an earlier image survives, even on a fault. A result
// of none says only that two region entries existed; the sizes may still be zero or unusable.
VhdxFault readVhdxLayout(const platform::ReadOnlyFile& file, VhdxLayout& layout) {
    layout = VhdxLayout{};
    {
        const auto header = readPadded(file, kHeader1Offset, kHeaderVersionOffset + 2);
        layout.version = loadLe16(std::span<const std::byte>(header), kHeaderVersionOffset);
    }

    // Region table 1, else table 2 as it stands.
    uint64_t tableAt = kRegionTable1Offset;
    auto rawHeader = readPadded(file, tableAt, kRegionHeaderSize);
    auto header = *decodeRegionTableHeader(rawHeader);
    if (header.entryCount < 2 || !header.signatureOk()) {
        tableAt = kRegionTable2Offset;
        rawHeader = readPadded(file, tableAt, kRegionHeaderSize);
        header = *decodeRegionTableHeader(rawHeader);
    }
    // The field can hold any 32-bit value; the cap keeps the entry buffer to at most 2047 * 32 =
    // 65504 bytes.
    const uint32_t count = std::min(header.entryCount, kMaxRegionEntries);
    const auto rawEntries = readPadded(file, tableAt + kRegionHeaderSize, size_t(count) * kRegionEntrySize);
    std::vector<RegionEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        entries.push_back(*decodeRegionEntry(std::span(rawEntries).subspan(size_t(i) * kRegionEntrySize)));
    if (!chooseRegions(entries, layout.batRegion, layout.metadataRegion, layout.regionsByGuid))
        return VhdxFault::regionEntryCorrupt;

    // Metadata table header. Without GUIDs, a count that cannot be the
    // metadata table's sends the reader to the BAT region's offset, taken
    // when it holds a five-entry table (the two regions listed the other way
    // round).
    auto metaHeader = readPadded(file, layout.metadataRegion.fileOffset, kMetadataHeaderSize);
    uint16_t metaCount = *decodeMetadataEntryCount(metaHeader);
    if (!layout.regionsByGuid && (metaCount == 0 || metaCount > 6)) {
        const auto other = readPadded(file, layout.batRegion.fileOffset, kMetadataHeaderSize);
        if (*decodeMetadataEntryCount(other) == 5) {
            // The table lists the metadata region first: the BAT is the
            // other one.
            std::swap(layout.metadataRegion, layout.batRegion);
            metaCount = 5;
        }
    }
    // Count and offset are taken after the possible swap, so both belong to the region finally
    // chosen.
    const uint32_t itemCount = std::min<uint32_t>(metaCount, kMaxMetadataEntries);
    const uint64_t metaAt = layout.metadataRegion.fileOffset;
    std::vector<MetadataEntry> metaEntries;
    // Near the top of the 64-bit range the sum below would wrap; the entry list then stays empty
    // and the items become zeros.
    if (metaAt <= UINT64_MAX - kMetadataHeaderSize) {
        const auto raw = readPadded(file, metaAt + kMetadataHeaderSize, size_t(itemCount) * kMetadataEntrySize);
        for (uint32_t i = 0; i < itemCount; ++i)
            metaEntries.push_back(*decodeMetadataEntry(std::span(raw).subspan(size_t(i) * kMetadataEntrySize)));
    }
    const MetadataItems items = chooseMetadataItems(metaEntries);
    layout.itemsById = items.byId;
    // Item offsets count from the start of the metadata region, not of the file: region 0x200000
    // and offset 0x10000 read at 0x210000. An absent item or a sum that would wrap gives zeros of
    // the same length, so the loads below still have their full width.
    auto item = [&](const std::optional<size_t>& at, size_t size) -> std::vector<std::byte> {
        if (!at) return std::vector<std::byte>(size, std::byte{0});
        const uint64_t rel = metaEntries[*at].offset;
        if (rel > UINT64_MAX - metaAt) return std::vector<std::byte>(size, std::byte{0});
        return readPadded(file, metaAt + rel, size);
    };
    const auto params = item(items.fileParameters, 8);
    layout.blockSize = loadLe32(std::span<const std::byte>(params), 0);
    layout.fileParameterFlags = loadLe32(std::span<const std::byte>(params), 4);
    // The temporary vector lives until the end of the full expression, so the span stays valid
    // while loadLe64 reads it.
    layout.virtualSize = loadLe64(std::span<const std::byte>(item(items.virtualDiskSize, 8)), 0);
    layout.logicalSectorSize = loadLe32(std::span<const std::byte>(item(items.logicalSectorSize, 4)), 0);
    layout.physicalSectorSize = loadLe32(std::span<const std::byte>(item(items.physicalSectorSize, 4)), 0);
    return VhdxFault::none;
}

std::optional<VhdxFault> readVhdxLayout(const std::string& path, VhdxLayout& layout) {
    platform::ReadOnlyFile file;
    if (!file.open(path)) return std::nullopt;
    return readVhdxLayout(file, layout);
}

// Reports the first fault in this order. FileReadSeekVHDX::open calls it after applying the user's
// values; a pass gives chunkRatio a valid pair and the block divisions a nonzero divisor.
VhdxFault checkVhdxGeometry(uint32_t blockSize, uint32_t logicalSectorSize, uint64_t virtualSize) {
    if (!validBlockSize(blockSize)) return VhdxFault::blockSize;
    if (!validLogicalSectorSize(logicalSectorSize)) return VhdxFault::logicalSectorSize;
    if (virtualSize == 0) return VhdxFault::virtualSize;
    return VhdxFault::none;
}

std::u16string_view vhdxFaultText(VhdxFault fault) {
    switch (fault) {
    case VhdxFault::none: return u"";
    case VhdxFault::regionEntryCorrupt: return u"Region entry corrupt";
    case VhdxFault::blockSize: return u"VHDX block size is not valid";
    case VhdxFault::logicalSectorSize: return u"VHDX logical sector size is not valid";
    case VhdxFault::virtualSize: return u"VHDX virtual disk size is not valid";
    case VhdxFault::batRegion: return u"VHDX block allocation table is not valid";
    }
    return u"";
}

}  // namespace halvern::vhdx
