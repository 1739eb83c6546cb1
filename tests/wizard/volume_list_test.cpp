// The volume list and the recovery-mode page on real partitioned images.
#include <QComboBox>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

#include "image/partition.h"
#include "image/vhdx_reader.h"
#include "platform/qt/page.h"
#include "raw/qt/raw_recovery_dialog.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/page_rules.h"
#include "wizard/parce_mode_ntfs_dlg.h"
#include "wizard/up_down_control.h"

namespace halvern::test {
namespace {

using L = PopulateDriveDlg;
using R = ParceModeNtfsDlg;

// Opens the volume list on fixture disk images and checks what it shows, what it refuses and what
// it hands to the next page. Row is the common form for comparison: rowsOf reads it from the table
// on screen, finderRows builds it from a separate run of Partition. The VolumeList tests reach the
// page through WizardRoad's helpers, select a row, click Next and inspect the child page that
// appears, or the message if none does. The RecoveryModes tests create the recovery-mode page
// directly, without a disk, and so must destroy it themselves.
struct Row {
    std::string volume, fileSystem, size, start;
    bool operator==(const Row&) const = default;
};

// Reads the cell texts of the widget, not m_volumeList, so a record that never reached the table
// is missed here and shows up as a difference. A row must have items in its first four columns.
std::vector<Row> rowsOf(const L* page) {
    std::vector<Row> rows;
    QTableWidget* list = page->volumeList();
    for (int r = 0; r < list->rowCount(); ++r) {
        auto cell = [&](int c) { return list->item(r, c)->text().toStdString(); };
        rows.push_back({cell(0), cell(1), cell(2), cell(3)});
    }
    return rows;
}

// The finder on its own, on a reader of its own: what the page must list.
std::vector<Row> finderRows(const std::string& image, bool gpt) {
    // Stands in for the page: the finder leaves its results in the base class's m_volumeList, so
    // the two callbacks, which concern a table and a button, can do nothing.
    class Owner : public VolumeListOwner {
    public:
        void insertVolumeRow(std::unique_ptr<VolumeEntry>) override {}
        void enableFilterEntries(bool) override {}
    } owner;
    FileReadSeekVHDX reader;
    EXPECT_TRUE(reader.open(fromUtf8(image)));
    Partition finder;
    finder.m_bGpt = gpt;
    // The finder keeps a plain pointer to the local owner, so it must be set before findPartitions
    // and the owner must outlive the call.
    finder.m_pOwnerDlg = &owner;
    finder.findPartitions(reader);
    std::vector<Row> rows;
    for (size_t i = 0; i < owner.m_volumeList.size(); ++i) {
        const auto& v = owner.m_volumeList[i];
        // The first column of the page is the record's index, so the expected text is the index as
        // well.
        rows.push_back({std::to_string(i), toUtf8(v.fileSystemName), toUtf8(v.sizeText), std::to_string(v.startSector)});
    }
    return rows;
}

// Gives the row's position in the table, which need not equal the record index once rows are
// filtered or listed newest first. Returns -1 if no row starts there, so callers check before
// using it as an index.
int rowStartingAt(const L* page, int64_t start) {
    const auto rows = rowsOf(page);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].start == std::to_string(start)) return int(i);
    return -1;
}

class VolumeList : public WizardRoad {};

