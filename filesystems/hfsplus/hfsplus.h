#pragma once
// The HFS+ engine: volume header, catalog and extents-overflow B-trees, the
// entry tree, the deep scan for catalog leaf nodes, list texts and
// extraction (data fork; hard links through their iNode file; decmpfs
// compressed files when zlib can inflate them).
//
// Use by a page (each step on the page's worker unless said otherwise):
//   auto* engine = new HFSP;
//   engine->m_pTree = tree; engine->m_hOwnerWnd = page; engine->m_pReader = reader;
//   engine->m_pStatusText = status; engine->m_volume = volume;
//   engine->initTreeRoot(reader);
//   engine->readBootSector() &&
//     (standard ? engine->readCatalogBTree() : engine->scanVolumeForLeafNodes()) &&
//     engine->readExtentsBTree();
//   engine->parseLeafRecords(); engine->maintainParentChild(); engine->createTreeStructure();
// Then, from any thread: getListRow, getFileSizeString, saveFile (serialised
// by the engine's lock). Tree items carry the catalog node ID as item data;
// the entry is m_catalogMap's under that key. Every offset is a byte offset
// from the volume's start (the reader's base offset).
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystems/engine_contract.h"
#include "filesystems/hfsplus/hfsplus_layout.h"

namespace halvern {

namespace platform {
class OutputFile;
}

// An extent {startBlock, blockCount} in allocation blocks.
struct HfsExtent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

// One B-tree node taken into a node list.
struct HfsNodeDescriptor {
    // Standard mode: the node's number in its B-tree file; deep mode: the
    // volume block at which the node was found.
    uint64_t nodeNumber = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
    // Offsets of the node's records, record 0 first (each checked to lie
    // between the descriptor and the offset table).
    std::vector<uint16_t> recordOffsets;
    // Volume byte at which the node begins (a node may span extents: its
    // bytes are read through the B-tree file's extents).
    uint64_t nodeOffsetBytes = 0;
    // The B-tree's allocation map marks the node used (deep mode: true).
    bool inUse = true;
};

// One catalog folder or file. A plain value: copying one copies its name and
// extents.
struct HfsCatalogEntry {
    uint16_t recordType = 0;  // 1 folder, 2 file
    uint32_t parentId = 0;
    uint32_t id = 0;
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t totalBlocks = 0;  // files: the data fork's
    std::u16string name;       // as stored
    uint64_t nodeBlock = 0;    // the block in which the record's node begins
    int32_t recordOffset = 0;  // within that node
    uint64_t logicalSize = 0;  // files: the data fork's
    std::vector<HfsExtent> extents;  // files: the data fork's extents in the record
    // Added to the designed fields: the node's exact volume byte (nodes need
    // not begin on a block), what makes the data live elsewhere, and whether
    // the record came from a node in use.
    uint64_t nodeOffsetBytes = 0;
    uint64_t catalogNode = 0;     // standard mode: the node's number in the catalog file
    uint32_t hardLinkTarget = 0;  // a file hard link: its iNode number
    bool compressed = false;      // UF_COMPRESSED: the data is in decmpfs
    bool fromUsedNode = true;
};

// Key of an extents-overflow record: file, fork and first file block.
struct HfsExtentsKey {
    uint32_t fileId = 0;
    uint8_t forkType = 0;
    uint32_t startBlock = 0;
    auto operator<=>(const HfsExtentsKey&) const = default;
};

// Where one extents-overflow leaf record lies, with its extents.
struct HfsExtentsRecordRef {
    uint16_t keyLength = 0;
    uint8_t forkType = 0;
    uint8_t pad = 0;
    uint32_t startBlock = 0;
    uint32_t recordOffset = 0;
    uint64_t nodeBlock = 0;
    std::array<HfsExtent, 8> extents{};
    bool inUse = true;
};

// The three times of an entry as seconds since 1970 UTC; nullopt for a date
// that is 0 or before 1970.
struct HfsFileTimes {
    std::optional<int64_t> created;
    std::optional<int64_t> accessed;
    std::optional<int64_t> modified;
};

// What a save did, beyond its answer.
struct HfsSaveReport {
    bool created = false;      // the output file exists
    bool dataDamaged = false;  // some blocks could not be read: zeros stand in
    bool writeFailed = false;
    bool diskFull = false;
    bool compressedUnreadable = false;  // decmpfs data this program cannot inflate
};

class HFSP : public EngineContract {
public:
    HFSP();
    ~HFSP();
    HFSP(const HFSP&) = delete;
    HFSP& operator=(const HFSP&) = delete;

    // ---- contract ----
    bool initTreeRoot(readWriteInterface* reader);
    bool readBootSector();
    bool readCatalogBTree();
    bool scanVolumeForLeafNodes();
    bool readExtentsBTree();
    bool parseLeafRecords();
    bool maintainParentChild();
    bool createTreeStructure();

    // Writes the file's data into a new (or emptied) file at `path` (a
    // file-system path) with its access and modification times. True when
    // the file was written whole.
    bool saveFile(const std::string& path, HfsCatalogEntry entry, HfsSaveReport* report = nullptr);
    // Appends to m_blockList the blocks of the file's overflow extents from
    // file block `blocksSoFar` until `totalBlocks` are listed.
    bool fillExtentBlocksOfFile(uint32_t blocksSoFar, int32_t fileID, uint32_t totalBlocks);
    FileTimeText getListRow(HfsCatalogEntry entry);
    std::u16string getFileSizeString(HfsCatalogEntry entry);
    HfsFileTimes getHfsFileTimes(HfsCatalogEntry entry);

