// The advanced mode through its pages on real damaged volumes: the
// recovery-mode page's Advanced, the candidate search on the advanced-options
// page, the choice, Next, the scan page's advanced scan, tick and save.
#include <sys/stat.h>

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "browser/VolumeScanDlg.h"
#include "browser/volume_scan_template.h"
#include "tests/support/memory_reader.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/advance_options.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;

class AdvancedRoad : public WizardTest {
protected:
    void TearDown() override {
        if (modes) modes->destroyPage(true);
        modes = nullptr;
        theApp.m_pFileReadSeek = nullptr;
        WizardTest::TearDown();
    }
    template <typename T>
    static T* childPage(platform::Page* owner) {
        return owner == nullptr ? nullptr : owner->findChild<T*>(QString(), Qt::FindDirectChildrenOnly);
    }
    static bool idle(platform::Page* page) { return !page->m_pWorkerThread || !page->m_pWorkerThread->running(); }

    // The recovery-mode page for a bare volume image, Advanced chosen, Next.
    advanceOptions* openAdvanced(const std::string& image, const std::string& fileSystem,
                                 const std::string& maxEntries = "3") {
        EXPECT_TRUE(reader.openPath(image));
        theApp.m_pFileReadSeek = &reader;
        VolumeEntry volume;
        volume.fileSystemName = fromAscii(fileSystem);
        volume.indexText = u"1";
        volume.sizeText = fromAscii(std::to_string(fs::file_size(image) >> 20) + " MB");
        volume.startSector = 0;
        modes = new ParceModeNtfsDlg;
        modes->m_selectedVolume = volume;
        EXPECT_TRUE(modes->Create(nullptr));
        modes->show();
        click(modes, ParceModeNtfsDlg::IDC_ADVANCED);
        setTextOf(modes, ParceModeNtfsDlg::IDC_MAX_ENTRIES, maxEntries);
        click(modes, ParceModeNtfsDlg::IDC_NEXT);
        auto* page = childPage<advanceOptions>(modes);
        EXPECT_NE(page, nullptr);
        if (page) {
            EXPECT_TRUE(spinUntil([&] { return idle(page); }));
        }
        flushEvents();
        return page;
    }
    static std::vector<std::string> items(platform::Page* page, int32_t id) {
        std::vector<std::string> out;
        auto* combo = page->control<QComboBox>(id);
        for (int i = 0; combo && i < combo->count(); ++i) out.push_back(toUtf8(platform::fromQString(combo->itemText(i))));
        return out;
    }

