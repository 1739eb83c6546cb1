#pragma once
// One file or folder of a FAT16 or FAT32 volume as the engines record it.
// Records live in the engine's m_entries; `index` is the record's position
// there. Linked into a tree by first child and next sibling (addresses of
// records in the same m_entries, null for none).
#include <cstdint>
#include <string>

#include "filesystems/fat/fat_layout.h"

namespace halvern {

struct FatEntryRecord {
    uint8_t attribute = 0;
    uint8_t createTimeTenths = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t firstClusterHigh = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t firstClusterLow = 0;
    uint32_t size = 0;
    // 1 when the directory entry was deleted.
    uint8_t deleted = 0;
    // The long name, or the short name as shown ("NAME.EXT").
    std::u16string name;
    // Position of the record of the folder that holds the entry (0: the
    // root directory).
    uint32_t parentIndex = 0;
    uint32_t index = 0;
    FatEntryRecord* firstChild = nullptr;
    FatEntryRecord* nextSibling = nullptr;

    bool isFolder() const { return fat_layout::isDirectoryAttribute(attribute); }
    bool isVolumeLabel() const { return fat_layout::isVolumeLabelAttribute(attribute); }
};

}  // namespace halvern
