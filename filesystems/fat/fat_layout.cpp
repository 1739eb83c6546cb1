#include "filesystems/fat/fat_layout.h"

#include <algorithm>
#include <cstddef>

#include "common/endian.h"
#include "common/text.h"

namespace halvern::fat_layout {

std::optional<FatGeometry> fatGeometry(const FatBootSector& boot) {
    if (boot.kind == FatKind::Fat12) return std::nullopt;
    if (boot.bytesPerSector == 0 || boot.sectorsPerCluster == 0) return std::nullopt;
    FatGeometry g;
    g.kind = boot.kind;
    g.bytesPerSector = boot.bytesPerSector;
    g.sectorsPerCluster = boot.sectorsPerCluster;
    const uint64_t bps = boot.bytesPerSector;
    g.clusterBytes = bps * boot.sectorsPerCluster;
    g.totalBytes = boot.totalSectors * bps;
    g.fatOffset = uint64_t(boot.reservedSectors) * bps;
    g.fatBytes = uint64_t(boot.sectorsPerFat) * bps;
    g.fatEntries = g.fatBytes / g.entryBytes();
    const uint64_t fatsEnd = g.fatOffset + uint64_t(boot.fatCount) * g.fatBytes;
    if (g.kind == FatKind::Fat16) {
        g.rootDirOffset = fatsEnd;
        g.rootDirBytes = uint64_t(boot.rootEntryCount) * kDirEntrySize;
    } else {
        g.rootCluster = boot.rootCluster;
    }
    // The probe rounds the root directory up to whole sectors.
    g.dataStart = boot.firstDataSector * bps;
    // The data area must begin after the last FAT copy and inside the volume; other layouts are
    // refused.
    if (g.dataStart < fatsEnd || g.dataStart > g.totalBytes) return std::nullopt;
    // Cluster numbers: the data area's, the FAT's and the variant's limits.
    uint64_t last = boot.clusterCount + 1;
    // Entries 0 and 1 map no cluster, so a third is needed for cluster 2.
    if (g.fatEntries < 3) return std::nullopt;
    // Entry n describes cluster n. With 5000 clusters the last is 5001, but a FAT of 4096 entries
    // lowers it to 4095.
    last = std::min<uint64_t>(last, g.fatEntries - 1);
    last = std::min<uint64_t>(last, g.kind == FatKind::Fat32 ? kFat32Bad - 1 : kFat16Bad - 1);
    if (last < 2) return std::nullopt;
    g.maxCluster = uint32_t(last);
    return g;
}

// The order of the tests matters: the bad mark is matched exactly before larger values count as
// end of chain, and only what remains is checked against the cluster range.
FatValue classifyFatValue(uint32_t raw, const FatGeometry& geometry) {
    const uint32_t v = maskedFatValue(raw, geometry.kind);
    const uint32_t bad = geometry.kind == FatKind::Fat32 ? kFat32Bad : kFat16Bad;
    if (v == 0) return FatValue::Free;
    if (v == bad) return FatValue::Bad;
    if (v > bad) return FatValue::EndOfChain;
    if (geometry.validCluster(v)) return FatValue::Next;
    return FatValue::Invalid;
}

std::optional<DirEntry> decodeDirEntry(std::span<const std::byte> slot) {
    if (slot.size() < kDirEntrySize) return std::nullopt;
    const uint8_t* p = bytes(slot);
    DirEntry e;
    std::copy(p, p + 11, e.shortName.begin());
    e.attribute = p[0x0B];
    e.caseFlags = p[0x0C];
    e.createTimeTenths = p[0x0D];
    e.createTime = loadLe16(p + 0x0E);
    e.createDate = loadLe16(p + 0x10);
    e.accessDate = loadLe16(p + 0x12);
    e.firstClusterHigh = loadLe16(p + 0x14);
    e.writeTime = loadLe16(p + 0x16);
    e.writeDate = loadLe16(p + 0x18);
    e.firstClusterLow = loadLe16(p + 0x1A);
    e.size = loadLe32(p + 0x1C);
    return e;
}

std::optional<LongNamePart> decodeLongNamePart(std::span<const std::byte> slot) {
    if (slot.size() < kDirEntrySize) return std::nullopt;
    const uint8_t* p = bytes(slot);
    // The top two attribute bits are ignored in this test.
    if ((p[0x0B] & 0x3F) != kAttrLongName) return std::nullopt;
    LongNamePart part;
    part.sequence = p[0];
    part.type = p[0x0C];
    part.checksum = p[0x0D];
    part.cluster = loadLe16(p + 0x1A);
    static constexpr uint8_t kCharOffsets[kLongNamePartChars] = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10,
                                                                 0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};
    for (uint8_t at : kCharOffsets) {
        const char16_t c = char16_t(loadLe16(p + at));
        // A zero ends the name early; a part that uses all 13 characters has none.
        if (c == 0) break;
        part.text.push_back(c);
    }
    return part;
}

// Rotates the sum right by one bit, then adds the next byte modulo 256: 0x41 followed by a space
// gives 0xA0 + 0x20 = 0xC0.
uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name) {
    uint8_t sum = 0;
    for (uint8_t c : name) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

uint8_t firstByteForChecksum(const std::array<uint8_t, 11>& name, uint8_t checksum) {
    // Each step after the first is a bijection of the running sum, so the
    // sum after the first byte (which is that byte) can be solved backwards.
    uint8_t sum = checksum;
    // Undoes that example: 0xC0 - 0x20 = 0xA0, rotated left is 0x41. Index 0 is never read, so it
    // may hold the deletion mark.
    for (size_t i = 10; i >= 1; --i) {
        sum = uint8_t(sum - name[i]);
        sum = uint8_t((sum << 1) | (sum >> 7));  // undo the rotation right
    }
    return sum;
}

std::u16string shortNameText(const DirEntry& entry) {
    std::array<uint8_t, 11> raw = entry.shortName;
    const bool lostFirst = raw[0] == kSlotDeleted;
    if (raw[0] == kSlotKanjiE5) raw[0] = 0xE5;
    // The OEM code page first, then the case flags on the characters: a
    // lower-case flag lowers every letter of its part (0x9A is U+00DC and
    // shows as U+00FC).
    auto part = [&](size_t from, size_t to, bool lower) {
        std::string bytes(raw.begin() + ptrdiff_t(from), raw.begin() + ptrdiff_t(to));
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        std::u16string text = fromCp850(bytes);
        if (lower)
            for (char16_t& c : text) c = lowerLatin1(c);
        return text;
    };
    std::u16string text = part(0, 8, entry.caseFlags & kCaseLowerName);
    const std::u16string ext = part(8, 11, entry.caseFlags & kCaseLowerExtension);
    if (lostFirst && !text.empty()) text[0] = u'_';
    if (!ext.empty()) text += u"." + ext;
    return text;
}

std::u16string volumeLabelText(const DirEntry& entry) {
    std::string label(entry.shortName.begin(), entry.shortName.end());
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    return fromCp850(label);
}

}  // namespace halvern::fat_layout