// Rows are checked twice, against the finder and against fixed start sectors; the second check
// catches a mistake that page and finder would share.
TEST_F(VolumeList, StandardScanListsWhatTheFinderFindsInTableOrder) {
    struct Case {
        const char* fixture;
        bool gpt;
        std::vector<int64_t> starts;  // the partition tables' volumes (sfdisk / sgdisk at making time)
    };
    const Case cases[] = {
        {"disks/mbr_ebr.vhdx.xz", false, {2048, 10240, 28672, 47104, 81920, 153600, 172032}},
        {"disks/gpt.vhdx.xz", true, {4096, 20480, 90112, 106496, 122880}},  // no file system in the reserved one
        // "GPT format" not ticked: the protective MBR sends the page to the GPT.
        {"disks/gpt.vhdx.xz", false, {4096, 20480, 90112, 106496, 122880}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string image = unpackFixture(c.fixture);
        L* page = openVolumeList(image, c.gpt);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->isHidden());
        const auto rows = rowsOf(page);
        EXPECT_EQ(rows, finderRows(image, c.gpt));
        std::vector<int64_t> starts;
        // stoll throws if a start cell is not a number, which also fails the test.
        for (const auto& r : rows) starts.push_back(std::stoll(r.start));
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(toUtf8(statusOf(page, L::IDC_STATUS)), "Select volume and click next button...");
        EXPECT_TRUE(enabledOf(page, L::IDC_CUSTOM_SETTINGS));
        EXPECT_TRUE(enabledOf(page, L::IDC_FILTER_ENTRIES));
        EXPECT_FALSE(visibleOf(page, L::IDC_ADD_CUSTOM_VOLUME));
        EXPECT_FALSE(visibleOf(page, L::IDC_PROGRESS));
        EXPECT_NE(theApp.m_pFileReadSeek, nullptr) << "the page installed the current reader";
        EXPECT_TRUE(takeMessages().empty());
        // openFirst overwrites first, and TearDown destroys just the page it finds there, so this
        // pass must destroy its own. Clearing the pointer keeps TearDown from destroying it again,
        // and flushEvents delivers the deferred deletes before the next image opens.
        first->destroyPage(true);
        first = nullptr;
        flushEvents();
    }
}

TEST_F(VolumeList, SelectionFillsTheSectorsAndTheArrowsMoveThem) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    const int row = rowStartingAt(page, 10240);
    ASSERT_GE(row, 0);
    page->volumeList()->selectRow(row);
    const Row r = rowsOf(page)[size_t(row)];
    EXPECT_EQ(textOf(page, L::IDC_SELECTED_VOLUME), r.volume);
    EXPECT_EQ(textOf(page, L::IDC_START_SECTOR), "10240");
    // End is start plus count minus one: 10240 + 16384 - 1 = 26623.
    EXPECT_EQ(textOf(page, L::IDC_END_SECTOR), "26623");  // the entry's last sector (mmls)
    // selectRow changes the selection without a mouse click, so the click handler is called by
    // hand before Treat As is read.
    page->OnNMClickVolumeList(row);
    EXPECT_EQ(page->control<QComboBox>(L::IDC_TREAT_AS)->currentText().toStdString(), "NTFS");

    auto* arrows = page->control<UpDownControl>(L::IDC_START_UPDOWN);
    ASSERT_NE(arrows, nullptr);
    EXPECT_FALSE(arrows->isEnabled()) << "custom settings are off";
    // Ticking custom settings enables the arrows; one press up then moves 10240 to 10241.
    click(page, L::IDC_CUSTOM_SETTINGS);
    arrows->upArrow()->click();
    EXPECT_EQ(textOf(page, L::IDC_START_SECTOR), "10241");
    // Starts at the lower limit, so a down press has nothing to subtract from.
    setTextOf(page, L::IDC_START_SECTOR, "0");
    arrows->downArrow()->click();
    EXPECT_EQ(textOf(page, L::IDC_START_SECTOR), "0") << "never below 0";
}

TEST_F(VolumeList, EndSectorIsTheLastSectorOfTheTableEntry) {
    // The GPT NTFS volume counts 16383 of its 16384 sectors (7 MB by its boot
    // sector); its row shows the entry's size and its End Sector the entry's
    // last sector, as mmls and sgdisk do.
    L* page = openVolumeList(unpackFixture("disks/gpt.vhdx.xz"), true);
    ASSERT_NE(page, nullptr);
    const struct {
        int64_t start;
        const char* size;
        const char* end;
    } rows[] = {{4096, "8   MB", "20479"}, {20480, "34   MB", "90111"}, {106496, "8   MB", "122879"},
                {122880, "8   MB", "139263"}};
    // For the first row 4096 + 16384 - 1 = 20479, and 16384 sectors of 512 bytes are 8 MB. The
    // size text is compared literally, with its three spaces. The reserved partition at 90112 is
    // not in this table.
    for (const auto& want : rows) {
        SCOPED_TRACE(want.start);
        const int row = rowStartingAt(page, want.start);
        ASSERT_GE(row, 0);
        page->volumeList()->selectRow(row);
        EXPECT_EQ(rowsOf(page)[size_t(row)].size, want.size);
        EXPECT_EQ(textOf(page, L::IDC_END_SECTOR), want.end);
    }
}