    // The entry under a CNID; null when none.
    const HfsCatalogEntry* entryOf(uint32_t cnid) const;

    // ---- state ----
    std::array<uint8_t, hfsplus_layout::kVolumeHeaderSize> m_volumeHeader{};
    hfsplus_layout::VolumeHeader m_header;
    uint64_t m_blockSize = 0;
    uint64_t m_nodeSize = 0, m_blocksPerNode = 0;
    uint64_t m_extentsNodeSize = 0, m_extentsBlocksPerNode = 0;
    std::vector<HfsNodeDescriptor> m_catalogNodes;
    std::vector<HfsNodeDescriptor> m_extentsNodes;
    std::map<uint32_t, HfsCatalogEntry> m_catalogMap;
    std::map<HfsExtentsKey, HfsExtentsRecordRef> m_extentsMap;
    bool m_deepMode = false;
    uint64_t m_orphanId = 0;
    std::vector<uint64_t> m_blockList;

private:
    // Volume runs of a fork: file block -> volume block.
    struct ForkMap {
        std::vector<HfsExtent> extents;  // in file order
        uint64_t blocks = 0;             // their total
    };
    struct BTree {
        ForkMap fork;
        uint64_t nodeSize = 0;
        uint64_t totalNodes = 0;
        std::vector<bool> used;  // allocation map; empty: unknown (all used)
    };
    bool readAt(uint64_t offset, void* buffer, size_t count) const;
    // The fork's extents: the eight of its record and the overflow records
    // that follow them (file `fileId`, fork `forkType`), each bounded by the
    // volume; never more blocks than the fork's totalBlocks.
    ForkMap forkMap(uint32_t fileId, uint8_t forkType, const hfsplus_layout::ForkData& fork) const;
    ForkMap forkMap(uint32_t fileId, uint8_t forkType, const std::vector<HfsExtent>& first, uint32_t totalBlocks) const;
    // Reads `count` bytes at byte `fileOffset` of a fork; bytes outside its
    // extents or unreadable read as zeros (answer false then).
    bool readFork(const ForkMap& fork, uint64_t fileOffset, uint8_t* out, size_t count) const;
    // The volume byte of a fork's file byte; nullopt outside its extents.
    std::optional<uint64_t> volumeByteOf(const ForkMap& fork, uint64_t fileOffset) const;
    // Opens a B-tree: node size and count from its header node, bounded by
    // the fork's size; the allocation map.
    bool openBTree(const ForkMap& fork, BTree& tree) const;
    void readNodes(BTree& tree, std::vector<HfsNodeDescriptor>& out, bool progress);
    bool loadExtentsTree();
    // Reads the catalog node that holds the entry's record and decodes it.
    std::optional<hfsplus_layout::CatalogRecord> rereadRecord(const HfsCatalogEntry& entry);
    const HfsCatalogEntry* hardLinkData(const HfsCatalogEntry& entry) const;
    bool writeFork(const ForkMap& fork, uint64_t size, platform::OutputFile& file, HfsSaveReport& report);
    bool writeCompressed(const HfsCatalogEntry& entry, platform::OutputFile& file, HfsSaveReport& report);
    // An attribute's data (decmpfs only): inline, or from its own extents.
    std::optional<std::vector<uint8_t>> attributeOf(uint32_t fileId, std::u16string_view name);
    uint64_t volumeBlocks() const;

    std::recursive_mutex m_engineLock;
    bool m_headerRead = false;
    bool m_extentsLoaded = false;
    bool m_extentsOk = false;
    uint64_t m_volumeBytes = 0;  // what the volume header claims, capped by the disk
    BTree m_catalogTree;
    BTree m_extentsTree;
    // The attributes B-tree, opened on the first compressed file.
    struct AttributeAt {
        uint64_t node = 0;
        uint16_t offset = 0;
        bool inUse = true;
    };
    bool m_attributesLoaded = false;
    BTree m_attributesTree;
    std::map<uint32_t, AttributeAt> m_decmpfsAt;
};

// Seconds since 1970 UTC of an HFS+ date (negative before 1970); nullopt for
// 0, the date never set.
std::optional<int64_t> hfsDateToUnix(uint32_t hfsDate);
// "-Owner:X", "-Owner:W", ... of a BSD file mode.
std::u16string hfsModeText(uint16_t fileMode);

// decmpfs: the data of a compressed file from its "com.apple.decmpfs"
// attribute and, for resource-fork storage, its resource fork. Nullopt when
// the kind of compression is not one this program inflates (or the data is
// damaged).
std::optional<std::vector<uint8_t>> decmpfsInflate(std::span<const uint8_t> attribute,
                                                   std::span<const uint8_t> resourceFork);
// The compression kind of a decmpfs attribute (0 when it has no header).
uint32_t decmpfsKind(std::span<const uint8_t> attribute);
// Kinds whose data lives in the resource fork.
bool decmpfsUsesResourceFork(uint32_t kind);

}  // namespace halvern
