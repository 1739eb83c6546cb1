/*
 * Turns raw directory bytes into entry sets and splits packed timestamps into calendar fields,
 * without I/O or shared state. Decoding first measures how many secondaries really belong to the
 * file entry, and the stream, name and checksum steps then stay within that count. A damaged set
 * still yields the fields it has, with checksumValid left false. The directory scan uses slotCount
 * to step to the next set.
 */
#include "filesystems/exfat/exfat_layout.h"

#include "common/endian.h"

namespace halvern::exfat_layout {

uint16_t entrySetChecksum(const uint8_t* first, size_t slotCount) {
    uint16_t sum = 0;
    const size_t n = slotCount * kSlotSize;
    for (size_t i = 0; i < n; ++i) {
        if (i == 2 || i == 3) continue;
        uint8_t b = first[i];
        if (i % kSlotSize == 0 && b != 0) b |= kTypeInUseBit;
        // Rotates the 16-bit sum right by one, then adds the byte modulo 65536: sum 1 and byte
        // 0x85 give 0x8000 + 0 + 0x85 = 0x8085.
        sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

std::optional<EntrySet> decodeEntrySet(std::span<const uint8_t> dir, size_t offset) {
    if (!fitsIn(dir.size(), offset, kSlotSize)) return std::nullopt;
    const uint8_t* p = dir.data() + offset;
    if (!isFileEntryType(p[0])) return std::nullopt;
    EntrySet s;
    s.entryType = p[0];
    s.secondaryCount = p[0x01];
    s.setChecksum = loadLe16(p + 0x02);
    s.attributes = loadLe16(p + 0x04);
    s.createTimestamp = loadLe32(p + 0x08);
    s.modifyTimestamp = loadLe32(p + 0x0C);
    s.accessTimestamp = loadLe32(p + 0x10);
    s.create10ms = p[0x14];
    s.modify10ms = p[0x15];
    s.utcOffsets[0] = p[0x16];
    s.utcOffsets[1] = p[0x17];
    s.utcOffsets[2] = p[0x18];

    const bool live = inUse(p[0]);
    // The secondaries that belong to this file entry: as many as it names,
    // inside the buffer, each a secondary of the same in-use state (a slot
    // of another state, or a primary, begins something else).
    size_t present = 0;
    while (present < s.secondaryCount) {
        const size_t at = offset + (present + 1) * kSlotSize;
        if (!fitsIn(dir.size(), at, kSlotSize)) break;
        const uint8_t type = dir[at];
        if (!isSecondaryType(type) || inUse(type) != live) break;
        ++present;
    }
    // If the count names 3 but the third slot is 0x85, present is 2 and slotCount 3, so the caller
    // resumes at that new file entry.
    s.slotCount = 1 + present;

    size_t k = 0;
    if (present > 0) {
        const uint8_t* q = p + kSlotSize;
        // Masking bit 7 lets 0xC0 and 0x40 both match; the loop above already checked the state.
        if ((q[0] & 0x7F) == (kTypeStream & 0x7F)) {
            s.hasStream = true;
            s.streamEntryType = q[0];
            s.secondaryFlags = q[0x01];
            s.nameLength = q[0x03];
            s.validDataLength = loadLe64(q + 0x08);
            s.firstCluster = loadLe32(q + 0x14);
            s.dataLength = loadLe64(q + 0x18);
            k = 1;
        }
    }
    // The name entries right after the stream extension (or the file entry).
    for (; k < present && s.nameEntries < kMaxNameEntries; ++k) {
        const uint8_t* q = p + (k + 1) * kSlotSize;
        if ((q[0] & 0x7F) != (kTypeName & 0x7F)) break;
        ++s.nameEntries;
        // A NUL ends this entry's piece only; a following name entry is still appended.
        bool ended = false;
        for (size_t u = 0; u < kNameUnitsPerEntry && !ended; ++u) {
            const char16_t c = char16_t(loadLe16(q + 2 + 2 * u));
            if (c == 0)
                ended = true;
            else if (s.name.size() < kMaxNameUnits)
                s.name.push_back(c);
        }
    }
    s.checksumValid = present == s.secondaryCount && s.secondaryCount > 0 &&
                      entrySetChecksum(p, s.slotCount) == s.setChecksum;
    return s;
}

// Fields are not range-checked: 0 gives month 0 and day 0, and seconds can reach 62. 0x00210000
// gives 1980-01-01 00:00:00.
Timestamp decodeTimestamp(uint32_t value) {
    Timestamp t;
    t.second = int(value & 0x1F) * 2;
    t.minute = int((value >> 5) & 0x3F);
    t.hour = int((value >> 11) & 0x1F);
    t.day = int((value >> 16) & 0x1F);
    t.month = int((value >> 21) & 0x0F);
    t.year = 1980 + int(value >> 25);
    return t;
}

}  // namespace halvern::exfat_layout
