#pragma once
// Scanning HFS+ volumes with the engine, and reading the sleuthkit oracles.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/hfsplus/hfsplus.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {

// An engine wired to recorders, as the scan page wires it.
struct HfsScan {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    HFSP engine;
    // Answers what the worker would: the three reading steps all succeeded.
    bool read = false;
};

// One scan in the worker's order: mode 1 standard, 3 deep.
std::unique_ptr<HfsScan> scanHfs(readWriteInterface& reader, int mode, int64_t sizeBytes = 0);

// "a/b/c" paths of every entry reachable from the first tree level (the
// children of CNID 2, and in deep mode "ORPHAN_ENTRY"), by first child and
// next sibling; fails the test on a loop.
struct HfsListed {
    std::string path;  // UTF-8, names as stored
    uint32_t cnid = 0;
    bool folder = false;
};
std::vector<HfsListed> listHfs(const HFSP& engine);

// One line of `fls -r -p -f hfs`: the CNID, the path, the kind ('r', 'd', 'l').
struct HfsFls {
    uint32_t inode = 0;
    std::string path;
    char kind = 'r';
};
std::vector<HfsFls> readHfsFls(const std::string& path);

// fls shows control characters (NUL, "\r") as '^' and a stored "/" as ":".
std::string flsView(std::u16string_view name);

}  // namespace halvern::test
