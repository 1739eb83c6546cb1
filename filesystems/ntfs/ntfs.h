#pragma once
// The NTFS engine: boot sector, $MFT, FILE records, the entry tree, list
// texts and extraction.
//
// Use by a page (each step on the page's worker unless said otherwise):
//   auto* engine = new ntfs;
//   engine->m_pTree = tree; engine->m_hOwnerWnd = page; engine->m_pReader = reader;
//   engine->m_pStatusText = status; engine->m_volume = volume;
//   engine->initTreeRoot(reader);
//   engine->readBootSector();               // answer not needed
//   engine->m_nMode = 1;                    // 1 standard, 3 deep
//   engine->ParsingBasedOnMFT();            // deep: engine->scanAllFileRecords();
//   engine->collectMftEntries();
//   engine->parseMftEntries(engine->m_entries);  // links, inserts the first level
// Then, from any thread: getListRow, getFileSizeString, saveFile (serialised by
// the engine's lock). Tree items carry `NtfsEntryRecord*` (as TreeItemData)
// into m_entries, valid while the engine lives.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/output_name.h"
#include "filesystems/engine_contract.h"
#include "filesystems/ntfs/ntfs_entry.h"
#include "filesystems/ntfs/ntfs_layout.h"
#include "platform/file.h"

namespace halvern {

using ntfs_layout::ClusterRun;

// A FILE record as read and fixed up, with its attribute headers.
struct ParsedMftRecord {
    ntfs_layout::RecordHeader header;
    uint64_t recordOffset = 0;
    std::array<uint8_t, ntfs_layout::kRecordSize> bytes{};
    std::vector<ntfs_layout::AttributeHeader> attributeHeaders;
    bool readOk = false;
    bool fixupsIntact = false;

    bool isFile() const { return readOk && ntfs_layout::isFileSignature(bytes); }
    std::span<const uint8_t> span() const { return bytes; }
};

// The fixed texts of a data attribute's storage.
inline constexpr const char16_t* kTextCompressed = u"Compressed";
inline constexpr const char16_t* kTextEncrypted = u"Encrypted";
inline constexpr const char16_t* kTextNormal = u"Normal";

// The description of a file's data: its unnamed $DATA attribute.
struct DatStruct {
    uint32_t valueOffset = 0;  // resident: of the value in the record; non-resident: of the run list in the attribute
    uint32_t valueLength = 0;  // resident: value length; non-resident: run-list length
    uint16_t compressionUnitExponent = 0;
    uint64_t startVcn = 0;
    uint64_t lastVcn = 0;
    char kind = 0;  // 'R' resident, 'N' non-resident, 0 none
    const char16_t* compressionText = nullptr;
    uint64_t allocatedSize = 0;
    uint64_t realSize = 0;
    uint64_t initializedSize = 0;
    uint16_t flags = 0;
};

struct FileTimeStructure {
    uint64_t creationTime = 0;  // FILETIME, UTC
    uint64_t modificationTime = 0;
    uint64_t accessTime = 0;
    std::u16string attributeLetters;
};

// One compression unit's working buffers.
struct CompressionUnitBuffer {
    uint8_t* output = nullptr;
    const uint8_t* input = nullptr;
    uint64_t inputLength = 0;
    uint64_t outputLength = 0;
    uint64_t bufferSize = 0;
};

// What a save did, beyond its answer.
struct NtfsSaveReport {
    std::string path;           // the file written ("" when none was created)
    bool dataDamaged = false;   // some data could not be read or decoded; zeros stand in for it
    bool writeFailed = false;   // the output could not be written whole
    bool diskFull = false;      // ... because the disk is full
    bool stopped = false;       // the stop request ended the save inside the file's data (file removed)
};

class ntfs : public EngineContract {
public:
    ntfs();
    ~ntfs();
    ntfs(const ntfs&) = delete;
    ntfs& operator=(const ntfs&) = delete;

