#pragma once
// The one FAT walker behind the FAT16 and FAT32 engines (fat16.h, fat32.h):
// boot sector, FAT lookups, the directory walk with long names, linking,
// the first tree level, list texts and extraction. The two variants differ
// only in where their root directory lies and in the width of a FAT entry;
// everything else is written once here.
//
// Use by a page (each step on the page's worker unless said otherwise), as
// the thin faces name the steps:
//   engine->m_pTree = tree; engine->m_hOwnerWnd = page; engine->m_pReader = reader;
//   engine->m_pStatusText = status; engine->m_volume = volume;
//   engine->initTreeRoot(reader);
//   engine->m_volumeSizeBytes = volumeBytes(volume);
//   if (!engine->readBootSector()) ...;    // refused: not this variant
//   FAT16: readFatTable(); readRootDirectory();  FAT32: countRootDirClusters(); readRootDirectory();
//   engine->m_resultEntries = engine->findEntriesRecursively();
//   engine->maintainTreeStructure();
//   engine->createTreeStructure();          // the first level below the root item
// Then, from any thread: getListRow, getFileSizeString, saveFile (serialised
// by the engine's lock). Tree items carry `FatEntryRecord*` (as TreeItemData)
// into m_entries, valid while the engine lives; m_entries does not change
// after findEntriesRecursively.
//
// Record 0 of m_entries stands for the root directory ("DUMMY ENTRY"); it is
// told by its position and never shown.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystems/engine_contract.h"
#include "filesystems/fat/fat_advanced.h"
#include "filesystems/fat/fat_entry.h"
#include "filesystems/fat/fat_layout.h"
#include "image/probe_fat.h"
#include "platform/file.h"

namespace halvern {

// What a save did, beyond its answer.
struct FatSaveReport {
    bool created = false;        // the output file was created
    bool dataIncomplete = false; // the chain (or the free clusters of a deleted file) ended before the size
    bool readFailed = false;     // some clusters could not be read; zeros stand in
    bool writeFailed = false;    // the output could not be written whole
    bool diskFull = false;       // ... because the disk is full
};

class FatWalker : public EngineContract {
public:
    explicit FatWalker(FatKind kind);
    virtual ~FatWalker();
    FatWalker(const FatWalker&) = delete;
    FatWalker& operator=(const FatWalker&) = delete;

    // ---- contract ----
    // Sets the reader's base offset to the volume start, keeps the reader,
    // seeks it to 0 and, with a tree, inserts the root item. Always true.
    bool initTreeRoot(readWriteInterface* reader);
    // Reads volume sector 0 and accepts it when the volume probe finds this
    // engine's variant there; sets the geometry. False otherwise (the probe's
    // reason in m_bootRefusal).
    bool readBootSector();
    // Walks the root directory and every folder below it (deleted ones
    // whose first cluster is still free included) into m_entries; answers a
    // copy taken before linking.
    std::vector<FatEntryRecord> findEntriesRecursively();
    // Links m_entries by parentIndex: first child, then next siblings in
    // the order of m_entries.
    void maintainTreeStructure();
    void addChildEntry(uint32_t i);
    // Inserts the root record's children (all but a volume label) below
    // m_rootItem, red when deleted, and expands the root item.
    void createTreeStructure();
    // Writes the record's data into a new (or emptied) file at `path` and
    // gives it the entry's access and write times (the stored local times,
    // read in the local time zone). Live files follow their chain; deleted
    // files, and in a rebuild live files whose first cluster its FAT has
    // free, are read from their first cluster on, as long as the clusters
    // are still free. True when the whole size was written.
    bool saveFile(const std::string& path, const FatEntryRecord* record, FatSaveReport* report = nullptr);
    FileTimeText getListRow(const FatEntryRecord* record);
    std::u16string getFileSizeString(const FatEntryRecord* record);
    // The cluster after `cluster` in its chain, or the variant's end value
    // (0xFFFF, 0x0FFFFFFF) when the chain ends there.
    uint32_t getNextCluster(uint32_t cluster);
    // Drops the cached FAT pieces.
    void freeBuffers();