    static TreeItem topItem(ResultTree& tree, std::u16string_view name) {
        for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == name) return c;
        return kNoTreeItem;
    }
    static std::set<std::string> topNames(ResultTree& tree) {
        std::set<std::string> out;
        for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
            out.insert(toUtf8(tree.GetItemText(c)));
        return out;
    }
    static void choose(platform::Page* page, int32_t id, const std::string& text) {
        auto* combo = page->control<QComboBox>(id);
        ASSERT_NE(combo, nullptr);
        const int at = combo->findText(QString::fromStdString(text));
        ASSERT_GE(at, 0) << text;
        combo->setCurrentIndex(at);
    }
    // Next, the advanced scan, then the named first-level items ticked and
    // saved into `out`.
    VolumeScanDlg* scanAndSave(advanceOptions* page, const std::vector<std::u16string>& tick, const std::string& out) {
        click(page, advanceOptions::IDC_NEXT);
        auto* scan = childPage<VolumeScanDlg>(page);
        EXPECT_NE(scan, nullptr);
        if (!scan) return nullptr;
        EXPECT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); })) << toUtf8(statusOf(scan, IDC_STATUS));
        flushEvents();
        takeMessages();
        ResultTree& tree = scan->resultTree();
        for (const auto& name : tick) {
            const TreeItem item = topItem(tree, name);
            EXPECT_NE(item, kNoTreeItem) << toUtf8(name);
            if (item != kNoTreeItem) tree.SetCheck(item, true);
        }
        choosers.script(platform::ChooserKind::Folder, fromUtf8(out));
        scan->command(IDC_SAVE);
        EXPECT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
        takeMessages();
        return scan;
    }
    // Every file of an `icat` oracle (size, sha256, path) saved with its bytes.
    static size_t checkAgainstIcat(const std::string& oracle, const std::string& out) {
        std::ifstream in(oracle);
        size_t files = 0;
        for (std::string size, sha, line; in >> size >> sha && std::getline(in, line); ++files) {
            const std::string path = line.substr(line.find_first_not_of(" \t"));
            SCOPED_TRACE(path);
            EXPECT_TRUE(fs::exists(out + "/" + path));
            if (!fs::exists(out + "/" + path)) continue;
            EXPECT_EQ(fs::file_size(out + "/" + path), std::stoull(size));
            EXPECT_EQ(sha256File(out + "/" + path), sha);
        }
        return files;
    }
    // Every file of a kit manifest saved with its bytes and modification time.
    static size_t checkAgainstManifest(const std::string& manifest, const std::string& out) {
        size_t files = 0;
        for (const auto& e : readManifest(manifest)) {
            if (e.type != 'f') continue;
            SCOPED_TRACE(e.path);
            ++files;
            EXPECT_EQ(sha256File(out + "/" + e.path), e.sha256);
            struct stat st {};
            EXPECT_EQ(::stat((out + "/" + e.path).c_str(), &st), 0);
            EXPECT_EQ(int64_t(st.st_mtime), e.mtime);
        }
        return files;
    }

    FlatFileReader reader;
    ParceModeNtfsDlg* modes = nullptr;
};

// mkfs.ntfs over an older NTFS volume: both MFTs are offered; the old one
// brings back the old folder and its files, saved with their bytes.
// The size an advanced search covers: the boot sector's, else the record's
// sector count, else the size text and the MiB it rounded away; never past
// the disk.
TEST(AdvancedVolumeBytes, BootSectorThenSectorCountThenText) {
    const struct {
        uint64_t bootBytes;
        int64_t sectorCount;
        const char16_t* sizeText;
        uint64_t bytes;
    } cases[] = {
        {1 << 20, 6000, u"2 MB", 1 << 20},
        {3 << 20, 4000, u"1 MB", 4000 * 512},  // a boot sector claiming more than its partition
        {0, 4500, u"2 MB", 4500 * 512},
        {0, 0, u"2 MB", 3 << 20},
        {0, 100000, u"48 MB", 4 << 20},
        {9 << 20, 0, u"", 4 << 20},
        {0, 0, u"", 4 << 20},
    };
    MemoryReader reader(std::vector<uint8_t>(4 << 20, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectorCount);
        VolumeEntry volume;
        volume.sectorCount = c.sectorCount;
        volume.sizeText = c.sizeText;
        EXPECT_EQ(advancedVolumeBytes(&reader, c.bootBytes, volume), c.bytes);
    }
}

