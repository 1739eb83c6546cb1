// The scan page headless on HFS+ volumes: the kit GPT disk's HFS+ partition
// through its VHDX, in the standard and the deep mode (scan, lazy browsing,
// ticking, Save against the source tree's manifest), and the macOS-made
// public volume whose hostile names (NUL, "/", "\r") and hard links are
// saved inside the chosen folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "browser/volume_scan_template.h"
#include "browser/xhtml_tree.h"
#include "common/app_state.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/vhdx_reader.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "tests/browser/scan_page_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ensureQt;
using test::ModeSourcePage;
using test::spinFor;
using test::spinUntil;
using test::VolumeList;

// Exercises the scan page on HFS+ volumes, once per scan mode on a GPT disk and once on a volume
// with awkward names. A test publishes its reader in theApp, opens the page and waits for the
// worker, then ticks items and saves into a temporary folder. The results are checked against a
// manifest or, where there is none, by comparing saved files with each other. Readers are locals
// of the tests, so each test destroys its page and clears the shared pointer before it returns.
// The helper here looks for one exact box text among those recorded.
bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Gives paths relative to the root, such as "docs/notes/deep.txt". Folders are left out, so an
// empty folder does not show in a comparison.
std::set<std::string> filesBelow(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// Serves both TEST_P and TEST_F. Only the parameterized test may call GetParam; the plain one has
// no parameter and names its mode itself.
class HfsScanPageTest : public testing::TestWithParam<int32_t> {
protected:
    static void SetUpTestSuite() {
        ensureQt();
        test::pinTimeZone("UTC");
    }
    void SetUp() override {
        theApp.initSharedState();
        // Points HOME at this test's own temporary folder, so nothing that looks there depends on
        // the user's files. The last argument replaces a value already set.
        setenv("HOME", m_home.path().c_str(), 1);
        platform::resetQuitMessage();
    }
    void TearDown() override {
        // The QPointer is null once the owner has been deleted, so a test that already destroyed
        // its page passes through here without a second destroy.
        if (m_owner) {
            m_owner->destroyPage(true);
            spinFor(20ms);
        }
        theApp.m_pFileReadSeek = nullptr;
    }
    VolumeScanDlg* openVolume(const VolumeEntry& volume, int32_t mode) {
        m_page = test::openScanPage(m_owner, volume, mode);
        return m_page;
    }
    void waitIdle(VolumeScanDlg* page) { test::waitScanIdle(page); }
    TreeItem child(VolumeScanDlg* page, TreeItem parent, std::u16string_view name) {
        return test::childItem(page, parent, name);
    }
    TreeItem reach(VolumeScanDlg* page, std::initializer_list<std::u16string_view> path) {
        return test::reachItem(page, path);
    }
    // Scripts the answer before pressing Save, because the handler asks the chooser at once, then
    // waits for the worker so the files are complete when the caller reads them.
    void save(VolumeScanDlg* page, const std::string& out) {
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out));
        page->command(IDC_SAVE);
        waitIdle(page);
        EXPECT_TRUE(has(m_boxes.texts(), "Saving process completed done....."));
    }

    test::TempFolder m_home;
    test::RecordingMessageSink m_boxes;
    platform::ScriptedChoosers m_choosers;
    QPointer<ModeSourcePage> m_owner;
    QPointer<VolumeScanDlg> m_page;
};

