#pragma once
// Scanning kit volumes with the exFAT engine, and the sleuthkit listings.
#include <memory>
#include <string>
#include <vector>

#include "filesystems/exfat/exfat.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {

// An engine wired to recorders over any reader (no scan yet).
struct ExFatScan {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    std::unique_ptr<Fat64Class> engine;
    // The scan page's steps; answers false where the page stops (boot sector
    // or root refused).
    bool run();
};
std::unique_ptr<ExFatScan> exfatEngine(readWriteInterface& reader, uint64_t volumeBytes);

struct ScannedExFat {
    FlatFileReader reader;
    std::unique_ptr<ExFatScan> scan;
    Fat64Class& engine() { return *scan->engine; }
};
// Opens a raw volume image and runs the standard scan.
std::unique_ptr<ScannedExFat> scanExFatImage(const std::string& imagePath);

// "a/b/c" paths of every record reachable from the root record by first
// child / next sibling, with the record. Fails the test on a loop.
struct ListedRecord {
    std::string path;
    const ExFatEntryRecord* record = nullptr;
};
std::vector<ListedRecord> listRecords(const Fat64Class& engine);

// One file or folder of `fls -r -p` on an exFAT volume; the volume's own
// entries (label, bitmap, up-case table) and the virtual ones are left out.
struct FlsEntry {
    uint64_t inode = 0;
    std::string path;
    bool folder = false;
    bool deleted = false;
};
std::vector<FlsEntry> readFls(const std::string& path);

}  // namespace halvern::test
