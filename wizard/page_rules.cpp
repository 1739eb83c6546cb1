/*
 * Turns the texts and sector numbers of the pages into checked values, and those back into text.
 * The functions keep no state between calls; most parse, test the range before any arithmetic that
 * could overflow, and then compute. Unusable input gives a plain fallback, such as 0, "0" or the
 * current name, and customSectorProblem alone returns a message. fileSystemPrefix prepares the key
 * that recoveryModesFor expects.
 */
#include "wizard/page_rules.h"

#include <limits>

#include "common/numbers.h"
#include "common/text.h"

namespace halvern {
namespace {

// Letters outside A to Z stay as they are, so accented capitals do not match their small forms.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// v & (v - 1) clears the lowest set bit: 4096 gives 0, 1536 leaves 1024. The lower bound also
// shuts out 0, which would pass the bit test.
bool powerOfTwoAtLeast512(int64_t v) { return v >= 512 && (v & (v - 1)) == 0; }

std::u16string decimal(int64_t v) { return fromAscii(std::to_string(v)); }

}  // namespace

bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

SizeOverrides sizeOverrides(std::u16string_view diskSizeMb, std::u16string_view blockSize,
                            std::u16string_view logicalSectorSize, uint64_t imageSizeBytes) {
    SizeOverrides o;
    const int64_t mb = parseDecimal64(diskSizeMb);
    // An image of 11010048 bytes (10.5 MB) is shown as 10. Taking that as an override would give
    // 10485760 bytes and lose the last 1024 sectors.
    const bool asShown = imageSizeBytes > 0 && uint64_t(mb) == (imageSizeBytes >> 20);
    // The upper limit, 8796093022207 MB, keeps the shift within int64_t.
    if (mb > 0 && mb <= (std::numeric_limits<int64_t>::max() >> 20) && !asShown) o.diskSizeBytes = mb << 20;
    const int32_t block = parseDecimal32(blockSize);
    if (powerOfTwoAtLeast512(block)) o.blockSizeBytes = block;
    const int32_t sector = parseDecimal32(logicalSectorSize);
    if (powerOfTwoAtLeast512(sector)) o.logicalSectorSizeBytes = sector;
    return o;
}

// On a disk of 2048 sectors 2047 passes and 2048 does not. The order of the two is not judged
// here; customSectorCount gives 0 for an end before the start.
std::optional<std::u16string> customSectorProblem(int64_t startSector, int64_t endSector, int64_t diskSectors) {
    const bool negative = startSector < 0 || endSector < 0;
    const bool outside = diskSectors > 0 && (startSector >= diskSectors || endSector >= diskSectors);
    if (!negative && !outside) return std::nullopt;
    if (diskSectors > 0)
        return u"Sectors must lie within the disk: from 0 to " + decimal(diskSectors - 1) + u".";
    return std::u16string(u"Sectors must not be negative.");
}

std::u16string rowEndSectorText(std::u16string_view startSectorText, std::u16string_view sizeText) {
    const int64_t start = parseDecimal64(startSectorText);
    const int64_t sizeMb = parseDecimal64(sizeText);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Tested before multiplying, so the product fits. Start 2048 with 100 MB gives 204800 sectors
    // and end 206847.
    if (sizeMb <= 0 || sizeMb > kMax / 2048) return u"0";
    const int64_t sectors = sizeMb * 2048;
    if (start > 0 && start > kMax - sectors) return u"0";
    return decimal(start + sectors - 1);
}

std::u16string rowEndSectorText(std::u16string_view startSectorText, std::u16string_view sizeText,
                                int64_t sectorCount) {
    if (sectorCount <= 0) return rowEndSectorText(startSectorText, sizeText);
    const int64_t start = parseDecimal64(startSectorText);
    // Bounding the start first keeps start + sectorCount from overflowing.
    if (start < 0 || start > std::numeric_limits<int64_t>::max() - sectorCount) return u"0";
    return decimal(start + sectorCount - 1);
}

std::u16string customSizeText(int64_t startSector, int64_t endSector) {
    const uint64_t start = uint64_t(startSector);
    const uint64_t end = uint64_t(endSector);
    // Equal sectors also give "0", and a negative end counts as a huge unsigned number.
    if (end <= start) return u"0";
    // (end - start + 1) cannot overflow here unless end - start is UINT64_MAX.
    const uint64_t span = end - start;
    // Whole MB only: 2048 to 206847 gives 100, one sector less gives 99.
    const uint64_t mb = span == std::numeric_limits<uint64_t>::max() ? span / 2048 : (span + 1) / 2048;
    return fromAscii(std::to_string(int64_t(mb)));
}

// Unlike customSizeText, equal start and end count as one sector.
int64_t customSectorCount(int64_t startSector, int64_t endSector) {
    if (startSector < 0 || endSector < startSector) return 0;
    // end - start is at most INT64_MAX here; the one sector more may not fit.
    const int64_t span = endSector - startSector;
    return span == std::numeric_limits<int64_t>::max() ? span : span + 1;
}

std::u16string sizeTextFromRow(std::u16string_view rowText) {
    std::u16string s;
    for (size_t i = 0; i < rowText.size(); ++i) {
        // Only capital "MB" is dropped; the blank left in "100 " goes in the trimming below.
        if (rowText[i] == u'M' && i + 1 < rowText.size() && rowText[i + 1] == u'B') {
            ++i;
            continue;
        }
        s.push_back(rowText[i]);
    }
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    size_t e = s.size();
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u16string treatedFileSystemName(std::u16string_view comboText, std::u16string_view current) {
    static constexpr std::u16string_view kNames[] = {u"ntfs", u"fat16", u"fat32", u"fat64", u"extX", u"HFS+"};
    // The table's spelling is returned, not the caller's: "NTFS" becomes "ntfs".
    for (auto name : kNames)
        if (equalsNoCase(comboText, name)) return std::u16string(name);
    return std::u16string(current);
}

// Each record is compared with its neighbour in the full list, so 100, 101, 102 gives positions 1
// and 2. The maximum is tested first because adding 1 to it would overflow.
std::vector<size_t> filteredPositions(const std::vector<int64_t>& startSectors) {
    std::vector<size_t> out;
    for (size_t i = 1; i < startSectors.size(); ++i) {
        const int64_t before = startSectors[i - 1];
        if (before != std::numeric_limits<int64_t>::max() && startSectors[i] == before + 1) out.push_back(i);
    }
    return out;
}

std::u16string fileSystemPrefix(std::u16string_view fileSystemName) {
    size_t b = 0;
    while (b < fileSystemName.size() && (fileSystemName[b] == u' ' || fileSystemName[b] == u'\t')) ++b;
    // A shorter name gives what it has, and a blank one an empty prefix.
    return std::u16string(fileSystemName.substr(b, 3));
}

// Names not listed, such as ntfs or an empty prefix, keep both modes. The third letter separates
// exFAT, which keeps the advanced mode, from ext, which loses both.
RecoveryModes recoveryModesFor(std::u16string_view prefix) {
    RecoveryModes m;
    if (equalsNoCase(prefix, u"fat")) {
        m.deep = false;
        m.driveFormattedBox = true;
    } else if (equalsNoCase(prefix, u"exF")) {
        m.deep = false;
    } else if (equalsNoCase(prefix, u"ext")) {
        m.deep = false;
        m.advanced = false;
    } else if (equalsNoCase(prefix, u"HFS")) {
        m.advanced = false;
    }
    return m;
}

}  // namespace halvern
