// An NTFS partition of 262 143 sectors, which the volume list shows as
// "127   MB", whose small files all lie in the volume's last partial MiB:
// through the pages, the standard scan and the advanced mode (candidate
// search, choice, scan) list every one of them, and a save of everything
// gives their bytes as icat reads them and their modification times, with
// no file counted as failed.
#include <sys/stat.h>

#include <QTableWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "browser/VolumeScanDlg.h"
#include "browser/volume_scan_template.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/advance_options.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kStart = 2048;

class NtfsTail : public WizardRoad {
protected:
    static bool idle(platform::Page* page) { return !page->m_pWorkerThread || !page->m_pWorkerThread->running(); }

    // The volume list of the kit's disk, the NTFS row chosen, on to the
    // recovery-mode page.
    ParceModeNtfsDlg* openModes() {
        PopulateDriveDlg* list = openVolumeList(unpackFixture("ntfs/ntfs_tail.vhdx.xz"));
        EXPECT_NE(list, nullptr);
        if (!list) return nullptr;
        int row = -1;
        for (int r = 0; r < list->volumeList()->rowCount(); ++r)
            if (list->rowRecord(r)->startSector == kStart) row = r;
        EXPECT_GE(row, 0);
        if (row < 0) return nullptr;
        // The size text is rounded down: the volume is 512 bytes short of 128 MiB.
        EXPECT_EQ(toUtf8(list->rowRecord(row)->sizeText), "127   MB");
        EXPECT_EQ(toUtf8(list->rowRecord(row)->fileSystemName), "NTFS");
        list->volumeList()->selectRow(row);
        click(list, PopulateDriveDlg::IDC_NEXT);
        auto* modes = childPage<ParceModeNtfsDlg>(list);
        EXPECT_NE(modes, nullptr);
        return modes;
    }

    // The scan page once its scan is over.
    VolumeScanDlg* scanned(platform::Page* owner) {
        auto* scan = childPage<VolumeScanDlg>(owner);
        EXPECT_NE(scan, nullptr);
        if (!scan) return nullptr;
        EXPECT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); })) << toUtf8(statusOf(scan, IDC_STATUS));
        flushEvents();
        return scan;
    }

    static TreeItem childNamed(ResultTree& tree, TreeItem parent, std::u16string_view name) {
        for (TreeItem c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == name) return c;
        return kNoTreeItem;
    }

    // tail/ lists every small file; then the root ticked and saved. Every
    // small file has icat's bytes and the manifest's time, and the end
    // message counts no failure.
    void checkListedAndSaved(VolumeScanDlg* scan) {
        ResultTree& tree = scan->resultTree();
        const TreeItem root = tree.GetRootItem();
        ASSERT_NE(root, kNoTreeItem);
        const TreeItem tail = childNamed(tree, root, u"tail");
        ASSERT_NE(tail, kNoTreeItem);
        scan->OnTvnItemexpandingTree(tail);
        flushEvents();
        std::set<std::string> listed;
        for (TreeItem c = tree.GetChildItem(tail); c; c = tree.GetNextSiblingItem(c))
            listed.insert("tail/" + toUtf8(tree.GetItemText(c)));

        std::map<std::string, ManifestEntry> manifest;
        for (const auto& e : readManifest(fixturePath("ntfs/ntfs_tail.manifest")))
            if (e.type == 'f') manifest.emplace(e.path, e);
        ASSERT_GE(manifest.size(), 12u);
        std::set<std::string> expected;
        for (const auto& [path, e] : manifest) expected.insert(path);
        EXPECT_EQ(listed, expected);

        takeMessages();
        tree.SetCheck(root, true);
        TempFolder out;
        choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        scan->command(IDC_SAVE);
        ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && idle(scan); }));
        flushEvents();
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Saving process completed done....."});

        std::string base = out.path();
        if (!fs::exists(base + "/tail") && fs::exists(base + "/ROOT/tail")) base += "/ROOT";
        std::ifstream oracle(fixturePath("ntfs/ntfs_tail.icat"));
        size_t files = 0;
        for (std::string size, sha, path; oracle >> size >> sha >> path; ++files) {
            SCOPED_TRACE(path);
            const std::string saved = base + "/" + path;
            struct stat st {};
            ASSERT_EQ(::stat(saved.c_str(), &st), 0);
            EXPECT_EQ(uint64_t(st.st_size), std::stoull(size));
            EXPECT_EQ(sha256File(saved), sha);
            ASSERT_TRUE(manifest.count(path));
            EXPECT_EQ(sha, manifest.at(path).sha256);
            EXPECT_EQ(int64_t(st.st_mtime), manifest.at(path).mtime);
        }
        EXPECT_EQ(files, manifest.size());
    }
};

// What the kit's istat recorded: every cluster of every small file is at
// 127 MiB or more from the volume's start, past what the size text counts.
TEST(NtfsTailFixture, EverySmallFileLiesInTheLastPartialMiB) {
    std::ifstream runs(fixturePath("ntfs/ntfs_tail.runs"));
    size_t files = 0;
    for (std::string path, inode, list; runs >> path >> inode >> list; ++files) {
        SCOPED_TRACE(path);
        std::istringstream ranges(list);
        for (std::string range; std::getline(ranges, range, ',');) {
            const size_t dash = range.find('-');
            ASSERT_NE(dash, std::string::npos) << range;
            EXPECT_GE(std::stoll(range.substr(0, dash)) * 4096, int64_t(127) << 20);
            EXPECT_LE(std::stoll(range.substr(dash + 1)) * 4096 + 4096, 262142 * int64_t(512));
        }
    }
    EXPECT_GE(files, 12u);
}

TEST_F(NtfsTail, StandardScanSavesTheFilesAtTheVolumesEnd) {
    pinTimeZone("UTC");
    ParceModeNtfsDlg* modes = openModes();
    ASSERT_NE(modes, nullptr);
    click(modes, ParceModeNtfsDlg::IDC_NEXT);
    VolumeScanDlg* scan = scanned(modes);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->m_nScanMode, kScanStandard);
    checkListedAndSaved(scan);
}

TEST_F(NtfsTail, AdvancedModeSavesTheFilesAtTheVolumesEnd) {
    pinTimeZone("UTC");
    ParceModeNtfsDlg* modes = openModes();
    ASSERT_NE(modes, nullptr);
    click(modes, ParceModeNtfsDlg::IDC_ADVANCED);
    setTextOf(modes, ParceModeNtfsDlg::IDC_MAX_ENTRIES, "3");
    click(modes, ParceModeNtfsDlg::IDC_NEXT);
    auto* page = childPage<advanceOptions>(modes);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return idle(page); }));
    flushEvents();
    const auto found = takeMessages();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("Number of MFT-ENTRY found = ", 0), 0u) << found[0];
    EXPECT_EQ(statusOf(page, advanceOptions::IDC_STATUS), u"Parsing done.Click next to continue.");
    // The volume's own MFT is the first candidate; its cluster size first.
    ASSERT_TRUE(enabledOf(page, advanceOptions::IDC_NEXT));
    click(page, advanceOptions::IDC_NEXT);
    VolumeScanDlg* scan = scanned(page);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->m_nScanMode, kScanAdvanced);
    checkListedAndSaved(scan);
}

}  // namespace
}  // namespace halvern::test