TEST_F(VolumeList, NextCopiesTheNtfsVolumeIntoTheRecoveryModePage) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    // Nothing is selected yet, so Next must show its message and open no page. takeMessages
    // empties the record, so the next check starts afresh.
    click(page, L::IDC_NEXT);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"please select a valid volume."});
    EXPECT_EQ(childPage<R>(page), nullptr);

    const int row = rowStartingAt(page, 10240);
    page->volumeList()->selectRow(row);
    click(page, L::IDC_NEXT);
    R* modes = childPage<R>(page);
    ASSERT_NE(modes, nullptr);
    // The list is hidden, not destroyed, because Back has to show the same page again.
    EXPECT_TRUE(page->isHidden());
    EXPECT_EQ(modes->m_nParentPageId, 134);
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.fileSystemName), "NTFS");
    EXPECT_EQ(modes->m_selectedVolume.startSector, 10240);
    // Mode 1 is Standard; Advanced sets 2 and Deep sets 3.
    EXPECT_EQ(modes->m_nRecoveryMode, 1);
    EXPECT_TRUE(checkedOf(modes, R::IDC_STANDARD));
    EXPECT_TRUE(visibleOf(modes, R::IDC_ADVANCED));
    EXPECT_TRUE(visibleOf(modes, R::IDC_DEEP));
    EXPECT_EQ(textOf(modes, R::IDC_MAX_ENTRIES), "3");
    EXPECT_EQ(page->m_pPartition, nullptr) << "Next lets the finder go";

    // Back to the list, then twice more to the first page.
    modes->command(R::IDC_BACK);
    // Delivers deferred deletes, so the closed page has left its owner's children before childPage
    // looks for it.
    flushEvents();
    EXPECT_EQ(childPage<R>(page), nullptr);
    EXPECT_FALSE(page->isHidden());
    // One Back closes one page and shows its owner, so the chain is undone in the reverse of the
    // order in which it was opened.
    page->command(L::IDC_BACK);
    flushEvents();
    DriveParsingModes* scanMode = childPage<DriveParsingModes>(first);
    ASSERT_NE(scanMode, nullptr);
    EXPECT_EQ(childPage<L>(scanMode), nullptr);
    scanMode->command(DriveParsingModes::IDC_BACK);
    flushEvents();
    EXPECT_EQ(childPage<DriveParsingModes>(first), nullptr);
    EXPECT_FALSE(first->isHidden());
}

