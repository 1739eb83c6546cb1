#pragma once
// Scanning kit volumes with the NTFS engine, and the sleuthkit oracles.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesystems/ntfs/ntfs.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {

struct ScannedVolume {
    std::string imagePath;
    FlatFileReader reader;
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    std::unique_ptr<ntfs> engine;
};

// Opens a raw volume image and wires an engine to recorders (no scan yet).
std::unique_ptr<ScannedVolume> openVolume(const std::string& imagePath, int64_t sizeMb = 0);
// The standard scan, in the page's order.
// One scan in the page's order: mode 1 standard, 3 deep.
void runScan(ntfs& engine, readWriteInterface& reader, int mode);
void standardScan(ScannedVolume& v);
void deepScan(ScannedVolume& v);

// "a/b/c" paths of every entry reachable from the root folder (the orphan
// folder as "ORPHAN_ENTRY"), by walking first child / next sibling; each with
// its position in m_entries. Fails the test on a loop.
struct ListedEntry {
    std::string path;
    int64_t position = 0;
    bool folder = false;
    bool deleted = false;
};
std::vector<ListedEntry> listEntries(const ntfs& engine, bool fromOrphanFolder = false);

// One entry of `fls -r -p` output: the record number, its path ('$OrphanFiles/'
// kept), whether it is a folder and deleted. Named streams are folded into
// their file; unnamed orphan slots ("OrphanFile-N") are dropped.
struct FlsEntry {
    uint64_t inode = 0;
    std::string path;
    bool folder = false;
    bool deleted = false;
};
std::vector<FlsEntry> readFls(const std::string& path);

}  // namespace halvern::test
