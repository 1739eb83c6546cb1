#pragma once
// One entry of the NTFS engine: one slot of the MFT (standard and advanced
// modes: its position in m_entries is its record number; deep mode: its
// order of discovery). Linked into a tree by first child and next sibling,
// both positions in m_entries; 0 or less means none.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace halvern {

struct NtfsEntryRecord {
    // The slot's first four bytes ("FILE" for a FILE record); the browser uses
    // an entry only with this tag.
    std::array<char, 4> tag{};
    // The small fields share the tag's eight bytes (a volume holds millions
    // of entries).
    uint16_t flags = 0;   // record header flags: 0x0001 in use, 0x0002 directory
    char type = 0;        // 'D' for a folder
    uint8_t orphan = 0;   // 1 when its parent could not be used
    uint64_t recordOffset = 0;  // byte offset of the record on the volume
    // Name from the record's $FILE_NAME attributes (a long name before a DOS
    // 8.3 one); empty when it has none.
    std::u16string name;
    // Parent's record number (48 bits); read only while linking.
    int64_t parentIndex = 0;
    uint64_t size = 0;    // allocated size from the $FILE_NAME value
    uint64_t index = 0;   // own position in m_entries
    int64_t firstChild = 0;
    int64_t nextSibling = 0;
    // The record's own number (header 0x2C) and, for an extension record,
    // its base record's number (else 0).
    uint64_t recordNumber = 0;
    uint64_t baseRecord = 0;

    bool isFileTag() const { return std::memcmp(tag.data(), "FILE", 4) == 0; }
    bool inUse() const { return (flags & 0x0001) != 0; }
    bool isFolder() const { return type == 'D'; }
};

// Eight 8-byte fields, the name and the tag's eight bytes: about 150 bytes
// per entry with its name's own storage.
static_assert(sizeof(NtfsEntryRecord) <= 8 * 8 + sizeof(std::u16string) + 8);

}  // namespace halvern