TEST_F(VolumeList, CustomSettingsAreCheckedAppliedAndUndone) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    const int row = rowStartingAt(page, 81920);  // FAT32
    page->volumeList()->selectRow(row);
    // Taken before any custom value is entered, as the yardstick for the last part of the test.
    // The entry ends at 81920 + 69632 - 1 = 151551.
    const int64_t tableSectors = page->rowRecord(row)->sectorCount;
    EXPECT_EQ(tableSectors, 69632);
    click(page, L::IDC_CUSTOM_SETTINGS);
    EXPECT_TRUE(enabledOf(page, L::IDC_TREAT_AS));
    EXPECT_TRUE(enabledOf(page, L::IDC_START_SECTOR));
    auto* combo = page->control<QComboBox>(L::IDC_TREAT_AS);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items.join(QLatin1Char(',')).toStdString(), "EXTX,FAT16,FAT32,FAT64,HFS+,NTFS,RAW");

    // Sectors beyond the disk are refused.
    setTextOf(page, L::IDC_END_SECTOR, std::to_string(theApp.m_nDiskSectorCount));
    click(page, L::IDC_NEXT);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Sectors must lie within the disk: from 0 to " +
                                                       std::to_string(theApp.m_nDiskSectorCount - 1) + "."});
    EXPECT_EQ(childPage<R>(page), nullptr);

    // RAW opens the raw-recovery page with the custom sectors.
    setTextOf(page, L::IDC_START_SECTOR, "81920");
    // 184319 - 81920 + 1 = 102400 sectors, or 50 MB at 512 bytes each. The range runs past the
    // entry's end at 151551, so a custom range is bounded by the disk and not by the partition.
    setTextOf(page, L::IDC_END_SECTOR, "184319");
    combo->setCurrentIndex(combo->findText(QStringLiteral("RAW")));
    click(page, L::IDC_NEXT);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(childPage<R>(page), nullptr);
    auto* raw = childPage<RawRecoveryDialog>(page);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->m_nParentPageId, L::IDD);
    EXPECT_EQ(toUtf8(raw->m_selectedVolume.fileSystemName), "RAW");
    EXPECT_EQ(raw->m_selectedVolume.startSector, 81920);
    EXPECT_EQ(toUtf8(raw->m_selectedVolume.sizeText), "50");
    EXPECT_EQ(raw->m_selectedVolume.sectorCount, 184319 - 81920 + 1);
    EXPECT_TRUE(page->isHidden());
    // The list keeps its custom sectors after Back, and the next click on Next uses them without
    // their being typed again.
    raw->command(RawRecoveryDialog::IDC_BACK);
    flushEvents();
    EXPECT_EQ(childPage<RawRecoveryDialog>(page), nullptr);

    // Another file system and other sectors go into the record.
    combo->setCurrentIndex(combo->findText(QStringLiteral("NTFS")));
    click(page, L::IDC_NEXT);
    R* modes = childPage<R>(page);
    ASSERT_NE(modes, nullptr);
    // The custom path gives the name in lower case, while a plain row gives "NTFS"; code that
    // reads m_selectedVolume has to cope with both.
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.fileSystemName), "ntfs");
    EXPECT_EQ(modes->m_selectedVolume.startSector, 81920);
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.sizeText), "50");
    EXPECT_EQ(modes->m_selectedVolume.sectorCount, 184319 - 81920 + 1);
    modes->command(R::IDC_BACK);
    flushEvents();
    // The row's End Sector is still its table entry's.
    page->volumeList()->selectRow(rowStartingAt(page, 47104));
    page->volumeList()->selectRow(row);
    EXPECT_EQ(textOf(page, L::IDC_END_SECTOR), std::to_string(81920 + tableSectors - 1));

    // Unchecked again: the record is what the row shows.
    click(page, L::IDC_CUSTOM_SETTINGS);
    click(page, L::IDC_NEXT);
    modes = childPage<R>(page);
    ASSERT_NE(modes, nullptr);
    const Row r = rowsOf(page)[size_t(row)];
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.fileSystemName), r.fileSystem);
    EXPECT_EQ(modes->m_selectedVolume.startSector, 81920);
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.sizeText), toUtf8(sizeTextFromRow(fromUtf8(r.size))));
    EXPECT_EQ(modes->m_selectedVolume.sectorCount, tableSectors);
    EXPECT_FALSE(visibleOf(modes, R::IDC_DEEP)) << "FAT offers no deep mode";
}

TEST_F(VolumeList, AnUnknownVolumeIsRefusedUnlessOverridden) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    const int row = rowStartingAt(page, 2048);
    // Written straight into the record, without touching the table cell, before the row is
    // selected.
    page->rowRecord(row)->fileSystemName = u"Unknown";
    page->volumeList()->selectRow(row);
    click(page, L::IDC_NEXT);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"can not parse unknown volume"});
    EXPECT_EQ(childPage<R>(page), nullptr);
    // With custom settings on, the choice in Treat As replaces the record's name, so Next accepts
    // the same row.
    click(page, L::IDC_CUSTOM_SETTINGS);
    auto* combo = page->control<QComboBox>(L::IDC_TREAT_AS);
    combo->setCurrentIndex(combo->findText(QStringLiteral("FAT16")));
    click(page, L::IDC_NEXT);
    R* modes = childPage<R>(page);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(toUtf8(modes->m_selectedVolume.fileSystemName), "fat16");
}

