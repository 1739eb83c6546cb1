#pragma once
// Scanning kit volumes with the ext2/3/4 engine, and their oracles.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/ext/ext2.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {

struct ExtEngine {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    ext2Class engine;
    // Wires the engine to the recorders and `reader` (volume at byte 0).
    ExtEngine(readWriteInterface& reader, uint64_t volumeBytes);
    // The scan in the page's order; answers whether the superblock and the
    // descriptors were read.
    bool scan();
};

// Every record reachable from the root record, with its path ("a/b"); each
// record once. Fails the test on a loop.
struct ExtListed {
    std::string path;
    const ExtInodeEntry* record = nullptr;
};
std::vector<ExtListed> listRecords(const ext2Class& engine);

// `fls -r -p` lines: allocated folders, files and links.
struct ExtFls {
    uint32_t inode = 0;
    char type = 'r';  // 'd', 'r', 'l'
    std::string path;  // control characters shown as '^', as fls shows them
};
std::vector<ExtFls> readExtFls(const std::string& path);
// `icat` of each file by inode: size and sha256.
struct ExtIcat {
    uint64_t size = 0;
    std::string sha256;
};
std::map<uint32_t, ExtIcat> readExtIcat(const std::string& path);
// `debugfs ls -p` of every folder: inode -> mode.
std::map<uint32_t, uint32_t> readExtModes(const std::string& path);
// A path as fls shows it (control characters as '^').
std::string flsStyle(const std::string& path);

}  // namespace halvern::test
