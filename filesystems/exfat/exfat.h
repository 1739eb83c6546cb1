#pragma once
// The exFAT engine ("Fat64"): boot sector, directory walk into entry
// records, the tree's first level, list texts and extraction.
//
// Use by a page (each step on the page's worker unless said otherwise):
//   auto* engine = new Fat64Class;
//   engine->m_pTree = tree; engine->m_hOwnerWnd = page; engine->m_pReader = reader;
//   engine->m_pStatusText = status; engine->m_volume = volume;
//   engine->initTreeRoot(reader);
//   engine->m_volumeSizeBytes = volumeBytes(volume);
//   if (!engine->readBootSector()) ...      // "Selected Drive is not in exFat Format"
//   if (!engine->readRootCluster()) ...     // "error..."
//   engine->m_resultEntries = engine->findEntriesRecursively();
//   engine->maintainTreeStructure();
//   engine->createTreeStructure();
// Then, from any thread: getListRow, getFileSizeString, saveFile (serialised
// by the engine's lock). Tree items carry `ExFatEntryRecord*` (as
// TreeItemData) into m_entries, valid while the engine lives; nothing is
// added to m_entries after maintainTreeStructure.
//
// Geometry comes from the boot sector alone, checked by the exFAT probe
// (sector and cluster shifts, FAT and heap inside the volume); clusters
// outside the heap end any walk before they are read.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/engine_contract.h"
#include "filesystems/exfat/exfat_entry.h"
#include "filesystems/exfat/exfat_layout.h"
#include "platform/file.h"

namespace halvern {

// Clusters already met by one walk, kept as runs (a chain of consecutive
// clusters costs one element), so that a loop on a damaged volume ends the
// walk and memory stays proportional to the fragments.
class ClusterRunSet {
public:
    // Answers false when `cluster` was there already.
    bool insert(uint32_t cluster);
    bool contains(uint32_t cluster) const;
    void clear() { m_runs.clear(); }
    size_t runCount() const { return m_runs.size(); }

private:
    std::map<uint32_t, uint32_t> m_runs;  // first cluster -> one past the last
};

// Why a save did not give the whole file.
struct ExFatSaveReport {
    bool created = false;      // the output file was made
    bool dataMissing = false;  // a chain ended, left the heap, looped, or a cluster could not be read
    bool writeFailed = false;
    bool diskFull = false;
};

class Fat64Class : public EngineContract {
public:
    Fat64Class();
    ~Fat64Class();
    Fat64Class(const Fat64Class&) = delete;
    Fat64Class& operator=(const Fat64Class&) = delete;

    // ---- contract ----
    // Sets the reader's base offset to the volume start, keeps the reader as
    // m_pReader and inserts the root item when a tree is set. Always true.
    bool initTreeRoot(readWriteInterface* reader);
    // Reads volume sector 0 into m_bootSector; true for a sound exFAT boot
    // sector ("cant read file" in a box when it cannot be read).
    bool readBootSector();
    // Reads the root directory, along its FAT chain, into
    // m_rootClusterBuffer. False when its first cluster lies outside the
    // heap or the buffer cannot be had.
    bool readRootCluster();
    // The walk from the root: every entry set of every directory reachable
    // (live folders first, then deleted ones), into m_entries. Answers a
    // copy of m_entries.
    std::vector<ExFatEntryRecord> findEntriesRecursively();
    // Links m_entries by first child and next sibling, children in the order
    // of m_entries.
    void maintainTreeStructure();
    void addChildEntry(uint32_t index);
    // Inserts the root record's children below m_rootItem and expands it.
    void createTreeStructure();
    // Writes the record's data into a new (or emptied) file at `path` and
    // sets its access and modification times. True when the whole file was
    // written.
    bool saveFile(const std::string& path, const ExFatEntryRecord* record, ExFatSaveReport* report = nullptr);
    FileTimeText getListRow(const ExFatEntryRecord* record);
    std::u16string getFileSizeString(const ExFatEntryRecord* record);

    // ---- volume ----
    // The FAT entry of a heap cluster: its successor when that is a heap
    // cluster, else -1 (end of chain, bad cluster, free, reserved, outside
    // the heap, unreadable, or the drive-formatted mode).
    int64_t getNextCluster(uint32_t cluster);
    // Byte position of a heap cluster on the volume.
    uint64_t clusterPosition(uint32_t cluster) const;
    bool isHeapCluster(uint32_t cluster) const {
        return cluster >= exfat_layout::kFirstCluster && uint64_t(cluster) - exfat_layout::kFirstCluster < m_heapClusters;
    }
    // The bytes a file holds (DataLength) and the part of them written
    // (ValidDataLength, at most DataLength).
    static uint64_t fileBytes(const ExFatEntryRecord& r) { return r.dataLength; }
    static uint64_t validBytes(const ExFatEntryRecord& r) { return std::min(r.validDataLength, r.dataLength); }