TEST_F(VolumeList, FilterEntriesKeepsOnlyVolumesRightAfterTheirPredecessor) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    // The first four records are overwritten by index below, so there must be at least four.
    ASSERT_GE(page->m_volumeList.size(), 4u);
    // Start sectors 63, 64, 2048, 2049 for the first four records.
    const int64_t starts[] = {63, 64, 2048, 2049};
    // Records 0 to 3 now start at 63, 64, 2048 and 2049. A record stays if its start is one more
    // than the start of the record before it: 64 follows 63 and 2049 follows 2048. Record 0 has no
    // predecessor and 2048 does not follow 64, so both go.
    for (size_t i = 0; i < 4; ++i) page->m_volumeList[i].startSector = starts[i];
    // Drops the other records, whose real start sectors would otherwise take part in the filter.
    page->m_volumeList.resize(4);
    click(page, L::IDC_FILTER_ENTRIES);
    const auto rows = rowsOf(page);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].start, "2049");
    // The volume column keeps the record's index after filtering, here 3 and 1, and the later
    // record stands on top.
    EXPECT_EQ(rows[0].volume, "3");
    EXPECT_EQ(rows[1].start, "64");
    EXPECT_EQ(rows[1].volume, "1");
}

TEST_F(VolumeList, AdvancedScanFindsVolumesNewestFirstAndTakesACustomOne) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    TempFolder dir;
    const std::string image = dir.file("deep.vhdx");
    // The fixture unpacks to a raw image, so it is converted to VHDX before the wizard opens it.
    ASSERT_EQ(runCommand("qemu-img convert -O vhdx '" + unpackFixture("disks/deep.img.xz") + "' '" + image + "'"), 0);
    DriveParsingModes* modes = openScanMode(image);
    ASSERT_NE(modes, nullptr);
    click(modes, DriveParsingModes::IDC_ADVANCE_MODE);
    // Custom range is ticked before the sectors are typed; 0 to 40000 covers both expected starts,
    // 2048 and 18431.
    click(modes, DriveParsingModes::IDC_CUSTOM_SETTING);
    setTextOf(modes, DriveParsingModes::IDC_START_SECTOR, "0");
    setTextOf(modes, DriveParsingModes::IDC_END_SECTOR, "40000");
    click(modes, DriveParsingModes::IDC_NEXT);
    L* page = childPage<L>(modes);
    ASSERT_NE(page, nullptr);
    // Next stays disabled while the worker scans and must be enabled again afterwards.
    EXPECT_FALSE(enabledOf(page, L::IDC_NEXT));
    // A null worker means the scan has not started, so it does not count as finished. spinUntil
    // also serves the calls the worker makes to the page, which a plain wait would leave undone.
    ASSERT_TRUE(spinUntil([&] { return page->m_pWorkerThread != nullptr && !page->m_pWorkerThread->running(); }));
    flushEvents();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"populated partitions...."});
    EXPECT_TRUE(enabledOf(page, L::IDC_NEXT));
    EXPECT_TRUE(enabledOf(page, L::IDC_BACK));
    EXPECT_TRUE(enabledOf(page, L::IDC_ADD_CUSTOM_VOLUME));
    EXPECT_EQ(page->m_pPartition, nullptr);
    auto rows = rowsOf(page);
    ASSERT_GE(rows.size(), 2u);
    // The NTFS at 2048 and the FAT32 at 18431 lie in the range; the newest row is on top.
    EXPECT_EQ(rows.back().start, "2048");
    EXPECT_NE(std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.start == "18431"; }), rows.end());
    // Strictly falling starts: this fails on a wrong order and also on a volume listed twice.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(std::stoll(rows[i - 1].start), std::stoll(rows[i].start));

    // Read before the click because the new row is numbered with the old list size; with 2 volumes
    // found it becomes "2".
    const size_t found = page->m_volumeList.size();
    click(page, L::IDC_ADD_CUSTOM_VOLUME);
    rows = rowsOf(page);
    // The space at the end of the name is part of the stored text, and the recovery-mode test
    // below uses the same spelling.
    EXPECT_EQ(rows.front(), (Row{std::to_string(found), "CUSTOM ", "0", "0"}));
    EXPECT_EQ(page->volumeList()->selectionModel()->selectedRows().front().row(), 0);
    // The new row has no sectors yet, so adding it also selects it and turns on custom settings
    // for the user to enter them.
    EXPECT_TRUE(checkedOf(page, L::IDC_CUSTOM_SETTINGS));
    EXPECT_EQ(textOf(page, L::IDC_END_SECTOR), "0");
}

