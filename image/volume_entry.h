#pragma once
// One volume found in the virtual disk. Travels by value from the volume list
// through the pages into every file-system engine.
#include <cstdint>
#include <string>

class VolumeEntry {
public:
    VolumeEntry() = default;
    VolumeEntry(const VolumeEntry& other) = default;
    // Takes its source by value and answers the assigned record by value.
    VolumeEntry operator=(VolumeEntry other);

    // File-system name; its users compare it without regard to case.
    std::u16string fileSystemName;
    // Never filled.
    std::u16string volumeLabel;
    // Running number of the volume as decimal text (list column "VOLUME").
    std::u16string indexText;
    // Size in MB as text, sometimes followed by blanks and "MB"; users take
    // its leading integer and shift it left by 20 to get bytes.
    std::u16string sizeText;
    // First 512-byte sector of the volume in the virtual disk.
    int64_t startSector = 0;
    // The volume's length in 512-byte sectors as its partition table entry,
    // its boot sector (sector scan) or the user's start and end sectors
    // (custom settings) give it; the End Sector of its row is startSector +
    // sectorCount - 1. 0 when none gave one.
    int64_t sectorCount = 0;
};