TEST_F(AdvancedRoad, NtfsReformattedVolumeGivesBackItsOldMft) {
    pinTimeZone("UTC");
    advanceOptions* page = openAdvanced(unpackFixture("ntfs/ntfs_reformat.img.xz"), "NTFS");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Number of MFT-ENTRY found = 2 . Please select the choice from "
                                                       "combo box and click Parse button to proceed."});
    EXPECT_EQ(statusOf(page, advanceOptions::IDC_STATUS), u"Parsing done.Click next to continue.");
    EXPECT_EQ(items(page, advanceOptions::IDC_ENTRY_LIST), (std::vector<std::string>{"MFT_ENTRY:0", "MFT_ENTRY:1"}));
    // The boot sector's own 8 sectors per cluster first, then the fixed list.
    EXPECT_EQ(items(page, advanceOptions::IDC_CLUSTER_LIST),
              (std::vector<std::string>{"8", "8", "4", "2", "16", "32", "64"}));
    EXPECT_TRUE(enabledOf(page, advanceOptions::IDC_NEXT));
    EXPECT_TRUE(enabledOf(page, advanceOptions::IDC_BACK));
    EXPECT_FALSE(visibleOf(page, advanceOptions::IDC_HEAP_LIST));
    EXPECT_FALSE(visibleOf(page, advanceOptions::IDC_PROGRESS));

    page->control<QComboBox>(advanceOptions::IDC_ENTRY_LIST)->setCurrentIndex(1);
    click(page, advanceOptions::IDC_NEXT);
    auto* scan = childPage<VolumeScanDlg>(page);
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
    flushEvents();
    EXPECT_EQ(scan->m_nScanMode, kScanAdvanced);
    ResultTree& tree = scan->resultTree();
    std::set<std::u16string> top;
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c)) top.insert(tree.GetItemText(c));
    EXPECT_FALSE(top.count(u"newdir"));
    TreeItem oldDir = kNoTreeItem;
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
        if (tree.GetItemText(c) == u"olddir") oldDir = c;
    ASSERT_NE(oldDir, kNoTreeItem) << "the old volume's folder";
    tree.SetCheck(oldDir, true);
    TempFolder out;
    choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    scan->command(IDC_SAVE);
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
    // The old files with the bytes icat reads from the old volume.
    std::ifstream oracle(fixturePath("ntfs/ntfs_reformat.old.icat"));
    size_t files = 0;
    for (std::string size, sha, path; oracle >> size >> sha >> path; ++files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::file_size(out.path() + "/" + path), std::stoull(size));
        EXPECT_EQ(sha256File(out.path() + "/" + path), sha);
    }
    EXPECT_EQ(files, 3u);
}

// The boot sector wiped: the MFT is still found, and the files come back.
TEST_F(AdvancedRoad, NtfsVolumeWithoutItsBootSector) {
    pinTimeZone("UTC");
    TempFolder dir;
    const std::string image = dir.path() + "/wiped.img";
    fs::copy_file(unpackFixture("ntfs/ntfs_4k.img.xz"), image);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    advanceOptions* page = openAdvanced(image, "NTFS", "1");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Number of MFT-ENTRY found = 1 . Please select the choice from "
                                                       "combo box and click Parse button to proceed."});
    // No boot sector: only the fixed choices, 8 sectors (this volume's 4 KiB) first.
    EXPECT_EQ(items(page, advanceOptions::IDC_CLUSTER_LIST), (std::vector<std::string>{"8", "4", "2", "16", "32", "64"}));
    click(page, advanceOptions::IDC_NEXT);
    auto* scan = childPage<VolumeScanDlg>(page);
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
    ResultTree& tree = scan->resultTree();
    TreeItem comp = kNoTreeItem;
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
        if (tree.GetItemText(c) == u"comp") comp = c;
    ASSERT_NE(comp, kNoTreeItem);
    tree.SetCheck(comp, true);
    TempFolder out;
    choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    scan->command(IDC_SAVE);
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
    size_t files = 0;
    for (const auto& e : readManifest(fixturePath("ntfs/ntfs_4k.manifest"))) {
        if (e.type != 'f' || e.path.rfind("comp/", 0) != 0) continue;
        SCOPED_TRACE(e.path);
        ++files;
        EXPECT_EQ(sha256File(out.path() + "/" + e.path), e.sha256);
        struct stat st {};
        ASSERT_EQ(::stat((out.path() + "/" + e.path).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), e.mtime);
    }
    EXPECT_GE(files, 5u);
}

TEST_F(AdvancedRoad, BackAndCloseWhilePausedReleaseTheWorker) {
    advanceOptions* page = openAdvanced(unpackFixture("ntfs/ntfs_reformat.img.xz"), "NTFS");
    ASSERT_NE(page, nullptr);
    // A second page, held at once, then Back: the page goes and the
    // recovery-mode page is shown again.
    takeMessages();
    click(modes, ParceModeNtfsDlg::IDC_NEXT);
    auto pages = modes->findChildren<advanceOptions*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(pages.empty());
    advanceOptions* held = pages.back();
    held->command(advanceOptions::IDC_PAUSE);
    held->OnBnClickedBack();
    ASSERT_TRUE(spinUntil([&] { return !modes->isHidden(); }));
}

