// The pages' rules without their windows.
#include <gtest/gtest.h>

#include "common/text.h"
#include "wizard/page_rules.h"

namespace halvern {
namespace {

// Feeds typed texts, sector numbers and file system names to plain functions and compares the
// values or messages that come back. Refused input comes back as 0, as an empty list or as a
// message, so the tables mix good values with bad ones and with the largest that still fit. The
// tests share no state and can run in any order. Sector figures count 512-byte sectors, 2048 to a
// MiB, and an end sector belongs to its range.
TEST(PageRules, SizeOverridesTakeOnlyValidValues) {
    struct Case {
        const char16_t* mb;
        const char16_t* block;
        const char16_t* sector;
        SizeOverrides expected;
    };
    // Each field is judged alone. The MB limit is where the shift leaves int64_t: 8796093022208 is
    // 2^43, and 2^43 << 20 is 2^63, one too many, while 8796093022207 still fits. Text after the
    // leading digits is dropped, so "  12abc" counts as 12.
    const Case cases[] = {
        {u"130048", u"33554432", u"512", {int64_t(130048) << 20, 33554432, 512}},
        {u"  12abc", u"4096", u"4096", {int64_t(12) << 20, 4096, 4096}},
        {u"0", u"0", u"0", {0, 0, 0}},  // 0: the image's own values
        {u"", u"", u"", {0, 0, 0}},
        {u"-5", u"1000", u"256", {0, 0, 0}},  // negative, not a power of two, below 512
        {u"8796093022208", u"-512", u"99999999999", {0, 0, 0}},  // MB << 20 overflows; saturated parse
        {u"8796093022207", u"1073741824", u"512", {int64_t(8796093022207) << 20, 1073741824, 512}},
    };
    // The size field left as the page filled it in is no override: 20.5 MiB
    // shows as 20 and must stay 20.5 MiB.
    EXPECT_EQ(sizeOverrides(u"20", u"0", u"0", 21495808).diskSizeBytes, 0);
    // 19 differs from the 20 that 21495808 bytes show as, so it counts as typed by the user and
    // becomes 19922944 bytes.
    EXPECT_EQ(sizeOverrides(u"19", u"0", u"0", 21495808).diskSizeBytes, int64_t(19) << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.mb));
        const auto o = sizeOverrides(c.mb, c.block, c.sector);
        EXPECT_EQ(o.diskSizeBytes, c.expected.diskSizeBytes);
        EXPECT_EQ(o.blockSizeBytes, c.expected.blockSizeBytes);
        EXPECT_EQ(o.logicalSectorSizeBytes, c.expected.logicalSectorSizeBytes);
    }
}

TEST(PageRules, CustomSectorsMustLieOnTheDisk) {
    EXPECT_FALSE(customSectorProblem(0, 0, 1000));
    EXPECT_FALSE(customSectorProblem(10, 999, 1000));
    EXPECT_FALSE(customSectorProblem(900, 100, 1000)) << "a start past the end is handed on as typed";
    // The end is inclusive: with 1000 sectors the last one is 999, so 1000 is the first value
    // refused.
    EXPECT_EQ(toUtf8(*customSectorProblem(0, 1000, 1000)), "Sectors must lie within the disk: from 0 to 999.");
    EXPECT_TRUE(customSectorProblem(1000, 0, 1000));
    EXPECT_TRUE(customSectorProblem(-1, 10, 1000));
    // A size of 0 means unknown, which lifts the upper limit but still refuses negative sectors.
    EXPECT_TRUE(customSectorProblem(0, -1, 0));
    EXPECT_FALSE(customSectorProblem(5, 1 << 30, 0)) << "an unknown disk size checks signs only";
}

