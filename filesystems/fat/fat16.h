#pragma once
// The FAT16 engine: the FAT walker with a fixed root directory after the
// FATs and 16-bit FAT entries. The scan steps, in the page's order:
// initTreeRoot, readBootSector, readFatTable, readRootDirectory,
// findEntriesRecursively, maintainTreeStructure, createTreeStructure.
#include "filesystems/fat/fat_walker.h"

namespace halvern {

class Fat16Class : public FatWalker {
public:
    Fat16Class() : FatWalker(FatKind::Fat16) {}
    // Holds the FAT in memory (at most 128 KiB are ever used).
    void readFatTable();
    // The root directory: root entries x 32 bytes after the FATs.
    void readRootDirectory();
};

}  // namespace halvern