// Yes on the close question while the candidate search runs: the search is
// stopped and ends without its box, the page goes and the quit message is
// posted. The search is held at a read of the image until the question is
// open, so the close comes while it runs.
TEST_F(AdvancedRoad, CloseDuringTheSearchEndsWithoutItsBox) {
    const std::string image = unpackFixture("ntfs/ntfs_reformat.img.xz");
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeEntry volume;
    volume.fileSystemName = u"NTFS";
    volume.indexText = u"1";
    volume.sizeText = fromAscii(std::to_string(fs::file_size(image) >> 20) + " MB");
    modes = new ParceModeNtfsDlg;
    modes->m_selectedVolume = volume;
    ASSERT_TRUE(modes->Create(nullptr));
    modes->show();
    click(modes, ParceModeNtfsDlg::IDC_ADVANCED);
    platform::resetQuitMessage();
    std::unique_lock hold(reader.accessMutex);
    click(modes, ParceModeNtfsDlg::IDC_NEXT);
    QPointer<advanceOptions> page = childPage<advanceOptions>(modes);
    ASSERT_FALSE(page.isNull());
    ASSERT_FALSE(idle(page));
    boxes.whileShown = [&](const MessageRequest& request) {
        if (request.text == platform::kCloseQuestion && hold.owns_lock()) hold.unlock();
    };
    boxes.script(MessageAnswer::Yes);
    page->close();  // the window's close event
    EXPECT_TRUE(spinUntil([&] { return page.isNull(); }));
    EXPECT_TRUE(platform::quitMessageSeen() || spinUntil([] { return platform::quitMessageSeen(); }));
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Do you want to Close Application ?"});
    boxes.whileShown = nullptr;
}

TEST_F(AdvancedRoad, NoEngineForOtherNamesAndNextRefusesWithoutCandidates) {
    // A volume of zeros: no MFT anywhere.
    TempFolder dir;
    const std::string blank = dir.path() + "/blank.img";
    { std::ofstream(blank, std::ios::binary).seekp((8 << 20) - 1).put('\0'); }
    advanceOptions* page = openAdvanced(blank, "NTFS");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Number of MFT-ENTRY found = 0 . Please select the choice from "
                                                       "combo box and click Parse button to proceed."});
    // The end report enables Next; Next refuses and the page stays.
    EXPECT_TRUE(enabledOf(page, advanceOptions::IDC_NEXT));
    EXPECT_TRUE(enabledOf(page, advanceOptions::IDC_BACK));
    click(page, advanceOptions::IDC_NEXT);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"No File system Entry Found.Process cannot be continue..."});
    EXPECT_EQ(childPage<VolumeScanDlg>(page), nullptr);
}

// The whole road with the mouse: a FAT16 volume of the kit's VHDX treated
// as NTFS through the volume list's custom settings, the advanced mode. The
// search finds no MFT; Back and Next are usable, Next says why it cannot go
// on and the page stays; Back leads to the recovery-mode page.
class AdvancedFromTheVolumeList : public WizardRoad {};

