// The scan page headless on exFAT volumes made by the kit: the volume in a
// partitioned VHDX scanned, browsed, ticked and saved; the recycle bin's
// names; a volume that is not exFAT refused.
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

// Runs the scan page from opening to saving on exFAT images without a screen. Each test publishes
// a reader in theApp, opens the page on a volume entry and waits for the scan worker before it
// reads the tree, ticks items or saves. Saved files are then compared by SHA-256 and modification
// time with a manifest, held as the map built here and keyed by path. The fixture shares the
// recorded boxes, the scripted choosers and the page pointers among its helpers, and its teardown
// destroys the page before it clears the shared reader pointer.
std::map<std::string, test::ManifestEntry> manifestOf(const std::string& relative) {
    std::map<std::string, test::ManifestEntry> out;
    for (const auto& e : test::readManifest(test::fixturePath(relative))) out[e.path] = e;
    return out;
}

class ExFatScanPage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt widgets need the QApplication first; ensureQt returns at once when an earlier suite
        // has made it. The pinned zone keeps literal list times such as "07:08 AM" the same on
        // every machine.
        ensureQt();
        test::pinTimeZone("UTC");
    }
    void SetUp() override {
        theApp.initSharedState();
        setenv("HOME", m_home.path().c_str(), 1);
        platform::resetQuitMessage();
    }
    // m_owner is a QPointer, so it is null when no page was opened or the object is already
    // deleted. The short spin runs the event loop, deferred deletes included, while the reader
    // pointer is still set.
    void TearDown() override {
        if (m_owner) {
            m_owner->destroyPage(true);
            spinFor(20ms);
        }
        theApp.m_pFileReadSeek = nullptr;
    }
    VolumeScanDlg* openVolume(const VolumeEntry& volume) {
        m_page = test::openScanPage(m_owner, volume, 1);
        return m_page;
    }
    void waitIdle(VolumeScanDlg* page) { test::waitScanIdle(page); }
    TreeItem child(VolumeScanDlg* page, TreeItem parent, std::u16string_view name) {
        return test::childItem(page, parent, name);
    }
    // Expands each folder on the way, because a folder that was never opened holds only its
    // placeholder and a plain child lookup below it would fail.
    TreeItem reach(VolumeScanDlg* page, std::initializer_list<std::u16string_view> path) {
        return test::reachItem(page, path);
    }
    static std::set<std::string> filesBelow(const std::string& root) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
        return out;
    }
    // Matches the whole text, dots and blanks included, against the boxes recorded since the test
    // began. The local copy makes begin and end belong to one container.
    bool sawBox(const std::string& text) const {
        const auto all = m_boxes.texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // The folder must be scripted before the command, since the Save handler asks for it. The
    // command returns while the worker still runs, so files may be read only after the wait.
    void save(VolumeScanDlg* page, const std::string& folder) {
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(folder));
        page->command(IDC_SAVE);
        waitIdle(page);
        EXPECT_TRUE(sawBox("Saving process completed done....."));
    }
    // Takes two names because a recovered file can lie below a bin folder while its manifest key
    // is the bare name, such as "holiday.jpg". The count is asserted first, as at() throws on a
    // missing key.
    void expectLike(const std::map<std::string, test::ManifestEntry>& manifest, const std::string& out,
                    const std::string& saved, const std::string& source) {
        SCOPED_TRACE(saved);
        ASSERT_EQ(manifest.count(source), 1u);
        EXPECT_EQ(test::sha256File(out + "/" + saved), manifest.at(source).sha256);
        struct stat st {};
        ASSERT_EQ(::stat((out + "/" + saved).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), manifest.at(source).mtime);
    }

    test::TempFolder m_home;
    test::RecordingMessageSink m_boxes;
    platform::ScriptedChoosers m_choosers;
    QPointer<ModeSourcePage> m_owner;
    QPointer<VolumeScanDlg> m_page;
};