    // ---- contract ----
    // Sets the reader's base offset to the volume start and inserts the root
    // item when a tree is set. The reader is not kept (m_pReader is the page's).
    bool initTreeRoot(readWriteInterface* reader);
    // Reads volume sector 0 into m_bootSector. With a usable NTFS boot sector
    // m_volumeSizeBytes is the volume's size; otherwise it comes from the
    // record's sector count, else from the size text (up to the next MB).
    // Each is bounded by the disk. True when the size is nonzero.
    bool readBootSector();
    bool createTreeStructure(std::vector<NtfsEntryRecord>& entries);
    // Writes entry `index`'s data (decimal text) into a new file named by the
    // entry's name, below `outputFolder` (a path that exists), and gives it the
    // entry's access and write times. With `claims`, the file's path is claimed
    // there so that two entries never share a path. True when the file was
    // written whole; `report` says what went wrong otherwise.
    bool saveFile(const std::string& index, const std::string& outputFolder, NtfsSaveReport* report = nullptr,
                  OutputPathClaims* claims = nullptr);
    FileTimeText getListRow(const NtfsEntryRecord* entry);
    std::u16string getFileSizeString(int64_t index);

    // ---- standard scan ----
    bool ParsingBasedOnMFT();
    void collectMftEntries();
    void parseMftEntries(std::vector<NtfsEntryRecord>& entries);
    void linkOrphanEntries(std::vector<NtfsEntryRecord>& entries);
    void linkDeepEntries(std::vector<NtfsEntryRecord>& entries);
    void freeEntryNames();

    // ---- advanced and deep modes ----
    int scanForMftCandidates(int max);
    bool selectMftCandidate(int n);
    void scanAllFileRecords();

    // ---- records ----
    ParsedMftRecord getMftEntry(int64_t n);
    DatStruct getDatStruct(const ParsedMftRecord& record);
    FileTimeStructure getFileTimeStructure(uint64_t recordOffset);
    void parseEntryAt(uint64_t recordOffset, int64_t n);
    void parseFileNameAttribute(const ParsedMftRecord& record, int64_t n);
    // Reads and fixes up the record at a volume offset. The record read last
    // is kept: the list texts and the save of one entry read it once.
    ParsedMftRecord readRecordAt(uint64_t recordOffset);
    // A record already read into memory (a scan's window or chunk), fixed up.
    static ParsedMftRecord recordFromBytes(const uint8_t* bytes, uint64_t recordOffset);

    // ---- runs, attribute lists, compression ----
    std::vector<ClusterRun> getRun2(uint64_t recordOffset, uint32_t attributeType);
    std::vector<ClusterRun> getRun(uint64_t recordOffset);
    void setAttributListVector(const ParsedMftRecord& record);
    bool AttributeListDataToFile(const DatStruct& data);
    bool ntfs_uncompress_setup(CompressionUnitBuffer* buffer, uint32_t clusters, const uint8_t* input,
                               uint8_t* output);
    int ntfs_uncompress_compunit(CompressionUnitBuffer* buffer);