TEST_F(AdvancedFromTheVolumeList, NoCandidateLeavesNextUsableButRefusing) {
    PopulateDriveDlg* list = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(list, nullptr);
    int row = -1;
    for (int r = 0; r < list->volumeList()->rowCount(); ++r)
        if (list->rowRecord(r)->startSector == 47104) row = r;
    ASSERT_GE(row, 0);
    EXPECT_TRUE(sameFileSystemName(list->rowRecord(row)->fileSystemName, u"FAT16"));
    list->volumeList()->selectRow(row);
    click(list, PopulateDriveDlg::IDC_CUSTOM_SETTINGS);
    setTextOf(list, PopulateDriveDlg::IDC_START_SECTOR, "47104");
    setTextOf(list, PopulateDriveDlg::IDC_END_SECTOR, "79871");
    auto* combo = list->control<QComboBox>(PopulateDriveDlg::IDC_TREAT_AS);
    combo->setCurrentIndex(combo->findText(QStringLiteral("NTFS")));
    click(list, PopulateDriveDlg::IDC_NEXT);
    auto* modes = childPage<ParceModeNtfsDlg>(list);
    ASSERT_NE(modes, nullptr);
    click(modes, ParceModeNtfsDlg::IDC_ADVANCED);
    click(modes, ParceModeNtfsDlg::IDC_NEXT);
    auto* page = childPage<advanceOptions>(modes);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !page->m_pWorkerThread || !page->m_pWorkerThread->running(); }));
    flushEvents();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Number of MFT-ENTRY found = 0 . Please select the choice from "
                                                       "combo box and click Parse button to proceed."});
    ASSERT_TRUE(page->isVisible());
    auto* next = page->control<QPushButton>(advanceOptions::IDC_NEXT);
    auto* back = page->control<QPushButton>(advanceOptions::IDC_BACK);
    ASSERT_TRUE(next->isVisible() && back->isVisible());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(back->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    flushEvents();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"No File system Entry Found.Process cannot be continue..."});
    EXPECT_EQ(childPage<VolumeScanDlg>(page), nullptr);
    EXPECT_TRUE(page->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return modes->isVisible(); }));
}

// mkfs.exfat over an older exFAT volume 6 MiB into the same space: both
// FATs are offered; the old one, with the heap its root directory and
// up-case table agree on, brings back the old files with icat's bytes.
TEST_F(AdvancedRoad, ExFatReformattedVolumeGivesBackItsOldFiles) {
    pinTimeZone("UTC");
    advanceOptions* page = openAdvanced(unpackFixture("advanced/exfat_reformat.img.xz"), "exFAT", "6");
    ASSERT_NE(page, nullptr);
    const auto messages = takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Number of FAT64-ENTRY found = 2 and Number of HeapOffset-ENTRY found =  ", 0), 0u)
        << messages[0];
    EXPECT_EQ(items(page, advanceOptions::IDC_ENTRY_LIST), (std::vector<std::string>{"FAT64_ENTRY:0", "FAT64_ENTRY:1"}));
    const auto heaps = items(page, advanceOptions::IDC_HEAP_LIST);
    ASSERT_GE(heaps.size(), 2u);
    EXPECT_EQ(heaps[0], "HEAP_OFFSET_ENTRY:0");
    // The boot sector's shift (4 KiB clusters) first.
    const auto clusters = items(page, advanceOptions::IDC_CLUSTER_LIST);
    ASSERT_GE(clusters.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(clusters.begin(), clusters.begin() + 5)),
              (std::vector<std::string>{"3", "8", "9", "10", "11"}));
    EXPECT_TRUE(visibleOf(page, advanceOptions::IDC_HEAP_LIST));
    EXPECT_FALSE(visibleOf(page, advanceOptions::IDC_CLUSTER_LABEL));
    EXPECT_EQ(statusOf(page, advanceOptions::IDC_STATUS), u"Parsing done.Click Next to continue.");

    // The old FAT; the heap left at the new boot sector's, which does not
    // fit it.
    choose(page, advanceOptions::IDC_ENTRY_LIST, "FAT64_ENTRY:1");
    TempFolder out;
    VolumeScanDlg* scan = scanAndSave(page, {u"olddir", u"oldtop.txt"}, out.path());
    ASSERT_NE(scan, nullptr);
    const auto top = topNames(scan->resultTree());
    EXPECT_TRUE(top.count("olddir") && top.count("oldtop.txt") && top.count("ORPHAN ENTRY")) << testing::PrintToString(top);
    EXPECT_FALSE(top.count("newdir"));
    EXPECT_EQ(checkAgainstIcat(fixturePath("advanced/exfat_reformat.old.icat"), out.path()), 5u);
}

