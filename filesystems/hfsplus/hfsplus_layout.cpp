/*
 * Turns raw HFS+ bytes into plain structs for the volume header, fork data, B-tree nodes and three
 * kinds of leaf record. A node is taken in steps: decodeNodeDescriptor gives the record count,
 * decodeRecordOffsets turns that into checked offsets, and a record decoder takes the node with
 * one such offset. Nothing is kept between calls, and results own their data, so the node buffer
 * can be reused afterwards. Functions that take a span check its length before reading, while
 * those that take a bare pointer leave that to the caller.
 */
#include "filesystems/hfsplus/hfsplus_layout.h"

#include "common/endian.h"

namespace halvern::hfsplus_layout {

namespace {

// v & (v - 1) clears the lowest set bit: 4096 & 4095 is 0, but 6 & 5 is 4. Zero would pass that
// test too, so it is excluded first.
bool isPowerOfTwo32(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Where a leaf record's key ends and its data begins: the key length field
// counts the bytes after itself.
std::optional<size_t> dataAfterKey(std::span<const uint8_t> node, size_t offset) {
    if (!fitsIn(node.size(), offset, 2)) return std::nullopt;
    const size_t keyLength = loadBe16(node.data() + offset);
    // The stored key length is untrusted input, so the whole key must lie in the node. The
    // returned offset may equal the node's size, so callers test again before they read data
    // there.
    if (!fitsIn(node.size(), offset + 2, keyLength)) return std::nullopt;
    return offset + 2 + keyLength;
}

}  // namespace

// Precondition: kForkDataSize (80) readable bytes at p; the last extent ends at 0x10 + 8 * 8 = 80.
// The clump size at 0x08 is skipped.
ForkData decodeForkData(const uint8_t* p) {
    ForkData f;
    f.logicalSize = loadBe64(p);
    f.totalBlocks = loadBe32(p + 0x0C);
    for (size_t i = 0; i < 8; ++i) {
        f.extents[i].startBlock = loadBe32(p + 0x10 + i * 8);
        f.extents[i].blockCount = loadBe32(p + 0x14 + i * 8);
    }
    return f;
}

std::optional<VolumeHeader> decodeVolumeHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < kVolumeHeaderSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    VolumeHeader h;
    h.signature = loadBe16(p);
    h.version = loadBe16(p + 2);
    h.blockSize = loadBe32(p + kHeaderBlockSizeAt);
    h.totalBlocks = loadBe32(p + kHeaderTotalBlocksAt);
    h.nextCatalogId = loadBe32(p + kHeaderNextCatalogIdAt);
    h.extentsFile = decodeForkData(p + kHeaderExtentsForkAt);
    h.catalogFile = decodeForkData(p + kHeaderCatalogForkAt);
    h.attributesFile = decodeForkData(p + kHeaderAttributesForkAt);
    return h;
}

// Later code divides by the block size, so callers rely on this test to keep out zero as well as
// odd sizes.
bool blockSizeUsable(uint32_t blockSize) {
    return isPowerOfTwo32(blockSize) && blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize;
}

bool nodeSizeUsable(uint32_t nodeSize) {
    return isPowerOfTwo32(nodeSize) && nodeSize >= kMinNodeSize && nodeSize <= kMaxNodeSize;
}

NodeDescriptor decodeNodeDescriptor(const uint8_t* node) {
    NodeDescriptor d;
    d.fLink = loadBe32(node);
    d.bLink = loadBe32(node + 4);
    // The cast makes the byte signed: 0xFF becomes -1, which is kNodeLeaf.
    d.kind = int8_t(node[8]);
    d.height = node[9];
    d.numRecords = loadBe16(node + 10);
    return d;
}

// Works as a range test because the four kinds are the consecutive values -1 to 2.
bool nodeKindKnown(int8_t kind) { return kind >= kNodeLeaf && kind <= kNodeMap; }

std::optional<std::vector<uint16_t>> decodeRecordOffsets(std::span<const uint8_t> node, uint16_t numRecords) {
    const size_t size = node.size();
    // The size test must come first: the subtraction below is unsigned and would wrap for a node
    // shorter than the descriptor.
    if (numRecords == 0 || size < kNodeDescriptorSize) return std::nullopt;
    // The offset table and the descriptor must both fit.
    if (size_t(numRecords) * 2 > size - kNodeDescriptorSize) return std::nullopt;
    const size_t tableStart = size - size_t(numRecords) * 2;
    std::vector<uint16_t> offsets(numRecords);
    for (size_t i = 0; i < numRecords; ++i) {
        // With a 512-byte node and 3 records, the offsets of records 0, 1 and 2 are read at 510,
        // 508 and 506. The table starts at 506, so 14 to 505 are accepted. One bad offset refuses
        // the whole node. The order of the offsets is not tested.
        const uint16_t o = loadBe16(node.data() + size - 2 * (i + 1));
        if (o < kNodeDescriptorSize || o >= tableStart) return std::nullopt;
        offsets[i] = o;
    }
    return offsets;
}

std::optional<HeaderRecord> decodeHeaderRecord(std::span<const uint8_t> node) {
    if (node.size() < kNodeDescriptorSize + 106) return std::nullopt;
    const uint8_t* p = node.data() + kNodeDescriptorSize;
    HeaderRecord h;
    h.treeDepth = loadBe16(p);
    h.rootNode = loadBe32(p + 2);
    h.firstLeafNode = loadBe32(p + 10);
    h.lastLeafNode = loadBe32(p + 14);
    h.nodeSize = loadBe16(p + 18);
    h.totalNodes = loadBe32(p + 22);
    h.freeNodes = loadBe32(p + 26);
    return h;
}

// On refusal, record stays empty and refusal names the first test that failed; on success refusal
// stays None.
CatalogDecode decodeCatalogRecord(std::span<const uint8_t> node, size_t offset) {
    CatalogDecode out;
    // Key: keyLength u16, parentID u32, name length u16, name units.
    if (!fitsIn(node.size(), offset, 8)) {
        out.refusal = CatalogRefusal::KeyOutside;
        return out;
    }
    const uint8_t* p = node.data();
    const size_t keyLength = loadBe16(p + offset);
    const size_t nameLength = loadBe16(p + offset + 6);
    if (nameLength == 0 || nameLength > 255) {
        out.refusal = CatalogRefusal::NameLength;
        return out;
    }
    // The 6 covers the parent ID and the name length, which the key length counts along with the
    // name. A 5-unit name needs a key length of at least 16; with exactly 16 and offset 14, the
    // data begins at 14 + 2 + 16 = 32.
    if (!fitsIn(node.size(), offset + 8, nameLength * 2) || keyLength < 6 + nameLength * 2) {
        out.refusal = CatalogRefusal::NameOutside;
        return out;
    }
    const auto data = dataAfterKey(node, offset);
    if (!data || !fitsIn(node.size(), *data, 2)) {
        out.refusal = CatalogRefusal::DataOutside;
        return out;
    }
    CatalogRecord r;
    r.parentId = loadBe32(p + offset + 2);
    r.name.resize(nameLength);
    for (size_t i = 0; i < nameLength; ++i) r.name[i] = char16_t(loadBe16(p + offset + 8 + 2 * i));
    r.dataOffset = *data;
    r.recordType = int16_t(loadBe16(p + *data));
    // Only the two type bytes are known to fit so far. The type decides how many bytes the fixed
    // fields below need, and 0 marks a type that is not decoded, such as a thread record.
    const size_t need = r.recordType == kRecordFolder ? kFolderRecordSize
                        : r.recordType == kRecordFile ? kFileRecordSize
                                                      : 0;
    if (need == 0) {
        out.refusal = CatalogRefusal::NotFolderOrFile;
        return out;
    }
    if (!fitsIn(node.size(), *data, need)) {
        out.refusal = CatalogRefusal::DataOutside;
        return out;
    }
    const uint8_t* d = p + *data;
    r.id = loadBe32(d + kRecIdAt);
    r.createDate = loadBe32(d + kRecCreateDateAt);
    r.contentModDate = loadBe32(d + kRecContentModDateAt);
    r.attributeModDate = loadBe32(d + kRecAttributeModDateAt);
    r.accessDate = loadBe32(d + kRecAccessDateAt);
    r.ownerFlags = d[kRecOwnerFlagsAt];
    r.fileMode = loadBe16(d + kRecFileModeAt);
    r.special = loadBe32(d + kRecSpecialAt);
    r.fileType = loadBe32(d + kRecFileTypeAt);
    r.fileCreator = loadBe32(d + kRecFileCreatorAt);
    // A folder record is only 88 bytes long, so reading forks at 88 and 168 would run past it. A
    // folder's forks keep their zero defaults.
    if (r.recordType == kRecordFile) {
        r.dataFork = decodeForkData(d + kRecDataForkAt);
        r.resourceFork = decodeForkData(d + kRecResourceForkAt);
    }
    out.record = std::move(r);
    return out;
}

std::optional<ExtentsRecord> decodeExtentsRecord(std::span<const uint8_t> node, size_t offset) {
    // 12 bytes of key and eight extents of 8 bytes: the least a record can take.
    if (!fitsIn(node.size(), offset, 12 + 64)) return std::nullopt;
    const uint8_t* p = node.data() + offset;
    if (loadBe16(p) < 10) return std::nullopt;
    ExtentsRecord r;
    r.forkType = p[2];
    r.fileId = loadBe32(p + 4);
    r.startBlock = loadBe32(p + 8);
    const auto data = dataAfterKey(node, offset);
    // A key length above 10 moves the data further back, so the first size test does not cover it
    // and the extents are tested again at their real place.
    if (!data || !fitsIn(node.size(), *data, 64)) return std::nullopt;
    for (size_t i = 0; i < 8; ++i) {
        r.extents[i].startBlock = loadBe32(node.data() + *data + i * 8);
        r.extents[i].blockCount = loadBe32(node.data() + *data + i * 8 + 4);
    }
    return r;
}

std::optional<AttributeRecord> decodeAttributeRecord(std::span<const uint8_t> node, size_t offset) {
    if (!fitsIn(node.size(), offset, 14)) return std::nullopt;
    const uint8_t* p = node.data() + offset;
    const size_t nameLength = loadBe16(p + 12);
    // The 12 counts the fixed key fields after the length itself. Unlike in the catalog, an empty
    // name is accepted.
    if (loadBe16(p) < 12 + nameLength * 2 || !fitsIn(node.size(), offset + 14, nameLength * 2)) return std::nullopt;
    AttributeRecord r;
    r.fileId = loadBe32(p + 4);
    r.startBlock = loadBe32(p + 8);
    r.name.resize(nameLength);
    for (size_t i = 0; i < nameLength; ++i) r.name[i] = char16_t(loadBe16(p + 14 + 2 * i));
    const auto data = dataAfterKey(node, offset);
    if (!data || !fitsIn(node.size(), *data, 4)) return std::nullopt;
    const uint8_t* d = node.data() + *data;
    r.recordType = loadBe32(d);
    if (r.recordType == kAttrInlineData) {
        if (!fitsIn(node.size(), *data, 16)) return std::nullopt;
        const size_t size = loadBe32(d + 12);
        // The size comes from the record, so it is tested against the node before the copy. A
        // record of another type is still returned, with inlineData and fork left empty.
        if (!fitsIn(node.size(), *data + 16, size)) return std::nullopt;
        r.inlineData.assign(d + 16, d + 16 + size);
    } else if (r.recordType == kAttrForkData) {
        if (!fitsIn(node.size(), *data + 8, kForkDataSize)) return std::nullopt;
        r.fork = decodeForkData(d + 8);
    }
    return r;
}

bool looksLikeCatalogLeaf(std::span<const uint8_t> node) {
    if (node.size() < kNodeDescriptorSize + 2) return false;
    const NodeDescriptor d = decodeNodeDescriptor(node.data());
    // The node's last two bytes hold record 0's offset, which must be 14. This is a cheap filter
    // for arbitrary bytes; the other offsets still need decodeRecordOffsets.
    return d.kind == kNodeLeaf && d.height != 0 && loadBe16(node.data() + node.size() - 2) == kNodeDescriptorSize &&
           d.numRecords >= 1 && d.numRecords <= 999;
}

}  // namespace halvern::hfsplus_layout