    // ---- pieces (also for a rebuild of a damaged volume) ----
    FatKind kind() const { return m_kind; }
    bool geometryValid() const { return m_geometry.has_value(); }
    const fat_layout::FatGeometry& geometry() const { return *m_geometry; }
    uint32_t firstClusterOf(const FatEntryRecord& record) const;
    // The raw FAT entry of a cluster; nullopt outside the FAT.
    std::optional<uint32_t> fatEntry(uint32_t cluster);
    fat_layout::FatValue fatValue(uint32_t cluster);
    // A chain from `first`: stops at its end, a value that is not a cluster,
    // a cluster already in `visited` (which gains every cluster taken), and
    // after `maxClusters`.
    std::vector<uint32_t> clusterChain(uint32_t first, uint64_t maxClusters, std::unordered_set<uint32_t>& visited);
    // The record a directory entry gives (name, deleted flag and fields;
    // parent and index left to the caller). `longName` is the checked long
    // name, if any.
    static FatEntryRecord recordFromEntry(const fat_layout::DirEntry& entry, const std::u16string* longName);
    // The long name that a run of long-name parts (in slot order, the one
    // before the short entry last) gives `entry`; nullopt when the run does
    // not belong to it.
    static std::optional<std::u16string> longNameFor(const std::vector<fat_layout::LongNamePart>& parts,
                                                     const fat_layout::DirEntry& entry);

    // ---- state ----
    std::array<uint8_t, kFatBootSectorSize> m_bootSector{};
    bool m_bootSectorValid = false;
    ProbeRefusal m_bootRefusal = ProbeRefusal::None;
    uint8_t m_sectorsPerCluster = 0;
    int64_t m_clusterSize = 0;
    int64_t m_volumeSizeBytes = 0;
    int64_t m_fatOffsetBytes = 0;
    int64_t m_fatBytes = 0;
    int64_t m_rootDirOffset = 0;
    int64_t m_rootDirBytes = 0;
    int64_t m_dataStart = 0;
    // Clusters of the root directory (FAT32), from its root-cluster field.
    std::vector<uint32_t> m_rootClusters;
    int32_t m_rootDirClusterCount = 0;
    // Directory clusters already read.
    std::unordered_set<uint32_t> m_visitedClusters;
    int32_t m_saveCount = 0;
    std::vector<FatEntryRecord> m_entries;
    std::vector<FatEntryRecord> m_resultEntries;
    // Candidate FAT positions of an advanced rebuild; empty in the standard scan.
    std::vector<int64_t> m_fatOffsetList;

    // ---- advanced mode (fat_advanced.cpp, steps in fat_advanced.h) ----
    // Volume offsets of 512-byte steps that begin like a FAT copy of this
    // variant, at most `maxCount` (a copy of m_fatCandidates).
    std::vector<int64_t> findFatEntries(uint64_t maxCount);
    // The rebuild's FAT and cluster size (sectors of 512 bytes).
    void loadFatAtOffset(int64_t offset, uint32_t sectorsPerCluster);
    // Finds every subdirectory's first cluster ("." and ".."), every
    // volume label and every sector that begins with a directory entry.
    void scanDirectoryEntries();
    // The geometry of the chosen copy (cluster 2 where the subdirectories
    // found say it lies; without them, where the chosen copy's run of copies
    // ends, by the spacing of the copies in m_fatOffsetList or else by the
    // FAT's own sectors, or (FAT32) at the label's sector; nothing is
    // rebuilt when none tells), the walk from its root, then the subdirectories
    // the root did not lead to below "ORPHAN ENTRY", and the directory
    // clusters no folder reached (a folder whose chain the FAT lost runs on
    // into the clusters after its first while they hold entries). Answers a
    // copy of m_entries.
    std::vector<FatEntryRecord> buildScannedEntries();
    std::vector<int64_t> m_fatCandidates;
    // Raised by loadFatAtOffset: the geometry is the rebuild's from then on
    // (saves included).
    int16_t m_advancedLayout = 0;
    int16_t m_advancedBytesPerSector = 0;
    uint8_t m_advancedSectorsPerCluster = 0;
    int64_t m_advancedFatOffset = 0;
    std::vector<fat_advanced::DotEntry> m_dotEntries;
    std::vector<uint64_t> m_labelOffsets;
    // Sectors whose first slot holds a directory entry (not "."), in volume order.
    std::vector<uint64_t> m_dirSectorOffsets;

protected:
    // Reads the FAT pieces that hold clusters 0..last (FAT16: all of it).
    void preloadFat(uint32_t lastCluster);

private:
    struct Level;
    bool readAt(uint64_t offset, void* buffer, size_t count);
    const uint8_t* nextSlot(Level& level);
    std::optional<uint32_t> nextDataCluster(uint32_t cluster, bool contiguous, bool freeOnly);
    bool writeData(const FatEntryRecord& record, platform::OutputFile& file, FatSaveReport& report);

    FatKind m_kind;
    std::optional<fat_layout::FatGeometry> m_geometry;
    // FAT pieces of kFatChunkBytes by piece number.
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_fatChunks;
    std::vector<FatEntryRecord*> m_lastChild;
    // Serialises getListRow, getFileSizeString, saveFile and FAT lookups.
    std::recursive_mutex m_engineLock;
};

}  // namespace halvern
