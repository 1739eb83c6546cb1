#pragma once
// HFS+ on-disk structures (Apple Technical Note TN1150, "HFS Plus Volume
// Format"), decoded from bytes. Every field is big-endian. No I/O here.
//
// Volume header (512 bytes at volume byte 1024):
//   0x000  2  signature "H+" / "HX"          0x028  4  blockSize (bytes)
//   0x02C  4  totalBlocks                    0x040  4  nextCatalogID
//   0x070 80  allocation file fork           0x0C0 80  extents file fork
//   0x110 80  catalog file fork              0x160 80  attributes file fork
// Fork data (80 bytes): logicalSize u64 (0x00), clumpSize u32 (0x08),
// totalBlocks u32 (0x0C), eight extents {startBlock u32, blockCount u32}
// (0x10).
//
// B-tree node (nodeSize bytes): descriptor of 14 bytes (fLink u32 0x00, bLink
// u32 0x04, kind s8 0x08, height u8 0x09, numRecords u16 0x0A, reserved u16
// 0x0C); record offsets as u16 stored backwards from the node's end (record
// 0's in the last two bytes).
// Header record (node 0, at 14): treeDepth u16 (+0), rootNode u32 (+2),
// leafRecords u32 (+6), firstLeafNode u32 (+10), lastLeafNode u32 (+14),
// nodeSize u16 (+18), maxKeyLength u16 (+20), totalNodes u32 (+22),
// freeNodes u32 (+26); record 2 of node 0 is the first piece of the node
// allocation bitmap (most significant bit first), continued in map nodes
// (kind 2) chained through fLink.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::hfsplus_layout {

inline constexpr uint64_t kVolumeHeaderOffset = 1024;
inline constexpr size_t kVolumeHeaderSize = 512;
inline constexpr size_t kForkDataSize = 80;
inline constexpr size_t kHeaderBlockSizeAt = 0x28;
inline constexpr size_t kHeaderTotalBlocksAt = 0x2C;
inline constexpr size_t kHeaderNextCatalogIdAt = 0x40;
inline constexpr size_t kHeaderAllocationForkAt = 0x70;
inline constexpr size_t kHeaderExtentsForkAt = 0xC0;
inline constexpr size_t kHeaderCatalogForkAt = 0x110;
inline constexpr size_t kHeaderAttributesForkAt = 0x160;

// Block sizes: a power of two from 512 bytes; TN1150 allows any power of
// two, real volumes use 512 to 64 KiB.
inline constexpr uint32_t kMinBlockSize = 512;
inline constexpr uint32_t kMaxBlockSize = 65536;
// Node sizes: a power of two from 512 to 32768 (TN1150).
inline constexpr uint32_t kMinNodeSize = 512;
inline constexpr uint32_t kMaxNodeSize = 32768;
inline constexpr size_t kNodeDescriptorSize = 14;

inline constexpr int8_t kNodeLeaf = -1;
inline constexpr int8_t kNodeIndex = 0;
inline constexpr int8_t kNodeHeader = 1;
inline constexpr int8_t kNodeMap = 2;

// Catalog record types.
inline constexpr int16_t kRecordFolder = 1;
inline constexpr int16_t kRecordFile = 2;
inline constexpr int16_t kRecordFolderThread = 3;
inline constexpr int16_t kRecordFileThread = 4;
// Folder record 88 bytes, file record 248 bytes (from the record data).
inline constexpr size_t kFolderRecordSize = 88;
inline constexpr size_t kFileRecordSize = 248;
// Offsets within a folder or file record.
inline constexpr size_t kRecIdAt = 8;             // folderID / fileID u32
inline constexpr size_t kRecCreateDateAt = 12;    // u32, seconds since 1904 UTC
inline constexpr size_t kRecContentModDateAt = 16;
inline constexpr size_t kRecAttributeModDateAt = 20;
inline constexpr size_t kRecAccessDateAt = 24;
inline constexpr size_t kRecOwnerFlagsAt = 41;    // u8 BSD owner flags
inline constexpr size_t kRecFileModeAt = 42;      // u16 BSD file mode
inline constexpr size_t kRecSpecialAt = 44;       // u32 iNodeNum of a hard link
inline constexpr size_t kRecFileTypeAt = 48;      // u32 Finder fdType
inline constexpr size_t kRecFileCreatorAt = 52;   // u32 Finder fdCreator
inline constexpr size_t kRecDataForkAt = 88;      // file: data fork data
inline constexpr size_t kRecResourceForkAt = 168; // file: resource fork data

// Owner flag: the file's data is compressed (decmpfs).
inline constexpr uint8_t kOwnerFlagCompressed = 0x20;
// A file hard link: fdType 'hlnk', fdCreator 'hfs+'.
inline constexpr uint32_t kHardLinkType = 0x686C6E6B;
inline constexpr uint32_t kHardLinkCreator = 0x6866732B;