TEST(PageRules, VolumeListNumbers) {
    // 100 MiB are 204800 sectors, and 2048 + 204800 - 1 = 206847. Without the - 1 the row would
    // claim the first sector of whatever follows.
    EXPECT_EQ(toUtf8(rowEndSectorText(u"2048", u"100")), "206847");
    EXPECT_EQ(toUtf8(rowEndSectorText(u"2048", u"100 MB")), "206847");
    EXPECT_EQ(toUtf8(rowEndSectorText(u"2048", u"0")), "0");
    EXPECT_EQ(toUtf8(rowEndSectorText(u"2048", u"")), "0");
    EXPECT_EQ(toUtf8(rowEndSectorText(u"2048", u"-3")), "0");
    // Here adding the length to the start would overflow; in the next case turning MB into sectors
    // already does.
    EXPECT_EQ(toUtf8(rowEndSectorText(u"9223372036854775807", u"1")), "0") << "no overflow";
    EXPECT_EQ(toUtf8(rowEndSectorText(u"1", u"9223372036854775807")), "0") << "no overflow";

    // The way back from the end sector: 206847 - 2048 + 1 = 204800 sectors, which is 100 MiB.
    // Leaving out the + 1 would round down to 99.
    EXPECT_EQ(toUtf8(customSizeText(2048, 206847)), "100");
    EXPECT_EQ(toUtf8(customSizeText(2048, 2048)), "0");
    EXPECT_EQ(toUtf8(customSizeText(2048, 100)), "0");

    // The custom volume's own length, the part of a MiB the text drops kept.
    struct Span {
        int64_t start, end, sectors;
    };
    // 2048 to 19455 is 17408 sectors, or 8.5 MiB. From 0 to INT64_MAX the count would be 2^63, so
    // it is held at INT64_MAX; starting at 1 it fits exactly.
    for (const Span& c : {Span{2048, 19455, 17408}, Span{2048, 2048, 1}, Span{2048, 2047, 0}, Span{-1, 5, 0},
                          Span{0, INT64_MAX, INT64_MAX}, Span{1, INT64_MAX, INT64_MAX}})
        EXPECT_EQ(customSectorCount(c.start, c.end), c.sectors) << c.start << ".." << c.end;

    EXPECT_EQ(toUtf8(sizeTextFromRow(u" 100 MB ")), "100");
    EXPECT_EQ(toUtf8(sizeTextFromRow(u"5MBMB")), "5");

    EXPECT_EQ(toUtf8(treatedFileSystemName(u"NTFS", u"Unknown")), "ntfs");
    EXPECT_EQ(toUtf8(treatedFileSystemName(u"EXTX", u"Unknown")), "extX");
    EXPECT_EQ(toUtf8(treatedFileSystemName(u"hfs+", u"Unknown")), "HFS+");
    // For RAW the second argument is the answer; the names above ignore it and get a fixed
    // spelling.
    EXPECT_EQ(toUtf8(treatedFileSystemName(u"RAW", u"fat32")), "fat32");

    // Positions are indexes into the list, not sectors. 1 and 3 are where a value is one more than
    // the value before it: 64 after 63, 2049 after 2048.
    EXPECT_EQ(filteredPositions({63, 64, 2048, 2049}), (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(filteredPositions({63}).empty());
    EXPECT_TRUE(filteredPositions({}).empty());
    // INT64_MIN is what INT64_MAX + 1 would wrap to, so a careless comparison would take these two
    // for neighbours.
    EXPECT_TRUE(filteredPositions({INT64_MAX, INT64_MIN}).empty());
}

TEST(PageRules, RecoveryModesByFileSystem) {
    struct Case {
        const char16_t* name;
        bool advanced, deep, box;
    };
    // Case and surrounding blanks don't matter. A name that is no known file system, such as a
    // partition's label, gets both modes, so no way of recovery is closed to it.
    const Case cases[] = {
        {u"NTFS", true, true, false},   {u"FAT32", true, false, true},  {u"fat16", true, false, true},
        {u"FAT64", true, false, true},  {u"eXFAT", true, false, false}, {u"extX", false, false, false},
        {u"HFS+", false, true, false},  {u"CUSTOM ", true, true, false}, {u"  fat32", true, false, true},
        {u"Basic data partition", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        const auto m = recoveryModesFor(fileSystemPrefix(c.name));
        EXPECT_EQ(m.advanced, c.advanced);
        EXPECT_EQ(m.deep, c.deep);
        EXPECT_EQ(m.driveFormattedBox, c.box);
    }
}

}  // namespace
}  // namespace halvern