    // ---- advanced mode (exfat_advanced.cpp) ----
    // Volume offsets of 512-byte steps that begin like a FAT (F8 FF FF FF
    // FF FF FF FF), at most `max`.
    std::vector<int64_t> findFatEntries(uint64_t max);
    // Volume offsets where a cluster heap may start: the heap that the
    // boot sector's root directory and up-case table agree on, tried with
    // the boot sector's cluster size and each offered one; at most max + 1.
    std::vector<int64_t> findHeapOffsetEntries(uint64_t max);
    // The cluster size of the rebuild: 2^shift sectors of 512 bytes.
    void setClusterShift(uint8_t shift);
    // Scans the volume for root directories, up-case tables and entry sets.
    void scanDirectoryEntries();
    // The records from the chosen FAT and heap: the root directory of that
    // heap walked as in the standard scan, then the entry sets no folder
    // reached below "ORPHAN ENTRY". When the chosen heap is not the one the
    // FAT's root directory and up-case table agree on, the heap they agree
    // on after the FAT is taken. Answers a copy of m_entries.
    std::vector<ExFatEntryRecord> buildScannedEntries(int64_t heapOffset, int64_t fatOffset);
    std::vector<int64_t> m_fatCandidates;
    std::vector<int64_t> m_heapCandidates;
    std::vector<int64_t> m_fatOffsetList;
    std::vector<int64_t> m_heapOffsetList;
    int32_t m_advancedLayout = 0;
    int64_t m_advancedHeapOffset = 0;
    std::vector<int64_t> m_scannedEntrySets;
    int64_t m_rootRegionStart = 0;

    // ---- state ----
    int64_t m_volumeSizeBytes = 0;
    std::array<uint8_t, 512> m_bootSector{};
    uint8_t m_sectorsPerClusterShift = 0;
    uint64_t m_bytesPerSector = 0;
    uint64_t m_sectorsPerCluster = 0;
    uint64_t m_clusterSize = 0;
    int64_t m_fatOffsetBytes = 0;
    int64_t m_clusterHeapOffsetBytes = 0;
    uint32_t m_rootDirectoryCluster = 0;
    // Heap clusters usable: the boot sector's count, cut to the volume.
    uint64_t m_heapClusters = 0;
    uint64_t m_fatBytes = 0;
    std::vector<uint8_t> m_rootClusterBuffer;
    ExFatEntryRecord m_currentEntry;
    std::vector<ExFatEntryRecord> m_entries;
    std::vector<ExFatEntryRecord> m_resultEntries;

private:
    struct Directory;
    // A root directory met by the scan: its first slots name the bitmap and
    // the up-case table.
    struct ScannedRoot {
        uint64_t offset = 0;
        uint32_t upcaseCluster = 0;
        uint64_t upcaseLength = 0;
        uint32_t upcaseChecksum = 0;
    };
    std::vector<ScannedRoot> m_scannedRoots;
    std::vector<uint64_t> m_upcaseStarts;
    // Checksums of the up-case tables tried, by table position and length
    // (nullopt: the bytes could not be read). Each table is read and summed
    // once per scan, however many roots, heaps and cluster sizes point at it.
    std::map<std::pair<uint64_t, uint64_t>, std::optional<uint32_t>> m_upcaseSums;
    // Where `root`'s up-case table lies when the heap starts at `heap` with
    // the current cluster size; nullopt when the root cannot belong to it.
    std::optional<uint64_t> upcaseTableFor(const ScannedRoot& root, uint64_t heap) const;
    // Sums the tables named (position, length) that are not summed yet, in
    // one pass up the volume that reads each byte at most once.
    void sumUpcaseTables(std::vector<std::pair<uint64_t, uint64_t>> tables);
    std::optional<uint64_t> heapFor(const ScannedRoot& root, uint64_t heap);
    bool readAt(uint64_t offset, void* buffer, size_t count) const;
    // The clusters of a directory (at most kMaxDirectoryBytes of them), in
    // order; walks stop at a cluster met before by any directory.
    std::vector<uint32_t> directoryClusters(uint32_t first, bool chained, uint64_t lengthBytes);
    // Reads the clusters into one buffer (an entry set may cross a cluster
    // boundary); stops at the first cluster that cannot be read.
    std::vector<uint8_t> readClusters(const std::vector<uint32_t>& clusters);
    // Parses one directory's bytes into records below `parent`; folders
    // found are appended to `folders`.
    void parseDirectory(std::span<const uint8_t> bytes, uint32_t parent, bool isRoot,
                        std::vector<uint32_t>& folders);
    void takeSet(const exfat_layout::EntrySet& set, ExFatEntryRecord& r) const;
    bool writeRun(platform::OutputFile& file, uint64_t position, uint64_t count, ExFatSaveReport& rep,
                  std::vector<uint8_t>& buffer);

    // Serialises getListRow, getFileSizeString and saveFile.
    std::recursive_mutex m_engineLock;
    // Directory clusters read by this scan.
    ClusterRunSet m_visitedClusters;
    // The FAT block last read (FAT lookups come in order along a chain).
    std::vector<uint8_t> m_fatBlock;
    uint64_t m_fatBlockStart = UINT64_MAX;
};

}  // namespace halvern