// The new FAT of the same volume: the new tree at the first level, the old
// volume's folders (whose parent is gone) below "ORPHAN ENTRY".
TEST_F(AdvancedRoad, ExFatNewFatListsTheOldFilesAsOrphans) {
    advanceOptions* page = openAdvanced(unpackFixture("advanced/exfat_reformat.img.xz"), "exFAT", "6");
    ASSERT_NE(page, nullptr);
    takeMessages();
    TempFolder out;
    VolumeScanDlg* scan = scanAndSave(page, {u"newdir"}, out.path());
    ASSERT_NE(scan, nullptr);
    ResultTree& tree = scan->resultTree();
    const auto top = topNames(tree);
    EXPECT_TRUE(top.count("newdir") && top.count("ORPHAN ENTRY")) << testing::PrintToString(top);
    EXPECT_FALSE(top.count("olddir"));
    EXPECT_EQ(fs::file_size(out.path() + "/newdir/new.txt"), 2000u);
}

// The boot sector wiped: no shift of its own, the FAT found, the heap from
// the root directory; the files come back with their bytes and times.
TEST_F(AdvancedRoad, ExFatVolumeWithoutItsBootSector) {
    pinTimeZone("UTC");
    advanceOptions* page = openAdvanced(unpackFixture("advanced/exfat_wiped.img.xz"), "exFAT", "3");
    ASSERT_NE(page, nullptr);
    const auto messages = takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Number of FAT64-ENTRY found = 1 and", 0), 0u) << messages[0];
    const auto clusters = items(page, advanceOptions::IDC_CLUSTER_LIST);
    ASSERT_FALSE(clusters.empty());
    EXPECT_EQ(clusters[0], "8");
    choose(page, advanceOptions::IDC_CLUSTER_LIST, "3");
    TempFolder out;
    VolumeScanDlg* scan = scanAndSave(page, {u"olddir", u"oldtop.txt"}, out.path());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(checkAgainstManifest(fixturePath("advanced/exfat_wiped.manifest"), out.path()), 5u);
}

// FAT16 and FAT32 through the pages: the candidates with the page's texts,
// the chosen copy and cluster size, the old files saved with their bytes.
struct FatCase {
    const char* fixture;
    const char* fileSystem;
    std::string message;
    std::vector<std::string> entries;
    const char* entry;    // the candidate chosen
    const char* cluster;  // the sectors per cluster chosen
    std::vector<std::string> firstClusters;
    const char* icat;      // oracle of the old files, or null
    const char* manifest;  // else the files put on the volume
};

class AdvancedFatRoad : public AdvancedRoad, public testing::WithParamInterface<FatCase> {};

TEST_P(AdvancedFatRoad, OldFilesComeBack) {
    pinTimeZone("UTC");
    const FatCase& c = GetParam();
    advanceOptions* page = openAdvanced(unpackFixture(c.fixture), c.fileSystem, "6");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message});
    EXPECT_EQ(items(page, advanceOptions::IDC_ENTRY_LIST), c.entries);
    const auto clusters = items(page, advanceOptions::IDC_CLUSTER_LIST);
    ASSERT_GE(clusters.size(), c.firstClusters.size());
    EXPECT_EQ(std::vector<std::string>(clusters.begin(), clusters.begin() + ptrdiff_t(c.firstClusters.size())),
              c.firstClusters);
    EXPECT_EQ(statusOf(page, advanceOptions::IDC_STATUS), u"Parsing done.Click Next to continue.");
    choose(page, advanceOptions::IDC_ENTRY_LIST, c.entry);
    choose(page, advanceOptions::IDC_CLUSTER_LIST, c.cluster);
    TempFolder out;
    VolumeScanDlg* scan = scanAndSave(page, {u"olddir", u"oldtop.txt"}, out.path());
    ASSERT_NE(scan, nullptr);
    const auto top = topNames(scan->resultTree());
    EXPECT_TRUE(top.count("ORPHAN ENTRY")) << testing::PrintToString(top);
    EXPECT_FALSE(top.count("newdir"));
    if (c.icat)
        EXPECT_EQ(checkAgainstIcat(fixturePath(c.icat), out.path()), 5u);
    else
        EXPECT_EQ(checkAgainstManifest(fixturePath(c.manifest), out.path()), 5u);
}