TEST_F(VolumeList, ConfirmedCloseEndsTheProgram) {
    L* page = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    // The answer must be scripted before close, which asks the question at once. No leaves the
    // process running, Yes ends it.
    boxes.script(MessageAnswer::No);
    page->close();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Do you want to Close Application ?"});
    EXPECT_EQ(endProcessCalls(), 0);
    boxes.script(MessageAnswer::Yes);
    page->close();
    flushEvents();
    // Ending the process is counted instead of done, so the test survives it; SetUp resets the
    // count to 0.
    EXPECT_EQ(endProcessCalls(), 1);
    EXPECT_TRUE(platform::quitMessageSeen());
}

// Covers the buttons offered per file system name. The names mix upper and lower case, and names
// that are no known file system, such as "CUSTOM ", get the same modes as NTFS.
TEST(RecoveryModes, EachFileSystemOffersItsModes) {
    struct Case {
        const char16_t* name;
        // box is whether Drive Formatted shows under Advanced: true for FAT16, FAT32 and FAT64,
        // false for exFAT and NTFS.
        bool advanced, deep, box;
    };
    const Case cases[] = {
        {u"NTFS", true, true, false},    {u"FAT32", true, false, true},   {u"fat16", true, false, true},
        {u"eXFAT", true, false, false},  {u"FAT64", true, false, true},   {u"extX", false, false, false},
        {u"HFS+", false, true, false},   {u"CUSTOM ", true, true, false}, {u"Basic data partition", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        auto* page = new R();
        // Must be set before Create, as the buttons are checked straight after it with no further
        // call.
        page->m_selectedVolume.fileSystemName = c.name;
        ASSERT_TRUE(page->Create(nullptr));
        EXPECT_TRUE(visibleOf(page, R::IDC_STANDARD));
        EXPECT_EQ(visibleOf(page, R::IDC_ADVANCED), c.advanced);
        EXPECT_EQ(visibleOf(page, R::IDC_DEEP), c.deep);
        EXPECT_EQ(page->m_nRecoveryMode, 1);
        EXPECT_FALSE(visibleOf(page, R::IDC_MAX_ENTRIES));
        if (c.advanced) {
            page->command(R::IDC_ADVANCED);
            EXPECT_EQ(page->m_nRecoveryMode, 2);
            EXPECT_TRUE(visibleOf(page, R::IDC_MAX_ENTRIES));
            EXPECT_TRUE(visibleOf(page, R::IDC_MAX_LABEL));
            EXPECT_EQ(visibleOf(page, R::IDC_DRIVE_FORMATTED), c.box);
        }
        // Where both modes exist this switches from Advanced to Deep, so the entry limit must
        // disappear again; HFS+ goes from Standard straight to Deep.
        if (c.deep) {
            page->command(R::IDC_DEEP);
            EXPECT_EQ(page->m_nRecoveryMode, 3);
            EXPECT_FALSE(visibleOf(page, R::IDC_MAX_ENTRIES));
        }
        // No fixture owns this page, so each pass destroys the one it made.
        page->destroyPage(true);
    }
}

TEST(RecoveryModes, DriveFormattedHoldsOnlyWhileAdvancedIsChosen) {
    // This test has no fixture to reset theApp, and a flag left by an earlier test would spoil the
    // checks.
    resetSharedState();
    auto* page = new R();
    page->m_selectedVolume.fileSystemName = u"FAT32";
    ASSERT_TRUE(page->Create(nullptr));
    page->command(R::IDC_ADVANCED);
    page->control<QAbstractButton>(R::IDC_DRIVE_FORMATTED)->click();
    EXPECT_TRUE(theApp.m_bDriveFormatted);
    page->command(R::IDC_STANDARD);
    // Leaving Advanced clears the shared flag, and coming back does not restore it; the box has to
    // be ticked again.
    EXPECT_FALSE(theApp.m_bDriveFormatted);
    page->command(R::IDC_ADVANCED);
    EXPECT_FALSE(theApp.m_bDriveFormatted);
    EXPECT_FALSE(checkedOf(page, R::IDC_DRIVE_FORMATTED));
    EXPECT_TRUE(checkedOf(page, R::IDC_ADVANCED));
    EXPECT_FALSE(checkedOf(page, R::IDC_STANDARD));
    page->destroyPage(true);
}

}  // namespace
}  // namespace halvern::test
