#pragma once
// The ext2/3/4 engine: superblock, group descriptors, inode tables, the names
// from every directory, the entry tree, list texts and extraction. It has the
// standard mode only and shows what is reachable from the root directory.
//
// Use by a page (each step on the page's worker):
//   auto* engine = new ext2Class;   // contract members written by the page
//   reader->baseOffset = volume.startSector * 512; engine->m_pReader = reader;
//   engine->m_volumeSizeBytes = volumeBytes(volume);
//   if (engine->readBootSector() && engine->readGroupDescriptors()) {
//       engine->parseGroups(); engine->parseDirectoryInodes();
//       engine->buildNodeMap(); engine->maintainParentChild();
//       engine->createTreeStructure();   // inserts the root item too
//   }
// Then, from any thread: getListRow, getFileSizeString, saveFile (serialised
// by the engine's lock). Tree items carry the address of an `ExtInodeEntry`
// inside m_nodeMap, valid while the engine lives.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesystems/engine_contract.h"
#include "filesystems/ext/ext_entry.h"
#include "filesystems/ext/ext_layout.h"
#include "platform/file.h"

namespace halvern {

// What a save did, beyond its answer.
struct ExtSaveReport {
    bool dataDamaged = false;  // some data could not be read or mapped; zeros stand in for it
    bool writeFailed = false;  // the output could not be written whole
    bool diskFull = false;
};

// A piece of a file's data: `count` blocks from logical block `logical`,
// at physical block `physical`; zeros when `zeros` (uninitialised extent).
struct ExtDataRun {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t count = 0;
    bool zeros = false;
};

// The three times handed to a saved file and shown in the list.
struct ExtFileTimes {
    std::optional<platform::FileInstant> created, accessed, modified;
};

// A name from a directory entry as text: UTF-8 where it is valid UTF-8 (the
// convention of Linux volumes), else Windows-1252, one character a byte.
std::u16string extNameText(std::string_view name);

class ext2Class : public EngineContract {
public:
    ext2Class() = default;
    ~ext2Class() = default;
    ext2Class(const ext2Class&) = delete;
    ext2Class& operator=(const ext2Class&) = delete;

    // ---- scan ----
    // Finds the superblock (at byte 1024, else a backup copy at the start of
    // its group) and takes the geometry. False when none is found.
    bool readBootSector();
    bool readGroupDescriptors();
    bool parseGroups();
    bool parseDirectoryInodes();
    bool buildNodeMap();
    bool maintainParentChild();
    bool createTreeStructure();

    // ---- records ----
    // The record with this key, null when there is none.
    const ExtInodeEntry* recordAt(int64_t key) const;
    // True when `record` is the address of a record in m_nodeMap.
    bool isRecord(const ExtInodeEntry* record) const;
    const ExtInodeEntry* rootRecord() const { return recordAt(ext_layout::kRootInode); }

    // ---- extraction and list texts ----
    // Writes the record's data into a new (or emptied) file at `path` and
    // gives it the inode's access and modification times. True when the
    // file was written whole from readable data.
    bool saveFile(const std::string& path, const ExtInodeEntry* record, ExtSaveReport* report = nullptr);
    FileTimeText getListRow(const ExtInodeEntry* record);
    std::u16string getFileSizeString(const ExtInodeEntry* record);
    ExtFileTimes getExtFileTimes(const ExtInodeEntry* record);
    // The data runs of an inode in logical order (extent tree or block map),
    // bounded by its size and the volume's blocks; `damaged` is set when a
    // part could not be read or made no sense. Holes are the gaps.
    std::vector<ExtDataRun> dataRuns(std::span<const uint8_t> inode, bool* damaged);
    // Appends the blocks of a classic block map (i_block's 15 entries) as
    // runs, each block at its logical place.
    bool FillarrayofBlocks(std::span<const uint8_t> iBlock, uint64_t fileBlocks, std::vector<ExtDataRun>& runs,
                           bool* damaged);

    // ---- state ----
    int64_t m_volumeSizeBytes = 0;
    std::vector<uint8_t> m_superblock;
    int64_t m_superblockOffset = 0;
    ext_layout::Superblock m_geometry;
    uint32_t m_groupCount = 0, m_inodesCount = 0, m_blockSize = 0, m_inodeSize = 0, m_inodesPerGroup = 0;
    uint64_t m_blocksCount = 0;
    bool m_fileTypeInEntries = false;
    std::vector<ext_layout::GroupDescriptor> m_groupDescriptors;
    // Records of the inodes in use, by inode number; emptied once the map is built.
    std::vector<ExtInodeEntry> m_inodeList;
    std::map<int64_t, ExtInodeEntry> m_nodeMap;
    uint32_t m_nextInodeIndex = 0;
    bool m_bDescriptorsRead = false;

private:
    struct DirLink {
        int64_t parent;
        uint32_t inode;
        std::string name;
        bool weak;
    };
    struct DirInode {
        uint32_t number;
        bool weak;
        std::vector<uint8_t> bytes;
    };
    bool readAt(uint64_t offset, void* buffer, size_t count) const;
    bool readInode(const ExtInodeEntry& record, std::vector<uint8_t>& out) const;
    void readInodeTable(uint32_t group);
    void walkDirectory(const DirInode& dir, std::unordered_set<uint64_t>& seenBlocks, std::vector<uint8_t>& block);
    void walkEntries(std::span<const uint8_t> bytes, const DirInode& dir);
    void extentRuns(std::span<const uint8_t> node, uint64_t fileBlocks, int depthLeft,
                    std::unordered_set<uint64_t>& visited, std::vector<ExtDataRun>& runs, bool* damaged);
    bool writeData(std::span<const uint8_t> inode, const ExtInodeEntry& record, platform::OutputFile& file,
                   ExtSaveReport& report);
    int64_t keyOf(uint32_t inodeNumber) const;

    std::vector<DirInode> m_directories;
    std::vector<DirLink> m_links;
    // Position in m_inodeList by inode number (0: none), while scanning.
    std::vector<uint32_t> m_positionByInode;
    std::unordered_set<const ExtInodeEntry*> m_recordAddresses;
    uint64_t m_volumeBytes = 0;  // what the reader reaches of the volume
    mutable std::recursive_mutex m_engineLock;
};

}  // namespace halvern
