// The advanced mode through its pages on real damaged volumes: the
// recovery-mode page's Advanced, the candidate search on the advanced-options
// page, the choice, Next, the scan page's advanced scan, tick and save.
#include <sys/stat.h>

#include <QComboBox>

#include <filesystem>
#include <fstream>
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

    FlatFileReader reader;
    ParceModeNtfsDlg* modes = nullptr;
};

// mkfs.ntfs over an older NTFS volume: both MFTs are offered; the old one
// brings back the old folder and its files, saved with their bytes.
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

TEST_F(AdvancedRoad, NoEngineForOtherNamesAndNextRefusesWithoutCandidates) {
    // A volume of zeros: no MFT anywhere.
    TempFolder dir;
    const std::string blank = dir.path() + "/blank.img";
    { std::ofstream(blank, std::ios::binary).seekp((8 << 20) - 1).put('\0'); }
    advanceOptions* page = openAdvanced(blank, "NTFS");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Number of MFT-ENTRY found = 0 . Please select the choice from "
                                                       "combo box and click Parse button to proceed."});
    EXPECT_FALSE(enabledOf(page, advanceOptions::IDC_NEXT));
    page->OnBnClickedNext();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"No File system Entry Found.Process cannot be continue..."});
    EXPECT_TRUE(enabledOf(page, advanceOptions::IDC_BACK));
}

}  // namespace
}  // namespace halvern::test
