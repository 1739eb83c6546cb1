#pragma once
// One file or folder of the exFAT engine: the fields of its entry set,
// carried as stored, and its links. Element 0 of the engine's m_entries is
// the root record ("DUMMY ENTRY"); it is told by its position, never by its
// name.
#include <array>
#include <cstdint>
#include <string>

namespace halvern {

struct ExFatEntryRecord {
    uint8_t entryType = 0;  // file entry: 0x85 in use, 0x05 deleted
    uint16_t attributes = 0;
    uint32_t createTimestamp = 0;
    uint32_t modifyTimestamp = 0;
    uint32_t accessTimestamp = 0;
    uint8_t create10ms = 0;
    uint8_t modify10ms = 0;
    std::array<uint8_t, 3> utcOffsets{};  // create, modify, access
    uint8_t streamEntryType = 0;          // 0xC0 in use, 0x40 deleted, 0 none
    uint8_t secondaryFlags = 0;           // bit 0 AllocationPossible, bit 1 NoFatChain
    uint8_t nameLength = 0;
    uint64_t validDataLength = 0;
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    std::u16string name;
    uint32_t parentIndex = 0;  // position of the parent record in m_entries
    uint32_t index = 0;        // own position in m_entries
    ExFatEntryRecord* firstChild = nullptr;
    ExFatEntryRecord* nextSibling = nullptr;
    // The set's checksum matched over all the secondaries it names.
    bool checksumValid = false;

    bool deleted() const { return entryType == 0x05; }
    // Folder values of the attributes (all 16 bits): the scan reads the
    // content of each; the tree and the browser's walks take 0x14 for a
    // file.
    bool isScanFolder() const {
        switch (attributes) {
            case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x30: return true;
            default: return false;
        }
    }
    bool isFolder() const { return isScanFolder() && attributes != 0x14; }
};

}  // namespace halvern
