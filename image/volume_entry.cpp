/*
 * Assigns one volume record to another by moving the texts out of the by-value parameter and
 * copying the numbers.
 */
#include "image/volume_entry.h"

VolumeEntry VolumeEntry::operator=(VolumeEntry other) {
    fileSystemName = std::move(other.fileSystemName);
    volumeLabel = std::move(other.volumeLabel);
    indexText = std::move(other.indexText);
    sizeText = std::move(other.sizeText);
    startSector = other.startSector;
    sectorCount = other.sectorCount;
    return *this;
}
