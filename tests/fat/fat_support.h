#pragma once
// Scanning FAT volumes with the FAT16 and FAT32 engines in the page's
// order, listing what they found, and sleuthkit's listings.
#include <memory>
#include <string>
#include <vector>

#include "filesystems/fat/fat16.h"
#include "filesystems/fat/fat32.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {

struct FatEngine {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    std::unique_ptr<FatWalker> engine;
    bool accepted = false;

    // An engine of `kind` wired to the recorders, for the volume at
    // `startSector` of `reader`'s disk.
    FatEngine(FatKind kind, readWriteInterface& reader, int64_t startSector = 0, int64_t sizeBytes = 0);
    // The scan steps in the page's order; false when the boot sector is refused.
    bool scan();
};

// "a/b/c" paths of every entry reachable from the root record by first
// child / next sibling (volume labels left out). Fails the test on a loop.
struct ListedEntry {
    std::string path;
    const FatEntryRecord* record = nullptr;
    bool folder = false;
    bool deleted = false;
};
std::vector<ListedEntry> listEntries(const FatWalker& engine);

// `fls -r -p` lines of files and folders (volume labels and sleuthkit's
// virtual entries left out).
struct FlsEntry {
    std::string path;
    bool folder = false;
    bool deleted = false;
};
std::vector<FlsEntry> readFls(const std::string& path);

}  // namespace halvern::test