    // ---- state ----
    bool m_bMftFound = false;
    bool m_bHasData = false;
    bool m_bDataInExtensions = false;
    uint16_t m_nCompressionUnit = 0;
    int32_t m_nRecordsPerCluster = 0;
    uint64_t m_nAttrClusters = 0;
    int64_t m_volumeSizeBytes = 0;
    int64_t m_nMftOffset = 0;
    int64_t m_nRecordOffset = 0;
    std::u16string m_strFileName;
    // Records holding parts of the file's unnamed data, in VCN order.
    std::vector<uint64_t> m_attrListRecords;
    std::vector<NtfsEntryRecord> m_mftCandidates;
    std::vector<ClusterRun> m_runs;     // the $MFT's runs during a scan
    std::vector<ClusterRun> m_allRuns;  // a file's runs gathered from its records
    std::array<uint8_t, ntfs_layout::kBootSectorSize> m_bootSector{};
    bool m_bHasBootSector = false;
    int64_t m_clusterSize = 0;
    std::vector<NtfsEntryRecord> m_entries;
    std::string m_outputPath;  // the path last written by saveFile
    int64_t m_nOrphanIndex = -1;
    int64_t m_nRootIndex = 5;
    int32_t m_nMode = 0;

private:
    struct DataExtents;
    bool bootUsable(ntfs_layout::BootSector* boot = nullptr) const;
    uint64_t volumeClusters() const;
    // The volume's size in bytes from its boot sector's sector count (else
    // from the size text), never more than the disk holds from its start.
    int64_t measureVolume() const;
    bool readAt(uint64_t offset, void* buffer, size_t count) const;
    void fillEntry(const ParsedMftRecord& record, int64_t n, std::vector<NtfsEntryRecord>& entries);
    std::vector<ClusterRun> mftRunsFrom(const ParsedMftRecord& mftRecord, uint64_t* mftBytes);
    int64_t positionOfRecord(uint64_t recordNumber, bool byHeader = false);
    bool gatherData(int64_t n, DataExtents& out);
    std::vector<ntfs_layout::AttributeListEntry> readAttributeList(const ParsedMftRecord& record, bool* damaged);
    bool writeData(const DataExtents& data, platform::OutputFile& file, NtfsSaveReport& report);
    void linkStandard(std::vector<NtfsEntryRecord>& entries);
    enum class WindowScan { MftSearch, Candidates, Deep };
    void scanWindows(WindowScan purpose, int max);
    bool deriveClusterSize(const ParsedMftRecord& mftRecord);
    void applyExtensionNames(std::vector<NtfsEntryRecord>& entries);
    void resetScanState();
    // Reads go relative to the volume's start moved by `shiftBytes`.
    void shiftVolumeStart(int64_t shiftBytes);

    // Serialises getListRow, getFileSizeString and saveFile.
    std::recursive_mutex m_engineLock;
    // Record number -> position, for volumes whose positions are not record
    // numbers (deep mode, damaged $MFT); built on first need.
    std::unordered_map<uint64_t, int64_t> m_positionByRecord;
    bool m_positionMapBuilt = false;
    // The $MFT's data size in bytes (bounds the records collected).
    uint64_t m_mftDataBytes = 0;
    // Names found in extension records, for their base records (record
    // number -> the name and its parent).
    struct ExtensionName {
        std::u16string name;
        int64_t parent = 0;
        uint64_t size = 0;
        bool folder = false;
        uint16_t parentSequence = 0;
    };
    // Keyed by the base's record number; in deep mode by deepKey(number,
    // sequence), as records of several MFTs may share numbers.
    std::unordered_map<uint64_t, ExtensionName> m_extensionNames;
    // Deep mode, one per entry found: the record's sequence number, its
    // parent reference's sequence number, and whether its header carries its
    // own record number (NTFS 3.1).
    struct DeepLink {
        uint16_t sequence = 0;
        uint16_t parentSequence = 0;
        bool numbered = false;
        // A base record whose names all lie in extension records: named
        // once the scan has met them, else dropped.
        bool nameless = false;
    };
    std::vector<DeepLink> m_deepLinks;
    // Names the deep scan's nameless base records from their extension
    // records and drops those left without a name.
    void nameFromExtensions();
    // Drops the deep scan's entries that lie in the $MFTMirr's clusters.
    void dropMirrorRecords(const ntfs_layout::BootSector* boot);
    // Keeps the deep scan's entries for which keep(position) holds, in order.
    template <typename Keep>
    void keepDeepEntries(Keep keep);
    platform::OutputFile* m_outputFile = nullptr;
    // The record readRecordAt read last (valid while m_lastRecordValid).
    ParsedMftRecord m_lastRecord;
    bool m_lastRecordValid = false;
};

}  // namespace halvern
