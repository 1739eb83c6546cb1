#pragma once
// One entry of the ext2/3/4 engine: an inode named by a directory entry.
// Kept in the engine's m_nodeMap under its key: the inode number, or, for a
// further name of a hard-linked file, a key above every inode number.
// Linked into a tree by first child and next sibling keys; -1 means none.
#include <cstdint>
#include <string>

namespace halvern {

struct ExtInodeEntry {
    // The 8-bit name from the directory entry (empty for the root record).
    std::string name;
    // The inode this record shows (an alias record shows its inode again).
    uint32_t inodeNumber = 0;
    // Key of the parent record; -1 for none.
    int64_t parentInode = -1;
    uint16_t mode = 0;  // i_mode as read by the scan
    uint64_t size = 0;  // i_size (low and high halves)
    // Block of the inode table holding the inode, and the inode's index in it.
    uint64_t tableBlock = 0;
    uint32_t tableIndex = 0;
    int64_t firstChild = -1;
    int64_t nextSibling = -1;
    // The inode is not in use (no links, a deletion time, or a group whose
    // table was never initialised): its directory gives no name that a live
    // directory gave.
    bool weak = false;

    uint16_t type() const { return uint16_t(mode & 0xF000); }
    bool isFolder() const { return type() == 0x4000; }
    // Regular files and symbolic links are saved as files.
    bool isFile() const { return type() == 0x8000 || type() == 0xA000; }
};

}  // namespace halvern