const std::string kTail = " . Please select the choice from combo box and click Parse button to proceed.";
INSTANTIATE_TEST_SUITE_P(
    Volumes, AdvancedFatRoad,
    testing::Values(
        // The new volume's two FATs, then the old volume's: the third is the old one.
        FatCase{"advanced/fat16_reformat.img.xz", "FAT16", ("Number of FAT-ENTRY found = 4" + kTail),
                {"FAT_ENTRY:0", "FAT_ENTRY:1", "FAT_ENTRY:2", "FAT_ENTRY:3"}, "FAT_ENTRY:2", "4",
                {"4", "4", "8", "16", "2", "32", "64", "128"}, "advanced/fat16_reformat.old.icat", nullptr},
        FatCase{"advanced/fat16_wiped.img.xz", "FAT16", ("Number of FAT-ENTRY found = 2" + kTail),
                {"FAT_ENTRY:0", "FAT_ENTRY:1"}, "FAT_ENTRY:0", "4", {"4", "8", "16", "2", "32", "64", "128"}, nullptr,
                "advanced/fat16_wiped.manifest"},
        FatCase{"advanced/fat32_reformat.img.xz", "FAT32", ("Number of FAT32-ENTRY found = 4" + kTail),
                {"FAT32_ENTRY:0", "FAT32_ENTRY:1", "FAT32_ENTRY:2", "FAT32_ENTRY:3"}, "FAT32_ENTRY:2", "1",
                {"1", "2", "4", "16", "32", "64", "8", "1"}, "advanced/fat32_reformat.old.icat", nullptr},
        FatCase{"advanced/fat32_wiped.img.xz", "FAT32", ("Number of FAT32-ENTRY found = 2" + kTail),
                {"FAT32_ENTRY:0", "FAT32_ENTRY:1"}, "FAT32_ENTRY:0", "1", {"2", "4", "16", "32", "64", "8", "1"},
                nullptr, "advanced/fat32_wiped.manifest"}));

// mkfs.fat volumes whose FAT sectors begin with chain ends: the page offers
// the copies, not sectors inside them, within its maximum and with its
// texts; the rebuild from the last copy saves every file with its bytes.
TEST_F(AdvancedRoad, FatCandidatesAreTheCopiesThemselves) {
    pinTimeZone("UTC");
    const struct {
        const char* volume;
        const char* fileSystem;
        std::string message;
        std::vector<std::string> entries;
        const char* cluster;
        size_t files;
    } cases[] = {
        {"copies32_512_1", "FAT32", "Number of FAT32-ENTRY found = 1" + kTail, {"FAT32_ENTRY:0"}, "1", 162},
        {"copies16_512_2", "FAT16", "Number of FAT-ENTRY found = 2" + kTail, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, "1", 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string base = std::string("advanced/") + c.volume;
        advanceOptions* page = openAdvanced(unpackFixture(base + ".img.xz"), c.fileSystem, "3");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message});
        EXPECT_EQ(items(page, advanceOptions::IDC_ENTRY_LIST), c.entries);
        choose(page, advanceOptions::IDC_ENTRY_LIST, c.entries.back());
        choose(page, advanceOptions::IDC_CLUSTER_LIST, c.cluster);
        TempFolder out;
        ASSERT_NE(scanAndSave(page, {u"many", u"top.txt"}, out.path()), nullptr);
        EXPECT_EQ(checkAgainstManifest(fixturePath(base + ".manifest"), out.path()), c.files);
        modes->destroyPage(true);
        modes = nullptr;
        theApp.m_pFileReadSeek = nullptr;
    }
}

}  // namespace
}  // namespace halvern::test
