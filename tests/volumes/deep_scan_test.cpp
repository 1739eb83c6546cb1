// The deep sector scan over hand-made disks.
#include <gtest/gtest.h>

#include <thread>

#include "common/app_state.h"
#include "common/messages.h"
#include "image/partition.h"
#include "tests/volumes/boot_sectors.h"
#include "tests/volumes/recording_owner.h"
#include "tests/volumes/rows.h"
#include "tests/volumes/sparse_reader.h"

namespace halvern::test {
namespace {

struct DeepScan {
    RecordingVolumeOwner owner;
    Partition finder;
    int answer = -1;
    explicit DeepScan(bool skip, int64_t start = 0, int64_t end = 0) {
        finder.m_pStatusText = &owner;
        finder.m_pOwnerDlg = &owner;
        finder.m_hOwnerWnd = &owner;
        finder.m_bSkipFoundVolume = skip;
        finder.m_startSector = start;
        finder.m_endSector = end;
    }
    DeepScan& run(SparseReader& disk) {
        theApp.m_nDiskSectorCount = disk.sectors();
        answer = finder.scanDiskForVolumes(disk);
        return *this;
    }
    std::vector<Row> found() const { return rowsOf(owner.m_volumeList); }
    // The list control's rows, top first.
    std::vector<Row> listRows() const {
        std::vector<Row> out;
        for (const auto& r : owner.rows) out.push_back(rowOf(*r));
        return out;
    }
};

// One NTFS volume at 2048 of 16384 sectors: 16383 counted, the backup boot
// sector in the last one.
void putNtfsVolume(SparseReader& disk, int64_t start, uint64_t sectors) {
    disk.put(start, ntfsBoot(sectors - 1));
    disk.put(start + int64_t(sectors) - 1, ntfsBoot(sectors - 1));
}

TEST(DeepScan, BackupBootSectorIsJumpedOverOrListed) {
    SparseReader disk(40960);
    putNtfsVolume(disk, 2048, 16384);
    DeepScan on(true);
    on.run(disk);
    EXPECT_EQ(on.answer, 1);
    EXPECT_EQ(on.found(), (std::vector<Row>{{"NTFS", "0", "7   MB", 2048}}));
    DeepScan off(false);
    off.run(disk);
    EXPECT_EQ(off.found(), (std::vector<Row>{{"NTFS", "0", "7   MB", 2048}, {"NTFS", "1", "7   MB", 18431}}));
    // The list shows the newest first, each row with its own record.
    EXPECT_EQ(off.listRows(), (std::vector<Row>{{"NTFS", "1", "7   MB", 18431}, {"NTFS", "0", "7   MB", 2048}}));
    EXPECT_EQ(off.owner.statusTexts,
              (std::vector<std::string>{"Scanning partition.....", "found NTFS 1...", "found NTFS 2..."}));
}

// Volumes that touch: each is found at its own first sector, never at the
// backup boot sector of its neighbour or its own, and listed once.
TEST(DeepScan, TouchingVolumesAreFoundAtTheirStarts) {
    SparseReader disk(200000);
    putNtfsVolume(disk, 2048, 4100);  // 4099 counted + backup: next at 6148
    disk.put(6148, fatBoot(true, 69632, 540));
    disk.put(6148 + 6, fatBoot(true, 69632, 540));  // FAT32 backup boot sector
    const int64_t f16 = 6148 + 69632;
    disk.put(f16, fatBoot(false, 40000, 160, "CAMERA01"));
    const int64_t exf = f16 + 40000;
    disk.put(exf, exfatBoot(20000));
    disk.put(exf + 12, exfatBoot(20000));  // backup boot region
    const int64_t hfs = exf + 20000;
    disk.put(hfs + 2, hfsPlusHeader(4096, 600));
    disk.put(hfs + 600 * 8 - 2, hfsPlusHeader(4096, 600));  // alternate header
    const int64_t ntfs2 = hfs + 600 * 8;
    putNtfsVolume(disk, ntfs2, 3000);

    DeepScan scan(true);
    scan.run(disk);
    const std::vector<Row> expected = {
        {"NTFS", "0", "2   MB", 2048}, {"FAT32", "1", "34  MB", 6148}, {"FAT16", "2", "19  MB", f16},
        {"FAT64", "3", "9  MB", exf},   {"HFS+", "4", "2  MB", hfs},    {"NTFS", "5", "1   MB", ntfs2},
    };
    EXPECT_EQ(scan.found(), expected);
    EXPECT_EQ(scan.owner.statusTexts,
              (std::vector<std::string>{"Scanning partition.....", "found NTFS 1...", "found FAT 32...",
                                        "found FAT 16...", "found FAT 64...", "found HFS+...", "found NTFS 2..."}));
}

TEST(DeepScan, SmallAndOversizedVolumesAndEarlyHfsHeaders) {
    SparseReader disk(1 << 17);
    disk.put(1, hfsPlusHeader(4096, 1024));   // would start before the disk
    disk.put(0, hfsPlusHeader(4096, 1024));
    disk.put(5000, exfatBoot(1000));          // below 1 MB: status only
    disk.put(6000, fatBoot(false, 1000, 4));  // below 1 MB: status only
    disk.put(8000, fatBoot(false, 30000, 100));  // FAT16 with 100 sectors per FAT counts
    // HFS+ of 30,000,000 MB: not listed; with the jump the scan goes on
    // behind it, here the end of the disk.
    disk.put(50002, hfsPlusHeader(1u << 20, 30000000));
    disk.put(80000, ntfsBoot(9000));

    DeepScan on(true);
    on.run(disk);
    EXPECT_EQ(on.found(), (std::vector<Row>{{"FAT16", "0", "14  MB", 8000}}));
    EXPECT_EQ(on.owner.statusTexts, (std::vector<std::string>{"Scanning partition.....", "found FAT 64...",
                                                               "found FAT 12...", "found FAT 16..."}));
    ASSERT_FALSE(on.owner.messages.empty());
    EXPECT_EQ(on.owner.messages.back().wParam, 1000u);

    DeepScan off(false);
    off.run(disk);
    EXPECT_EQ(off.found(), (std::vector<Row>{{"FAT16", "0", "14  MB", 8000}, {"NTFS", "1", "4   MB", 80000}}));
}

TEST(DeepScan, RangeProgressAndTheShortLastWindow) {
    // 5 full windows and a short one of 1760 sectors.
    SparseReader disk(12000);
    disk.put(1500, fatBoot(false, 10000, 40));
    disk.put(3000, fatBoot(false, 10000, 40));
    disk.put(11000, fatBoot(false, 10000, 40));  // in the short last window

    auto positionsOf = [](const DeepScan& scan) {
        std::vector<uint64_t> out;
        for (const auto& m : scan.owner.messages)
            if (m.message == UWM_PROGRESS_SETPOS) out.push_back(m.wParam);
        return out;
    };
    // An end sector inside the first window: the whole window is examined,
    // and the bar, which runs over the chosen sectors only, ends full.
    DeepScan first(false, 0, 100);
    first.run(disk);
    EXPECT_EQ(first.found(), (std::vector<Row>{{"FAT16", "0", "4  MB", 1500}}));
    EXPECT_EQ(positionsOf(first), (std::vector<uint64_t>{1000}));

    DeepScan all(false);
    all.run(disk);
    EXPECT_EQ(all.answer, 1);
    EXPECT_EQ(all.found(), (std::vector<Row>{{"FAT16", "0", "4  MB", 1500},
                                             {"FAT16", "1", "4  MB", 3000},
                                             {"FAT16", "2", "4  MB", 11000}}));
    std::vector<uint64_t> positions;
    for (const auto& m : all.owner.messages) {
        if (m.message == UWM_PROGRESS_SETPOS) positions.push_back(m.wParam);
    }
    EXPECT_EQ(all.owner.messages.front().message, UWM_PROGRESS_SETRANGE);
    EXPECT_EQ(all.owner.messages.front().lParam, 1000);
    EXPECT_EQ(positions, (std::vector<uint64_t>{170, 341, 512, 682, 853, 1000}));
    EXPECT_EQ(all.owner.filterEnabled, (std::vector<bool>{false, true}));

    DeepScan fromStart(false, 2049);
    fromStart.run(disk);
    EXPECT_EQ(fromStart.found().size(), 2u);
    DeepScan past(false, 12000);
    past.run(disk);
    EXPECT_EQ(past.answer, 1);
    EXPECT_TRUE(past.found().empty());
    EXPECT_EQ(disk.reads.load(), 1 + 6 + 5);  // no read for the scan past the end

    // A range inside the disk: the bar runs from its start to its end sector.
    DeepScan range(false, 2048, 8191);
    range.run(disk);
    EXPECT_EQ(positionsOf(range), (std::vector<uint64_t>{333, 666, 1000}));
}

TEST(DeepScan, JumpsAreSixtyFourBitAndClampedToTheDisk) {
    SparseReader disk(int64_t(1) << 34);
    disk.put(2048, ntfsBoot(uint64_t(1) << 33));  // 4 TiB volume
    disk.put((int64_t(1) << 33) + 2049, fatBoot(true, 1 << 20, 8000));
    const int64_t last = (int64_t(1) << 33) + 2049 + (1 << 20);
    disk.put(last, ntfsBoot(UINT64_MAX / 2));  // runs far past the end
    DeepScan scan(true);
    scan.run(disk);
    EXPECT_EQ(scan.found(), (std::vector<Row>{{"NTFS", "0", "4194304   MB", 2048},
                                              {"FAT32", "1", "512  MB", (int64_t(1) << 33) + 2049},
                                              {"NTFS", "2", "4503599627370495   MB", last}}));
    EXPECT_EQ(disk.reads.load(), 4);  // windows at 0, 2048, the FAT32 and the last NTFS
}

TEST(DeepScan, FailedWindowReadAnswersAnErrorAndKeepsTheRows) {
    SparseReader disk(20000);
    disk.put(100, fatBoot(false, 10000, 40));
    disk.put(9000, fatBoot(false, 10000, 40));
    disk.failFromSector = 8192;
    DeepScan scan(false);
    scan.run(disk);
    EXPECT_NE(scan.answer, 1);
    // Reads fail but the disk goes on (its seeks succeed): so does the scan,
    // over what the reader delivered.
    EXPECT_EQ(scan.found(), (std::vector<Row>{{"FAT16", "0", "4  MB", 100}, {"FAT16", "1", "4  MB", 9000}}));
    EXPECT_EQ(scan.owner.filterEnabled, (std::vector<bool>{false, true}));
}

// Stop ends the scan within the window it is in: set on a find, the scan
// reads no further window; set from another thread, at most one more.
TEST(DeepScan, StopEndsTheScanWithinOneWindow) {
    SparseReader disk(1 << 21);  // 1 GiB
    disk.put(3000, fatBoot(false, 10000, 40));
    disk.put(3100, fatBoot(false, 10000, 40));
    disk.put(100000, fatBoot(false, 10000, 40));
    DeepScan scan(false);
    scan.owner.onStatus = [&](const std::string& text) {
        if (text == "found FAT 16...") scan.finder.m_bStop = true;
    };
    scan.run(disk);
    EXPECT_EQ(scan.answer, 1);
    EXPECT_EQ(scan.found(), (std::vector<Row>{{"FAT16", "0", "4  MB", 3000}}));
    EXPECT_EQ(scan.owner.statusTexts.back(), "Scanned Partitions");
    EXPECT_EQ(disk.reads.load(), 2);
    EXPECT_EQ(scan.owner.filterEnabled, (std::vector<bool>{false, true}));

    // From the interface thread while the scan runs on a worker.
    SparseReader big(int64_t(1) << 26);  // 32 GiB of zeros
    DeepScan threaded(false);
    theApp.m_nDiskSectorCount = big.sectors();
    std::thread worker([&] { threaded.answer = threaded.finder.scanDiskForVolumes(big); });
    while (big.reads < 3) std::this_thread::yield();
    threaded.finder.m_bStop = true;
    const int readsAtStop = big.reads.load();
    worker.join();
    EXPECT_EQ(threaded.answer, 1);
    EXPECT_LE(big.reads.load(), readsAtStop + 1);
    EXPECT_EQ(threaded.owner.statusTexts.back(), "Scanned Partitions");
}

}  // namespace
}  // namespace halvern::test
