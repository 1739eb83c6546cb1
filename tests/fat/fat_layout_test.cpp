// The FAT decoders from bytes: short names, long-name parts and their
// checksums, FAT values, directory entries and the geometry.
#include <gtest/gtest.h>

#include <cstring>

#include "common/text.h"
#include "filesystems/fat/fat_walker.h"
#include "tests/volumes/boot_sectors.h"

namespace halvern::test {
namespace {

using namespace fat_layout;

// Builds directory entries, long-name slots and boot sectors in memory and compares what the FAT
// decoders return with values worked out by hand; no volume is scanned. Entries made here go to
// the short-name and label decoders, and also give the long-name test its checksum. For long
// names, longSlot lays out the raw bytes, partsOf decodes them in slot order and
// FatWalker::longNameFor joins them. Boot sectors pass through geometryOf, whose geometry then
// sets the cluster limits for classifying FAT values. The raw name must hold at least 11 bytes,
// padded with spaces, because exactly 11 are copied without looking for a terminator.
DirEntry shortEntry(const char* name11, uint8_t attribute = kAttrArchive, uint8_t caseFlags = 0) {
    DirEntry e;
    std::memcpy(e.shortName.data(), name11, 11);
    e.attribute = attribute;
    e.caseFlags = caseFlags;
    return e;
}

TEST(FatLayout, ShortNames) {
    struct Case {
        // Eight name bytes, then three extension bytes, with no dot stored. Some literals are
        // split after a hex escape because C++ lets the escape run on: "\xE5" followed directly by
        // "EST" would take the E as another hex digit.
        const char* raw;
        uint8_t attribute, caseFlags;
        std::u16string shown;
    } cases[] = {
        {"README  TXT", kAttrArchive, 0, u"README.TXT"},
        {"MAKEFILE   ", kAttrArchive, 0, u"MAKEFILE"},
        {"DOCS       ", kAttrDirectory, 0, u"DOCS"},
        {"FOO     BAR", kAttrDirectory, 0, u"FOO.BAR"},
        {"HELLO   TXT", kAttrArchive, kCaseLowerName | kCaseLowerExtension, u"hello.txt"},
        {"HELLO   TXT", kAttrArchive, kCaseLowerName, u"hello.TXT"},
        {"HELLO   TXT", kAttrArchive, kCaseLowerExtension, u"HELLO.txt"},
        {"\xE5" "EST    TXT", kAttrArchive, 0, u"_EST.TXT"},
        // The OEM code page 850: 0x05 stands for its byte 0xE5 (U+00D5).
        {"\x05" "BC     TXT", kAttrArchive, 0, u"\u00D5BC.TXT"},
        {"\x80" "BC     TXT", kAttrArchive, 0, u"\u00C7BC.TXT"},
        // What mcopy writes for "\u00FCmlaut-\u00F1.jpg": no long name, the
        // case flags lower the letters beyond ASCII too.
        {"\x9A" "MLAUT-\xA5" "JPG", kAttrArchive, kCaseLowerName | kCaseLowerExtension, u"\u00FCmlaut-\u00F1.jpg"},
        {"\x9A" "MLAUT-\xA5" "JPG", kAttrArchive, 0, u"\u00DCMLAUT-\u00D1.JPG"},
        {"\xE5" "A\x80" "ADE  TXT", kAttrArchive, kCaseLowerName | kCaseLowerExtension, u"_a\u00E7ade.txt"},
        // Letters without a lower case stay: sharp s, dotless i, box drawing.
        {"\xE1\xD5\xB0" "     TXT", kAttrArchive, kCaseLowerName, u"\u00DF\u0131\u2591.TXT"},
        {"A B     C  ", kAttrArchive, 0, u"A B.C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(shortNameText(shortEntry(c.raw, c.attribute, c.caseFlags)), c.shown);
    }
    EXPECT_EQ(volumeLabelText(shortEntry("KITFAT16   ", kAttrVolumeLabel)), u"KITFAT16");
    EXPECT_EQ(volumeLabelText(shortEntry("\x90T\x90        ", kAttrVolumeLabel)), u"\u00C9T\u00C9");
}

TEST(FatLayout, AttributesNameFoldersByTheirBits) {
    for (int a = 0; a < 256; ++a) {
        // Bit 0x10 makes a folder unless the label bit 0x08 is set too, and the top two bits do
        // not matter: 0x50 is a folder, 0x18 is not.
        const bool folder = (a & 0x3F) != 0x0F && (a & 0x10) && !(a & 0x08);
        EXPECT_EQ(isDirectoryAttribute(uint8_t(a)), folder) << a;
    }
    // Read-only, hidden, system and archive folders are folders.
    for (uint8_t a : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x30, 0x31, 0x37}) EXPECT_TRUE(isDirectoryAttribute(a));
    EXPECT_FALSE(isDirectoryAttribute(0x0F));
    EXPECT_TRUE(isVolumeLabelAttribute(0x08));
    EXPECT_TRUE(isVolumeLabelAttribute(0x28));
    // 0x0F contains the label bit 0x08 but marks a long-name slot, so testing that bit alone would
    // take every long-name part for a volume label.
    EXPECT_FALSE(isVolumeLabelAttribute(0x0F));
}

// The checksum rotates the running sum by one bit and adds the next byte. Both steps can be
// undone, so the other ten bytes and the sum leave exactly one possible first byte, the one that
// deletion overwrites with 0xE5.
TEST(FatLayout, ChecksumGivesBackTheFirstByte) {
    std::array<uint8_t, 11> name;
    std::memcpy(name.data(), "TEST    TXT", 11);
    for (int first = 0; first < 256; ++first) {
        name[0] = uint8_t(first);
        EXPECT_EQ(firstByteForChecksum(name, shortNameChecksum(name)), first);
    }
}

// One long-name slot: part `number` of a name for `shortName`.
std::vector<std::byte> longSlot(std::u16string_view text, unsigned number, bool last, uint8_t checksum,
                                bool deleted = false) {
    std::vector<std::byte> s(32, std::byte{0});
    auto* p = reinterpret_cast<uint8_t*>(s.data());
    // The last part carries 0x40 besides its number, so part 3 of 3 is 0x43. Deletion overwrites
    // number and flag together, leaving only the slot order to go by.
    p[0] = deleted ? 0xE5 : uint8_t(number | (last ? 0x40 : 0));
    p[0x0B] = 0x0F;
    p[0x0D] = checksum;
    // The 13 UTF-16 units lie in three groups of five, six and two, around the attribute at 0x0B,
    // the checksum at 0x0D and the cluster field at 26.
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
        // One zero unit ends the text and 0xFFFF fills the rest. A part with all 13 units used has
        // neither, so a name of exactly 13 characters is stored without a terminator.
        const uint16_t c = i < text.size() ? text[i] : i == text.size() ? 0 : 0xFFFF;
        p[at[i]] = uint8_t(c);
        p[at[i] + 1] = uint8_t(c >> 8);
    }
    return s;
}

// The parts of `name` in slot order (last part first).
std::vector<LongNamePart> partsOf(std::u16string_view name, uint8_t checksum, bool deleted = false) {
    // Rounds up: 30 characters give 42 / 13 = 3 parts of 13, 13 and 4. An empty name gives no
    // parts, and the loop below does not run.
    const size_t n = (name.size() + 12) / 13;
    std::vector<LongNamePart> parts;
    for (size_t k = n; k >= 1; --k) {
        const auto slot = longSlot(name.substr((k - 1) * 13, 13), unsigned(k), k == n, checksum, deleted);
        parts.push_back(*decodeLongNamePart(slot));
    }
    return parts;
}

TEST(FatLayout, LongNamesBelongToTheirShortEntryOnly) {
    const DirEntry live = shortEntry("ALONGN~1TXT");
    // Taken while the first byte is still intact; the deleted copy made next can no longer
    // reproduce this sum.
    const uint8_t sum = shortNameChecksum(live.shortName);
    DirEntry gone = live;
    gone.shortName[0] = kSlotDeleted;
    const std::u16string name = u"A long name of some length.txt";
    const std::u16string thirteen = u"exactly13.txt";
    std::u16string long140;
    while (long140.size() < 140) long140 += u"0123456789";
    long140.resize(140);

    // A live entry needs a matching checksum, whether or not the run itself is marked deleted. A
    // deleted entry has lost the byte that the sum depends on, so it takes a deleted run even with
    // a differing sum, but never a live one.
    struct Case {
        const char* what;
        std::vector<LongNamePart> parts;
        DirEntry entry;
        std::optional<std::u16string> expected;
    } cases[] = {
        {"live run, checksum matches", partsOf(name, sum), live, name},
        {"13 characters, no terminator", partsOf(thirteen, sum), live, thirteen},
        {"140 characters in 11 parts", partsOf(long140, sum), live, long140},
        {"checksum of another entry", partsOf(name, uint8_t(sum + 1)), live, std::nullopt},
        {"stale run, checksum matches", partsOf(name, sum, true), live, name},
        {"stale run of another entry", partsOf(name, uint8_t(sum ^ 0x55), true), live, std::nullopt},
        {"deleted with its entry", partsOf(name, uint8_t(sum ^ 0x55), true), gone, name},
        {"live run before a deleted entry", partsOf(name, sum), gone, std::nullopt},
        {"no run", {}, live, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FatWalker::longNameFor(c.parts, c.entry), c.expected);
    }
    // Parts out of order.
    auto parts = partsOf(name, sum);
    // Puts part 2 ahead of part 3, which carries the last-part flag.
    std::swap(parts[0], parts[1]);
    EXPECT_EQ(FatWalker::longNameFor(parts, live), std::nullopt);
    // A part missing.
    parts = partsOf(name, sum);
    // Drops the part with the last-part flag, leaving 2 and 1: consecutive numbers and a good
    // checksum, but no proof of where the name ends.
    parts.erase(parts.begin());
    EXPECT_EQ(FatWalker::longNameFor(parts, live), std::nullopt);
}

TEST(FatLayout, DecodersRefuseShortInput) {
    std::vector<std::byte> slot(31);
    EXPECT_FALSE(decodeDirEntry(slot));
    EXPECT_FALSE(decodeLongNamePart(slot));
    slot.resize(32);
    EXPECT_FALSE(decodeLongNamePart(slot));  // attribute 0: no long-name part
    // Only the length is checked here: an all-zero slot decodes, so a result does not mean that
    // the slot is in use.
    EXPECT_TRUE(decodeDirEntry(slot));
}

FatGeometry geometryOf(const Sector& boot) {
    const auto probe = probeFat(std::as_bytes(std::span(boot)));
    EXPECT_TRUE(probe) << probeRefusalText(probe.refusal);
    const auto g = fatGeometry(*probe);
    EXPECT_TRUE(g);
    // A refused geometry is recorded as a failure and comes back default-constructed, since ASSERT
    // macros cannot be used in a function that returns a value.
    return g.value_or(FatGeometry{});
}

TEST(FatLayout, FatValues) {
    // FAT16: 65 536 sectors, 64 sectors per FAT (16 384 entries).
    const FatGeometry g16 = geometryOf(fatBoot(false, 65536, 64, "ANYTHING", 4));
    ASSERT_EQ(g16.kind, FatKind::Fat16);
    struct Case {
        uint32_t raw;
        FatValue value;
    };
    // Probes both sides of each boundary. 0xFFF6 lies just below the bad-cluster mark but far
    // above the highest cluster of this volume, so it is invalid rather than a link.
    const Case cases16[] = {{0, FatValue::Free},         {1, FatValue::Invalid},
                            {2, FatValue::Next},         {g16.maxCluster, FatValue::Next},
                            {g16.maxCluster + 1, FatValue::Invalid}, {0xFFF6, FatValue::Invalid},
                            {0xFFF7, FatValue::Bad},     {0xFFF8, FatValue::EndOfChain},
                            {0xFFFF, FatValue::EndOfChain}};
    for (const auto& c : cases16) EXPECT_EQ(classifyFatValue(c.raw, g16), c.value) << std::hex << c.raw;

    const FatGeometry g32 = geometryOf(fatBoot(true, 200000, 1600, "MSWIN4.1", 1));
    ASSERT_EQ(g32.kind, FatKind::Fat32);
    // FAT32 entries use only their low 28 bits, so the top four must be masked off before
    // comparing: 0xF0000000 counts as 0 and 0xFFFFFFFF as 0x0FFFFFFF.
    const Case cases32[] = {{0, FatValue::Free},
                            {0xF0000000, FatValue::Free},
                            {5, FatValue::Next},
                            {0xF0000005, FatValue::Next},
                            {0x0FFFFFF7, FatValue::Bad},
                            {0x0FFFFFF8, FatValue::EndOfChain},
                            {0x0FFFFFFF, FatValue::EndOfChain},
                            {0xFFFFFFFF, FatValue::EndOfChain},
                            {g32.maxCluster + 1, FatValue::Invalid}};
    for (const auto& c : cases32) EXPECT_EQ(classifyFatValue(c.raw, g32), c.value) << std::hex << c.raw;
    EXPECT_EQ(maskedFatValue(0xF0000005, FatKind::Fat32), 5u);
}

TEST(FatLayout, Geometry) {
    // FAT16 with 17 root entries: 544 bytes, the data start rounded up to
    // whole sectors (reserved 4 + 2 x 64 FAT sectors + 2 root sectors).
    Sector boot = fatBoot(false, 65536, 64, "mkfs.fat", 4);
    putLe16(&boot[0x11], 17);
    const FatGeometry g = geometryOf(boot);
    EXPECT_EQ(g.rootDirOffset, (4u + 128u) * 512u);
    EXPECT_EQ(g.rootDirBytes, 544u);
    EXPECT_EQ(g.dataStart, (4u + 128u + 2u) * 512u);
    EXPECT_EQ(g.clusterBytes, 2048u);
    // Data clusters are numbered from 2, so the highest number is the count plus one: 65402
    // sectors / 4 gives 16350 whole clusters and a maximum of 16351.
    EXPECT_EQ(g.clusterOffset(2), g.dataStart);
    // The cluster count is bound by the data area: (65536 - 134) / 4.
    EXPECT_EQ(g.maxCluster, (65536u - 134u) / 4u + 1u);
    // A FAT shorter than the data area bounds it too.
    const FatGeometry shortFat = geometryOf(fatBoot(false, 65536, 8, "mkfs.fat", 4));
    // Eight sectors hold 2048 two-byte entries, numbered 0 to 2047, so clusters past 2047 have no
    // FAT entry although the data area has room for them.
    EXPECT_EQ(shortFat.maxCluster, 8u * 512u / 2u - 1u);

    // FAT32 with 128 sectors of 4096 bytes per cluster: 512 KiB clusters,
    // all products in 64 bits.
    Sector big = fatBoot(true, 0xFFFFFFF0u, 1, "BSD  4.4", 128);
    putLe16(&big[0x0B], 4096);
    // Replaces the FAT size of 1 passed above. Two FATs of 0x00100000 sectors take 8 GiB, which
    // puts the data start beyond what 32 bits can hold.
    putLe32(&big[0x24], 0x00100000);
    const FatGeometry g32 = geometryOf(big);
    EXPECT_EQ(g32.clusterBytes, 512u * 1024u);
    EXPECT_EQ(g32.totalBytes, uint64_t(0xFFFFFFF0u) * 4096u);
    EXPECT_EQ(g32.dataStart, (32u + 2u * uint64_t(0x00100000)) * 4096u);
}

}  // namespace
}  // namespace halvern::test
