// The quick scan over hand-made partition tables.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/app_state.h"
#include "common/messages.h"
#include "image/partition.h"
#include "tests/volumes/boot_sectors.h"
#include "tests/volumes/recording_owner.h"
#include "tests/volumes/rows.h"
#include "tests/volumes/sparse_reader.h"

namespace halvern::test {
namespace {

// Runs one whole quick scan in its constructor and keeps what came of it, so a test builds the
// disk first and only reads results afterwards. The reader is used during construction and not
// kept. The finder holds plain pointers to owner, so owner is declared before it and outlives it.
struct QuickScan {
    RecordingVolumeOwner owner;
    Partition finder;
    int answer = -1;
    QuickScan(readWriteInterface& reader, bool gpt) {
        finder.m_pStatusText = &owner;
        finder.m_pOwnerDlg = &owner;
        finder.m_hOwnerWnd = &owner;
        finder.m_bGpt = gpt;
        // The pointers and the GPT choice have to be in place before this call, as the scan is
        // over when it returns. The answer is 0 on success and something else after a failed read;
        // the rows found until then stay in the owner's list either way.
        answer = finder.findPartitions(reader);
    }
    std::vector<Row> rows() const { return rowsOf(owner.m_volumeList); }
};

// MBR: a FAT32 primary, an empty slot, the extended entry, and an NTFS
// primary after it; the chain holds every logical type the names differ on.
TEST(FindPartitionsMbr, AllPrimariesThenTheChainWithTypeNames) {
    // 2^20 sectors of 512 bytes, 512 MiB. Row sizes are the entry's sector count divided by 2048
    // and rounded down: 69632 gives 34 MB, 1000 gives 0.
    SparseReader disk(1 << 20);
    disk.entry(0, 0, 0x0C, 2048, 69632);
    // slot 1 empty
    disk.entry(0, 2, 0x05, 100000, 400000);
    disk.entry(0, 3, 0x07, 600000, 1000);  // less than 1 MB: "0   MB"
    disk.put(600000, ntfsBoot(999));
    // Logical volumes: each EBR holds one volume (first sector relative to
    // its EBR) and a link (relative to the extended start 100000).
    const struct {
        uint8_t type;
        uint32_t count;
    } logical[] = {{0x42, 4096}, {0x07, 8192}, {0x07, 8192}, {0x83, 16384}, {0x01, 2048}, {0x06, 20480}, {0x99, 2048}};
    // Offset of the current EBR from the extended start, not from the EBR before it. The first
    // volume has 4096 sectors, so the next EBR is at 0 + 2048 + 4096 = 6144, which is sector
    // 106144, and its volume starts at 108192.
    uint32_t rel = 0;
    for (size_t i = 0; i < std::size(logical); ++i) {
        const int64_t ebr = 100000 + rel;
        disk.entry(ebr, 0, logical[i].type, 2048, logical[i].count);
        const uint32_t nextRel = rel + 2048 + logical[i].count;
        // The last EBR gets no link, which is what ends the chain. The link's length covers the
        // next EBR's 2048-sector gap and its volume.
        if (i + 1 < std::size(logical)) disk.entry(ebr, 1, 0x05, nextRel, 2048 + logical[i + 1].count);
        rel = nextRel;
    }
    // The first 0x07 logical holds exFAT (101 MiB offsets: EBR 100000+6144).
    disk.put(100000 + 2048 + 4096 + 2048, exfatBoot(8192));

    QuickScan scan(disk, false);
    EXPECT_EQ(scan.answer, 0);
    const std::vector<Row> expected = {
        {"FAT32", "0", "34   MB", 2048},
        {"NTFS", "1", "0   MB", 600000},
        {"Unknown", "2", "2   MB", 102048},
        {"FAT64", "3", "4   MB", 108192},
        {"NTFS", "4", "4   MB", 118432},
        {"extX", "5", "8   MB", 128672},
        {"FAT12", "6", "1   MB", 147104},
        {"FAT16", "7", "10   MB", 151200},
        {"Unknown", "8", "1   MB", 173728},
    };
    EXPECT_EQ(scan.rows(), expected);
    // Nine rows but eight texts: the FAT12 logical volume reports none. The wording also depends
    // on the path, with "found NTFS 1..." for the primary and "found NTFS..." for the logical
    // volume.
    const std::vector<std::string> status = {"found FAT 32...", "found NTFS 1...",  "found UNKNOWN...",
                                             "found FAT64...",  "found NTFS...",    "found extx...",
                                             "found FAT 16...", "found UNKNOWN..."};
    EXPECT_EQ(scan.owner.statusTexts, status);
}

// No boot sectors are put on this disk, so the type bytes alone decide the names. Type 0x42 is
// NTFS as a primary here, while the same byte in the EBR chain above gives Unknown. The 0xEE entry
// stands beside ordinary ones, so the table is still read as an MBR and the entry becomes a row of
// its own.
TEST(FindPartitionsMbr, PrimaryTypeTableAndProtectiveMbr) {
    SparseReader disk(1 << 16);
    disk.entry(0, 0, 0x42, 2048, 4096);
    disk.entry(0, 1, 0x83, 8192, 2047);
    disk.entry(0, 2, 0xEE, 1, 0xFFFFFFFF);
    disk.entry(0, 3, 0x0E, 20000, 4096);
    QuickScan scan(disk, false);
    const std::vector<Row> expected = {{"NTFS", "0", "2   MB", 2048},
                                       {"extX", "1", "0   MB", 8192},
                                       {"Unknown", "2", "2097151   MB", 1},
                                       {"FAT16", "3", "2   MB", 20000}};
    EXPECT_EQ(scan.rows(), expected);
    EXPECT_EQ(scan.owner.statusTexts,
              (std::vector<std::string>{"NTFS...", "found ext2...", "found UNKNOWN...", "found FAT 16..."}));
}

// A volume is named by its contents where a probe knows them, whatever its
// type byte, with the status text of what it holds; the type byte's name
// and status stay for contents no probe knows.
TEST(FindPartitionsMbr, VolumesAreNamedByTheirContents) {
    SparseReader disk(1 << 20);
    disk.entry(0, 0, 0x83, 2048, 69632);
    disk.put(2048, fatBoot(true, 69632, 540));
    disk.entry(0, 1, 0xAF, 80000, 16384);
    disk.put(80000 + 2, hfsPlusHeader(4096, 2048));
    disk.entry(0, 2, 0x05, 100000, 400000);
    disk.entry(0, 3, 0x42, 600000, 4096);
    disk.put(600000, ntfsBoot(4095));
    const struct {
        uint8_t type;
        // FAT and NTFS are recognised by sector 0, HFS+ and ext by sector 2, which is byte 1024 of
        // the volume. An empty Sector means nothing is written there.
        Sector first, third;  // the volume's sectors 0 and 2
    } logical[] = {
        {0x07, fatBoot(false, 8192, 32), {}},    // FAT16 in NTFS's type
        {0x0B, {}, extSuperblock(4096, 0)},      // ext in a FAT32 type
        {0x0C, ntfsBoot(8191), {}},              // NTFS in a FAT32 type
        {0x83, {}, {}},                          // nothing known: the type's name
        {0xAF, {}, {}},
    };
    uint32_t rel = 0;
    for (size_t i = 0; i < std::size(logical); ++i) {
        const int64_t ebr = 100000 + rel;
        disk.entry(ebr, 0, logical[i].type, 2048, 8192);
        if (!logical[i].first.empty()) disk.put(ebr + 2048, logical[i].first);
        if (!logical[i].third.empty()) disk.put(ebr + 2048 + 2, logical[i].third);
        // Every logical volume here has 8192 sectors, so the EBRs lie 10240 apart and the volumes
        // start at 102048, 112288, 122528 and so on.
        const uint32_t nextRel = rel + 2048 + 8192;
        if (i + 1 < std::size(logical)) disk.entry(ebr, 1, 0x05, nextRel, 2048 + 8192);
        rel = nextRel;
    }
    QuickScan scan(disk, false);
    EXPECT_EQ(scan.answer, 0);
    EXPECT_EQ(scan.rows(), (std::vector<Row>{{"FAT32", "0", "34   MB", 2048},
                                             {"HFS+", "1", "8   MB", 80000},
                                             {"NTFS", "2", "2   MB", 600000},
                                             {"FAT16", "3", "4   MB", 102048},
                                             {"extX", "4", "4   MB", 112288},
                                             {"NTFS", "5", "4   MB", 122528},
                                             {"extX", "6", "4   MB", 132768},
                                             {"Unknown", "7", "4   MB", 143008}}));
    EXPECT_EQ(scan.owner.statusTexts,
              (std::vector<std::string>{"found FAT 32...", "found HFS+...", "NTFS...", "found FAT 16...",
                                        "found extx...", "found NTFS...", "found extx...", "found UNKNOWN..."}));
}

TEST(FindPartitionsMbr, EmptyFirstSlotIsSkippedAndEmptyDiskListsNothing) {
    SparseReader empty(4096);
    EXPECT_TRUE(QuickScan(empty, false).rows().empty());

    SparseReader disk(1 << 16);
    disk.entry(0, 1, 0x0B, 2048, 8192);
    // The row number counts listed volumes, not table slots: the entry in slot 1 is row 0.
    EXPECT_EQ(QuickScan(disk, false).rows(), (std::vector<Row>{{"FAT32", "0", "4   MB", 2048}}));
}

// Logical starts are EBR sector + relative start in 64 bits; an EBR whose
// first slot is empty still has its link followed.
TEST(FindPartitionsMbr, ChainBeyondTwoTerabytesAndEmptyEbrSlots) {
    SparseReader disk(int64_t(1) << 33);
    // The extended start is chosen so that adding 0x10000 gives exactly 2^32. In 32 bits the sum
    // would wrap to 0 and the chain would lead back to the MBR.
    const uint32_t e = 0xFFFF0000u;
    disk.entry(0, 0, 0x05, e, 0x00100000);
    disk.entry(e, 0, 0x83, 2048, 4096);
    disk.entry(e, 1, 0x05, 0x10000, 8192);
    const int64_t ebr2 = int64_t(e) + 0x10000;  // 2^32
    disk.entry(ebr2, 1, 0x0C, 2048, 4096);      // slot 0 empty
    // The volume is in slot 1 and the link in slot 2, so the scan may not assume fixed places for
    // them. The link still counts from the extended start: the third EBR is at e + 0x20000, not at
    // ebr2 + 0x20000.
    disk.entry(ebr2, 2, 0x0F, 0x20000, 8192);
    const int64_t ebr3 = int64_t(e) + 0x20000;
    disk.entry(ebr3, 0, 0x06, 2048, 4096);
    QuickScan scan(disk, false);
    const std::vector<Row> expected = {{"extX", "0", "2   MB", int64_t(e) + 2048},
                                       {"FAT32", "1", "2   MB", ebr2 + 2048},
                                       {"FAT16", "2", "2   MB", ebr3 + 2048}};
    EXPECT_EQ(scan.rows(), expected);
}

TEST(FindPartitionsMbr, LoopingChainListsEachVolumeOnce) {
    SparseReader disk(1 << 16);
    disk.entry(0, 0, 0x05, 2048, 8192);
    disk.entry(2048, 0, 0x83, 2048, 2048);
    // A relative link of 0 means the extended start itself, 2048 + 0, which is the EBR being read.
    // The loop ends the chain without counting as an error, so the answer stays 0.
    disk.entry(2048, 1, 0x05, 0, 8192);  // links to itself
    QuickScan scan(disk, false);
    EXPECT_EQ(scan.answer, 0);
    EXPECT_EQ(scan.rows(), (std::vector<Row>{{"extX", "0", "1   MB", 4096}}));
}

// Sixty EBRs without a loop, one volume in each, so the number of rows equals the number of EBRs
// followed. Reaching the limit is not an error either: the answer is 0 and the last ten volumes
// are simply not listed.
TEST(FindPartitionsMbr, LongChainEndsAfterFiftyRecords) {
    SparseReader disk(1 << 16);
    disk.entry(0, 0, 0x05, 2048, 60 * 512);
    for (int64_t i = 0; i < 60; ++i) {
        const int64_t ebr = 2048 + i * 512;
        disk.entry(ebr, 0, 0x83, 256, 128);
        disk.entry(ebr, 1, 0x05, uint32_t((i + 1) * 512), 512);
    }
    QuickScan scan(disk, false);
    EXPECT_EQ(scan.answer, 0);
    ASSERT_EQ(scan.rows().size(), 50u);
    // The fiftieth EBR is at 2048 + 49 * 512 = 27136 and its volume 256 sectors further, at 27392.
    EXPECT_EQ(scan.rows().back(), (Row{"extX", "49", "0   MB", 2048 + 49 * 512 + 256}));
}

TEST(FindPartitionsMbr, FailedReadsAnswerAnErrorAndKeepWhatWasFound) {
    SparseReader disk(1 << 16);
    disk.failFromSector = 0;
    QuickScan none(disk, false);
    EXPECT_NE(none.answer, 0);
    ASSERT_FALSE(none.owner.messages.empty());
    // Even when the very first read fails, the last message sets the progress bar to its full
    // 1000, so the bar is not left partway.
    EXPECT_EQ(none.owner.messages.back().message, UWM_PROGRESS_SETPOS);
    EXPECT_EQ(none.owner.messages.back().wParam, 1000u);

    SparseReader chain(1 << 16);
    chain.entry(0, 0, 0x07, 2048, 4096);
    chain.entry(0, 1, 0x05, 30000, 8192);
    chain.entry(30000, 0, 0x83, 2048, 2048);
    chain.entry(30000, 1, 0x05, 4096, 4096);  // EBR at 34096 cannot be read
    // The link leads to 30000 + 4096 = 34096, the first sector that fails. The volume at 32048
    // lies before it, so both volumes are already listed when the chain breaks.
    chain.failFromSector = 34096;
    QuickScan some(chain, false);
    EXPECT_NE(some.answer, 0);
    EXPECT_EQ(some.rows(), (std::vector<Row>{{"NTFS", "0", "2   MB", 2048}, {"extX", "1", "1   MB", 32048}}));
}

// GPT ------------------------------------------------------------------------

constexpr uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// Entry 1 of the test below carries this type and gives no row, though its sector range is valid.
constexpr uint8_t kMsr[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                              0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// Writes a GPT header and its entries straight into the disk's sectors; the disk must outlive the
// builder. Header and entries are independent, so they can be written in either order and the
// header rewritten between scans. No checksums are filled in, so these tests rely on the scan
// accepting a table without them.
struct GptBuilder {
    SparseReader& disk;
    int64_t arrayLba = 2;
    // Sets the signature, the first sector of the entry array, the entry count and the entry size.
    // The size is only what the header claims: entry() places entries 128 bytes apart whatever is
    // given here.
    void header(uint32_t count, uint32_t size = 128) {
        uint8_t* h = disk.at(1);
        std::memcpy(h, "EFI PART", 8);
        putLe64(h + 0x48, uint64_t(arrayLba));
        putLe32(h + 0x50, count);
        putLe32(h + 0x54, size);
    }
    void entry(uint32_t index, const uint8_t* type, uint64_t first, uint64_t last, const std::u16string& name) {
        // Four 128-byte entries fit in a sector. Entry 5 is at sector 2 + 1 = 3, byte 128; entry
        // 100 is at sector 27, byte 0.
        uint8_t* e = disk.at(arrayLba + index / 4) + (index % 4) * 128;
        std::memcpy(e, type, 16);
        putLe64(e + 0x20, first);
        putLe64(e + 0x28, last);
        // 36 UTF-16 units from 0x38 fill the entry exactly to its end, 56 + 72 = 128; a longer
        // name would run into the next entry.
        for (size_t i = 0; i < name.size() && i < 36; ++i) putLe16(e + 0x38 + 2 * i, name[i]);
    }
};

TEST(FindPartitionsGpt, EveryUsedEntryIsTypedByItsFirstSectors) {
    SparseReader disk(1 << 22);
    GptBuilder g{disk};
    g.header(128);
    uint8_t type30[16];
    std::memcpy(type30, kBasicData, 16);
    type30[0] = 0x30;  // a type GUID that begins with 0x30 is as good as any
    // Same type and a valid range as in entry 100, which is listed, so it is the name that keeps
    // this entry out of the list.
    g.entry(0, kBasicData, 2048, 4095, u"Microsoft reserved partition");
    g.entry(1, kMsr, 4096, 6143, u"Microsoft reserved");
    // entry 2 unused
    g.entry(3, type30, 10000, 30000, u"Basic data partition");
    disk.put(10000, ntfsBoot(20000));
    g.entry(4, kBasicData, 40000, 120000, u"Basic data partition");
    disk.put(40000, fatBoot(true, 80000, 620, "MSWIN4.1"));
    g.entry(5, kBasicData, 130000, 150000, u"Basic data partition");
    disk.put(130000, fatBoot(false, 20000, 128, "mkfs.fat", 4));
    // 1001 sectors are below 1 MB: no row and no status text, but the volume uses up a row number,
    // which leaves a gap in the expected list.
    g.entry(6, kBasicData, 160000, 161000, u"tiny NTFS");
    disk.put(160000, ntfsBoot(1000));
    g.entry(7, kBasicData, 170000, 190000, u"Basic data partition");
    disk.put(170000, exfatBoot(20000));
    g.entry(8, kBasicData, 200000, 200000 + 4095, u"Apple HFS/HFS+");
    disk.put(200002, hfsPlusHeader(4096, 512));
    g.entry(9, kBasicData, 210000, 210000 + 8191, u"Linux filesystem");
    disk.put(210002, extSuperblock(4096, 0));
    // No known contents from here on, apart from the ext superblock, so the entry's own name
    // stands in the file system column. Characters up to é survive and the Chinese one turns into
    // a question mark.
    g.entry(10, kBasicData, 220000, 220000 + 6143, u"Donn\u00e9es \u4e2d");
    // The last sector is included in the length: 6143 + 1 = 6144 sectors, exactly 3 MB.
    g.entry(11, kBasicData, 2, 3000, u"overlaps the header");
    // Sector 2 is where the entry array begins, so this range is refused, as is the next one,
    // whose last sector precedes its first.
    g.entry(12, kBasicData, 3000, 2999, u"ends before it starts");
    g.entry(100, kBasicData, 300000, 300000 + 2047, u"entry 101");

    QuickScan scan(disk, true);
    EXPECT_EQ(scan.answer, 0);
    // Sizes are the entries' own, in the MBR rows' form.
    const std::vector<Row> expected = {
        {"NTFS", "0", "9   MB", 10000},
        {"FAT32", "1", "39   MB", 40000},
        {"FAT16", "2", "9   MB", 130000},
        // index 3 was taken by the NTFS volume below 1 MB
        {"FAT64", "4", "9   MB", 170000},
        {"HFS+", "5", "2   MB", 200000},
        {"extX", "6", "4   MB", 210000},
        {"Donn\u00e9es ?", "7", "3   MB", 220000},
        {"entry 101", "8", "1   MB", 300000},
    };
    EXPECT_EQ(scan.rows(), expected);
    // Only NTFS and the FAT family report a status text on the GPT path; the HFS+, ext and
    // name-only rows appear silently.
    EXPECT_EQ(scan.owner.statusTexts,
              (std::vector<std::string>{"found NTFS 1...", "found FAT 32...", "found FAT 16...", "found FAT 64..."}));
    ASSERT_FALSE(scan.owner.messages.empty());
    EXPECT_EQ(scan.owner.messages.back().wParam, 1000u);
}

TEST(FindPartitionsGpt, EntryCountIsTheHeadersAndBounded) {
    SparseReader disk(1 << 20);
    GptBuilder g{disk};
    g.entry(0, kBasicData, 2048, 4095, u"first");
    g.entry(5, kBasicData, 8192, 10239, u"sixth");
    g.header(0);
    EXPECT_TRUE(QuickScan(disk, true).rows().empty());
    // A count of 4 covers entries 0 to 3, so the valid entry 5 is left out.
    g.header(4);
    EXPECT_EQ(QuickScan(disk, true).rows(), (std::vector<Row>{{"first", "0", "1   MB", 2048}}));
    // Entry 5 is still found at its 128-byte place, so the claimed size is not used as the stride.
    g.header(0xFFFFFFFF, 0xFFFFFFFF);  // garbage size: 128-byte entries, count capped
    EXPECT_EQ(QuickScan(disk, true).rows().size(), 2u);
}

TEST(FindPartitionsGpt, StopAfterATypedVolumeAndReadFailures) {
    SparseReader disk(1 << 20);
    GptBuilder g{disk};
    g.header(128);
    g.entry(0, kBasicData, 2048, 10239, u"a");
    disk.put(2048, fatBoot(true, 8192, 64));
    g.entry(1, kBasicData, 20480, 30000, u"b");
    disk.put(20480, ntfsBoot(9000));
    // The disk ends at sector 1048576, so reading this volume's first sectors fails.
    g.entry(2, kBasicData, 2000000, 2100000, u"past the end");

    RecordingVolumeOwner owner;
    Partition finder;
    finder.m_pOwnerDlg = &owner;
    finder.m_bGpt = true;
    // Set by hand before the scan, which QuickScan cannot do because it scans while being built.
    // The scan does not clear the flag, yet still lists the first typed volume before obeying it,
    // and stopping answers 0 like a full run.
    finder.m_bStop = true;
    EXPECT_EQ(finder.findPartitions(disk), 0);
    EXPECT_EQ(rowsOf(owner.m_volumeList), (std::vector<Row>{{"FAT32", "0", "4   MB", 2048}}));

    QuickScan scan(disk, true);
    // Without the stop the scan reaches entry 2, whose failed read changes the answer but leaves
    // the two earlier rows in place.
    EXPECT_NE(scan.answer, 0);
    EXPECT_EQ(scan.rows().size(), 2u);
}

TEST(FindPartitions, WithoutAnOwnerNothingBreaks) {
    SparseReader disk(1 << 16);
    disk.entry(0, 0, 0x07, 2048, 4096);
    // None of the owner pointers is set, so both scans have to run without a list, status text or
    // window to report to.
    Partition finder;
    EXPECT_EQ(finder.findPartitions(disk), 0);
    // theApp is shared by the whole test program, so a disk size left by an earlier test would
    // still be in it.
    theApp.m_nDiskSectorCount = disk.sectors();
    // The two scans differ in their success value: 0 for the quick scan, 1 for the sector scan.
    EXPECT_EQ(finder.scanDiskForVolumes(disk), 1);
}

}  // namespace
}  // namespace halvern::test
