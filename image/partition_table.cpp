/*
 * Turns raw bytes of MBR, EBR and GUID partition table structures into plain structs. Nothing here
 * reads a disk: the caller supplies each sector or entry and acts on the values. The decoders
 * check only the length of the span, and a missing GPT signature is reported in the result instead
 * of refused.
 */
#include "image/partition_table.h"

#include <algorithm>
#include <cstring>

#include "common/endian.h"

namespace halvern {

std::array<MbrEntry, 4> decodeMbrEntries(std::span<const std::byte> sector) {
    std::array<MbrEntry, 4> out{};
    // A span shorter than 510 bytes (0x1BE + 4 * 16) yields four entries of type 0, which read as
    // empty slots.
    if (!fitsIn(sector.size(), kMbrEntryTable, 4 * kMbrEntrySize)) return out;
    const uint8_t* p = bytes(sector) + kMbrEntryTable;
    for (size_t i = 0; i < 4; ++i, p += kMbrEntrySize) {
        out[i].type = p[0x04];
        out[i].firstSector = loadLe32(p + 0x08);
        out[i].sectorCount = loadLe32(p + 0x0C);
    }
    return out;
}

std::optional<GptHeader> decodeGptHeader(std::span<const std::byte> sector) {
    if (sector.size() < kGptHeaderSize) return std::nullopt;
    const uint8_t* p = bytes(sector);
    GptHeader h;
    h.hasSignature = std::memcmp(p, "EFI PART", 8) == 0;
    h.partitionEntryLba = loadLe64(p + 0x48);
    h.entryCount = loadLe32(p + 0x50);
    h.entrySize = loadLe32(p + 0x54);
    return h;
}

bool GptEntry::unused() const {
    return std::all_of(typeGuid.begin(), typeGuid.end(), [](uint8_t b) { return b == 0; });
}

bool GptEntry::isMicrosoftReserved() const {
    // E3C9E316-0B5C-4DB8-817D-F92DF00215AE in its on-disk byte order.
    static constexpr std::array<uint8_t, 16> kMsr = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                     0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    return typeGuid == kMsr || name == u"Microsoft reserved partition";
}

GptEntry decodeGptEntry(std::span<const std::byte> entry) {
    GptEntry e;
    // The default entry has an all-zero type GUID, so a short span comes back as unused().
    if (entry.size() < kGptEntryMinSize) return e;
    const uint8_t* p = bytes(entry);
    std::memcpy(e.typeGuid.data(), p, 16);
    e.startingLba = loadLe64(p + 0x20);
    e.endingLba = loadLe64(p + 0x28);
    for (size_t i = 0; i < 36; ++i) {
        const char16_t c = char16_t(loadLe16(p + 0x38 + 2 * i));
        // A name of 36 characters has no NUL; the loop bound then ends it, at byte 128 of the
        // entry.
        if (c == 0) break;
        e.name.push_back(c);
    }
    return e;
}

}  // namespace halvern
