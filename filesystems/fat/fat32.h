#pragma once
// The FAT32 engine: the FAT walker with the root directory in clusters,
// from the boot sector's root-cluster field along its chain, and 28-bit FAT
// entries. The scan steps, in the page's order: initTreeRoot,
// readBootSector, countRootDirClusters, readRootDirectory,
// findEntriesRecursively, maintainTreeStructure, createTreeStructure.
#include "filesystems/fat/fat_walker.h"

namespace halvern {

class Fat32Class : public FatWalker {
public:
    Fat32Class() : FatWalker(FatKind::Fat32) {}
    // Follows the root directory's chain (at most a directory's 65 536
    // entries); answers its length in clusters, 0 when it has none.
    int32_t countRootDirClusters();
    // The root directory's clusters become the walk's first directory.
    void readRootDirectory();
};

}  // namespace halvern