// Standard and deep mode: the kit's HFS+ partition of the GPT VHDX.
TEST_P(HfsScanPageTest, GptVhdxPartitionScanBrowseTickAndSave) {
    const std::string vhdx = test::unpackFixture("disks/gpt.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    finder.m_pOwnerDlg = &list;
    // Must be set before findPartitions so that the finder treats the disk as GPT.
    finder.m_bGpt = true;
    finder.findPartitions(reader);
    // Both the name and the start sector must match; sector 122880 lies 60 MiB into the disk at
    // 512 bytes a sector. The pointer refers into the list, which has to stay alive.
    const VolumeEntry* hfs = nullptr;
    for (const auto& v : list.m_volumeList)
        if (v.fileSystemName == u"HFS+" && v.startSector == 122880) hfs = &v;
    ASSERT_NE(hfs, nullptr);

    // The parameter is the scan mode, so every expectation below has to hold for the standard and
    // the deep scan alike.
    VolumeScanDlg* page = openVolume(*hfs, GetParam());
    // No box; the status line ends the scan.
    EXPECT_TRUE(m_boxes.texts().empty());
    EXPECT_EQ(page->m_statusLine->GetWindowText(), u"Work Done.");
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    EXPECT_FALSE(page->m_progress->isVisible());
    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(root), u"ROOT");
    const TreeItem data = child(page, root, u"data");
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(data)), u"..DUMY..");

    // Reaching the file opens docs and notes on the way; data stays closed, which leaves one
    // ticked folder for the save to fill without the tree.
    const TreeItem deep = reach(page, {u"docs", u"notes", u"deep.txt"});
    ASSERT_NE(deep, kNoTreeItem);
    tree.SetCheck(deep, true);
    tree.SetCheck(data, true);  // never opened: saved from the records
    tree.SetCheck(child(page, root, u"hello.txt"), true);
    // A label click on a file lists it with its texts.
    page->OnTreeItemClicked(4, child(page, root, u"hello.txt"));
    EXPECT_EQ(page->m_list->GetItemCount(), 1);
    EXPECT_EQ(page->m_list->GetItemText(0, 3), u"05/06/2023  07:08 AM");
    EXPECT_EQ(page->m_list->GetItemText(0, 4), u"25 Bytes");

    test::TempFolder out;
    save(page, out.path());
    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("disks/gpt.manifest"))) manifest[e.path] = e;
    const std::set<std::string> expected{"data/lines.txt", "data/pattern.bin", "docs/notes/deep.txt", "hello.txt"};
    EXPECT_EQ(filesBelow(out.path()), expected);
    for (const auto& f : expected) {
        SCOPED_TRACE(f);
        EXPECT_EQ(test::sha256File(out.path() + "/" + f), manifest.at(f).sha256);
        struct stat st {};
        // Asserted because a failed stat would leave the zeroed structure, and the time comparison
        // after it would mean nothing.
        ASSERT_EQ(::stat((out.path() + "/" + f).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), manifest.at(f).mtime);
    }
    // The reader dies at the end of this body, before TearDown runs. The page therefore goes
    // first, the spin carries out its deferred deletion, and the shared pointer is cleared last.
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Modes, HfsScanPageTest, testing::Values(kScanStandard, kScanDeep),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             // Becomes the end of the test's name, which gtest requires to be
                             // unique and made of letters, digits or underscores.
                             return std::string(i.param == kScanStandard ? "Standard" : "Deep");
                         });

// Everything of the macOS-made volume ticked and saved: NUL, "/" and "\r"
// in names become "_", every file lands inside the chosen folder, hard
// links carry their iNode file's data, an empty file is an empty file.
TEST_F(HfsScanPageTest, HostileNamesAndHardLinksSaveInsideTheFolder) {
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(test::fixturePath("public/hfsplus/keramics-hfsplus.hfs")));
    theApp.m_pFileReadSeek = &reader;
    VolumeEntry v;
    v.fileSystemName = u"HFS+";
    v.indexText = u"1";
    v.sizeText = u"1 MB";
    VolumeScanDlg* page = openVolume(v, kScanStandard);
    ResultTree& tree = page->resultTree();
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c)) tree.SetCheck(c, true);
    // The chosen folder is placed one level down, so a name that climbed out of it would leave a
    // second entry beside "out" for the check below to find.
    test::TempFolder parent;
    const std::string out = parent.path() + "/out";
    fs::create_directory(out);
    save(page, out);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(parent.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, std::set<std::string>{"out"});
    const auto files = filesBelow(out);
    EXPECT_TRUE(files.count("forward_slash"));
    // Four leading NULs in the stored folder name become the four underscores.
    EXPECT_TRUE(files.count("____HFS+ Private Data/iNode21"));
    EXPECT_TRUE(files.count("emptyfile"));
    // A decomposed name is saved as stored.
    EXPECT_TRUE(files.count(toUtf8(u"nfd_te\u0301stfile\u0300")));
    EXPECT_EQ(fs::file_size(out + "/emptyfile"), 0u);
    // UTF-8 bytes above 0x7F can be negative as plain char; without the cast the decomposed name
    // would fail the comparison with 0x20.
    for (const auto& f : files)
        for (const char ch : f) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << f;
    const std::string inode = test::sha256File(out + "/____HFS+ Private Data/iNode21");
    // Both links must equal the iNode file. The size of 9 checked below rules out three empty
    // files that would also have equal hashes.
    EXPECT_EQ(test::sha256File(out + "/file_hardlink1"), inode);
    EXPECT_EQ(test::sha256File(out + "/testdir1/testfile1"), inode);
    EXPECT_EQ(fs::file_size(out + "/file_hardlink1"), 9u);
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

}  // namespace
}  // namespace halvern