// The exFAT logical volume of the kit's partitioned disk, found by the
// volume finder in the dynamic VHDX, scanned, browsed, ticked and saved.
TEST_F(ExFatScanPage, VolumeInsideAPartitionedVhdx) {
    const std::string vhdx = test::unpackFixture("disks/mbr_ebr.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    // The page takes its image from this shared pointer, so it has to be set before openVolume.
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    finder.m_pOwnerDlg = &list;
    finder.findPartitions(reader);
    // Points into list.m_volumeList, so the loop must bind by reference and the list must outlive
    // the pointer. The start sector picks the volume: 153600 sectors of 512 bytes are 75 MiB into
    // the disk.
    const VolumeEntry* volume = nullptr;
    for (const auto& v : list.m_volumeList)
        if (v.startSector == 153600) volume = &v;
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(toUtf8(volume->fileSystemName), "FAT64");

    VolumeScanDlg* page = openVolume(*volume);
    EXPECT_TRUE(sawBox("Scanning process completed..."));
    EXPECT_EQ(page->m_statusLine->GetWindowText(), u"Processing done...");
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(root), u"ROOT");
    std::set<std::u16string> top;
    for (TreeItem c = tree.GetChildItem(root); c; c = tree.GetNextSiblingItem(c)) top.insert(tree.GetItemText(c));
    EXPECT_EQ(top, (std::set<std::u16string>{u"hello.txt", u"docs", u"data"}));
    const TreeItem data = child(page, root, u"data");
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(data)), u"..DUMY..");

    // A label click lists a folder's files with their texts.
    const TreeItem docs = reach(page, {u"docs"});
    // docs also holds the folder notes, but folders get no row, so one row is expected.
    page->OnTreeItemClicked(4, docs);
    ASSERT_EQ(page->m_list->GetItemCount(), 1);
    EXPECT_EQ(page->m_list->GetItemText(0, 0), u"readme.txt");
    EXPECT_EQ(page->m_list->GetItemText(0, 3), u"05/06/2023  07:08 AM");
    EXPECT_EQ(page->m_list->GetItemText(0, 4), u"54 Bytes");
    EXPECT_EQ(page->m_list->GetItemText(0, 5), u"-A");

    const TreeItem deep = reach(page, {u"docs", u"notes", u"deep.txt"});
    ASSERT_NE(deep, kNoTreeItem);
    tree.SetCheck(deep, true);
    tree.SetCheck(data, true);  // never opened: saved from the records
    tree.SetCheck(child(page, root, u"hello.txt"), true);
    test::TempFolder out;
    save(page, out.path());
    const auto manifest = manifestOf("disks/mbr_ebr.manifest");
    // docs/readme.txt is absent on purpose: ticking deep.txt alone recreates its parent folders
    // without their other files.
    const std::set<std::string> expected{"data/lines.txt", "data/pattern.bin", "docs/notes/deep.txt", "hello.txt"};
    EXPECT_EQ(filesBelow(out.path()), expected);
    for (const auto& f : expected) expectLike(manifest, out.path(), f, f);

    // After the save a double click dumps a file into the same folder.
    fs::remove(out.path() + "/hello.txt");
    // The handler takes no item and works on the tree's selection, so the item is selected first.
    // With hello.txt removed beforehand, finding it again proves that the dump wrote it.
    page->m_tree->SelectItem(child(page, root, u"hello.txt"));
    page->OnNMDblclkTree();
    waitIdle(page);
    EXPECT_TRUE(sawBox("file is dumped in path  :  " + out.path() + "/hello.txt   "));
    expectLike(manifest, out.path(), "hello.txt", "hello.txt");
}

// exfat-fuse's recycle bin as Windows leaves it: the data entries show and
// save under the names their index files hold.
TEST_F(ExFatScanPage, RecycleBinEntriesShowAndSaveUnderTheirOriginalNames) {
    const std::string image = test::unpackFixture("recycle/exfat_recycle.img.xz");
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeEntry volume;
    // The image is a bare volume, so the entry is filled by hand instead of by the finder. "FAT64"
    // is the name the finder gives exFAT.
    volume.fileSystemName = u"FAT64";
    volume.indexText = u"1";
    volume.sizeText = fromAscii(std::to_string(fs::file_size(image) >> 20) + " MB");
    VolumeScanDlg* page = openVolume(volume);
    ResultTree& tree = page->resultTree();
    const TreeItem bin = reach(page, {u"$RECYCLE.BIN"});
    ASSERT_NE(bin, kNoTreeItem);
    std::set<std::u16string> names;
    for (TreeItem c = tree.GetChildItem(bin); c; c = tree.GetNextSiblingItem(c)) names.insert(tree.GetItemText(c));
    EXPECT_TRUE(names.count(u"holiday.jpg"));  // the first-layout pair lies in the bin itself
    tree.SetCheck(bin, true);
    test::TempFolder out;
    save(page, out.path());
    const auto manifest = manifestOf("recycle/recycle.manifest");
    // Keeps only the last path part, so the check does not depend on which folder of the bin a
    // file lies in.
    std::set<std::string> saved;
    for (const auto& f : filesBelow(out.path())) saved.insert(fs::path(f).filename().string());
    for (const std::string name : {"report.txt", "holiday.jpg", "$RNOINDX.bin"}) {
        // Without this assertion a missing name would leave the inner loop with nothing to
        // compare, and the test would pass.
        ASSERT_TRUE(saved.count(name)) << name;
        for (const auto& f : filesBelow(out.path()))
            if (fs::path(f).filename() == name) expectLike(manifest, out.path(), f, name);
    }
}

// A volume named exFAT whose boot sector is not: the box, Back, no tree
// beyond the root item.
TEST_F(ExFatScanPage, VolumeThatIsNotExFatIsRefused) {
    const std::string image = test::unpackFixture("ntfs/ntfs_512.img.xz");
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeEntry volume;
    // The name selects the exFAT engine although the image is NTFS, so the refusal has to come
    // from what the engine reads.
    volume.fileSystemName = u"exFat";
    volume.indexText = u"1";
    volume.sizeText = u"12 MB";
    VolumeScanDlg* page = openVolume(volume);
    EXPECT_TRUE(sawBox("Selected Drive is not in exFat Format"));
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    EXPECT_FALSE(page->m_bBusy);
    // The root item exists even after a refusal, so the check is that it has no child, not even a
    // placeholder.
    const TreeItem root = page->resultTree().GetRootItem();
    EXPECT_EQ(page->resultTree().GetChildItem(root), kNoTreeItem);
}

}  // namespace
}  // namespace halvern