// Seconds from 1904-01-01 to 1970-01-01.
inline constexpr int64_t kHfsEpochOffset = 2082844800;

// Catalog node IDs.
inline constexpr uint32_t kRootParentId = 1;
inline constexpr uint32_t kRootFolderId = 2;
inline constexpr uint32_t kExtentsFileId = 3;
inline constexpr uint32_t kCatalogFileId = 4;
inline constexpr uint32_t kAttributesFileId = 8;

inline constexpr uint8_t kForkData = 0x00;
inline constexpr uint8_t kForkResource = 0xFF;

struct Extent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

struct ForkData {
    uint64_t logicalSize = 0;
    uint32_t totalBlocks = 0;
    std::array<Extent, 8> extents{};
};

struct VolumeHeader {
    uint16_t signature = 0;
    uint16_t version = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t nextCatalogId = 0;
    ForkData extentsFile;
    ForkData catalogFile;
    ForkData attributesFile;
};

// Reads the fields used here; no plausibility test (callers check the block
// size). Nullopt only when fewer than 512 bytes are given.
std::optional<VolumeHeader> decodeVolumeHeader(std::span<const uint8_t> bytes);
ForkData decodeForkData(const uint8_t* p);
bool blockSizeUsable(uint32_t blockSize);
bool nodeSizeUsable(uint32_t nodeSize);

struct NodeDescriptor {
    uint32_t fLink = 0;
    uint32_t bLink = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
};
NodeDescriptor decodeNodeDescriptor(const uint8_t* node);
bool nodeKindKnown(int8_t kind);

// The record offsets of a node: numRecords u16 values from the node's end.
// Nullopt when numRecords is 0, its offsets do not fit in the node behind
// the descriptor, or an offset lies inside the descriptor or the offset
// table (TN1150 keeps records between them).
std::optional<std::vector<uint16_t>> decodeRecordOffsets(std::span<const uint8_t> node, uint16_t numRecords);

struct HeaderRecord {
    uint16_t treeDepth = 0;
    uint32_t rootNode = 0;
    uint32_t firstLeafNode = 0;
    uint32_t lastLeafNode = 0;
    uint16_t nodeSize = 0;
    uint32_t totalNodes = 0;
    uint32_t freeNodes = 0;
};
// From the first bytes of node 0 (at least 14 + 106).
std::optional<HeaderRecord> decodeHeaderRecord(std::span<const uint8_t> node);

// One catalog leaf record, as far as this program uses it.
struct CatalogRecord {
    uint32_t parentId = 0;
    std::u16string name;  // as stored (NFD, '/' for ':', NUL kept)
    int16_t recordType = 0;
    size_t dataOffset = 0;  // of the record data within the node
    uint32_t id = 0;        // folderID / fileID
    uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0;
    uint8_t ownerFlags = 0;
    uint16_t fileMode = 0;
    uint32_t special = 0;
    uint32_t fileType = 0, fileCreator = 0;
    ForkData dataFork;
    ForkData resourceFork;
};
enum class CatalogRefusal { None, KeyOutside, NameOutside, NameLength, DataOutside, NotFolderOrFile };
struct CatalogDecode {
    std::optional<CatalogRecord> record;
    CatalogRefusal refusal = CatalogRefusal::None;
};
// The folder or file record at `offset` of a leaf node. Thread records and
// names of length 0 or above 255 are refused.
CatalogDecode decodeCatalogRecord(std::span<const uint8_t> node, size_t offset);

// One extents-overflow leaf record: key {keyLength u16, forkType u8, pad u8,
// fileID u32, startBlock u32} and eight extents at +12.
struct ExtentsRecord {
    uint8_t forkType = 0;
    uint32_t fileId = 0;
    uint32_t startBlock = 0;
    std::array<Extent, 8> extents{};
};
std::optional<ExtentsRecord> decodeExtentsRecord(std::span<const uint8_t> node, size_t offset);

// One attributes leaf record: key {keyLength u16, pad u16, fileID u32,
// startBlock u32, nameLength u16, name}, then the record: type u32 (0x10
// inline data: reserved 8 bytes, size u32 and the data; 0x20 fork data:
// reserved u32 and a fork data record).
struct AttributeRecord {
    uint32_t fileId = 0;
    uint32_t startBlock = 0;
    std::u16string name;
    uint32_t recordType = 0;
    std::vector<uint8_t> inlineData;  // type 0x10
    ForkData fork;                     // type 0x20
};
inline constexpr uint32_t kAttrInlineData = 0x10;
inline constexpr uint32_t kAttrForkData = 0x20;
std::optional<AttributeRecord> decodeAttributeRecord(std::span<const uint8_t> node, size_t offset);

// A catalog leaf node as the deep scan finds it anywhere on the volume:
// kind -1, height not 0, record 0 right after the descriptor, 1 to 999
// records.
bool looksLikeCatalogLeaf(std::span<const uint8_t> node);

}  // namespace halvern::hfsplus_layout
