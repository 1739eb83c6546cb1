// The list header's check-all box on the shown scan page, clicked with the
// mouse: on a folder's listing and on search results every row is ticked,
// the box is drawn ticked and Save saves those rows; a second click unticks
// them all. The volume is the NTFS logical volume of the kit's partitioned
// VHDX.
#include <gtest/gtest.h>

#include <QPointer>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "browser/volume_scan_template.h"
#include "common/app_state.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/vhdx_reader.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"
#include "tests/browser/scan_page_support.h"
#include "tests/support/fixtures.h"
#include "tests/support_qt/check_header.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture for both tests: SetUp finds one NTFS volume inside the VHDX and each test opens a scan
// page on it. The page reads the volume through theApp's pointer to m_reader, so the page has to
// go before that pointer is cleared.
class ListHeaderClick : public testing::Test {
protected:
    void SetUp() override {
        test::ensureQt();
        test::pinTimeZone("UTC");
        // Set before the shared state and the page exist, so whatever they look up through HOME
        // lands in this test's temporary folder.
        setenv("HOME", m_home.path().c_str(), 1);
        theApp.initSharedState();
        ASSERT_TRUE(m_reader.open(fromUtf8(test::unpackFixture("disks/mbr_ebr.vhdx.xz"))));
        theApp.m_pFileReadSeek = &m_reader;
        test::VolumeList volumes;
        Partition finder;
        // The finder reports volumes to its owner, so the list must be attached before
        // findPartitions runs.
        finder.m_pOwnerDlg = &volumes;
        finder.findPartitions(m_reader);
        for (const auto& v : volumes.m_volumeList)
            if (sameFileSystemName(v.fileSystemName, u"NTFS") && v.startSector == 28672) m_volume = v;
        // Holds only if the loop above copied a matching entry. A failure here skips the test
        // body, but TearDown still runs.
        ASSERT_EQ(m_volume.startSector, 28672);
        for (const auto& e : test::readManifest(test::fixturePath("disks/mbr_ebr.manifest"))) m_manifest[e.path] = e;
    }
    void TearDown() override {
        // Null when SetUp failed before a page was opened, or when the page is already gone.
        if (m_owner) {
            m_owner->destroyPage(true);
            test::spinFor(20ms);
        }
        theApp.m_pFileReadSeek = nullptr;
    }

    // Saves what is ticked into a new folder; answers the files written
    // there, each checked against the manifest.
    std::set<std::string> save(VolumeScanDlg* page) {
        test::TempFolder out;
        // The answer is queued first because the Save command asks for its folder while it runs.
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        page->command(IDC_SAVE);
        // Saving goes on after the command returns; walking the folder earlier could meet missing
        // or half-written files.
        test::waitScanIdle(page);
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out.path())) {
            if (!e.is_regular_file()) continue;
            // Relative to the output folder, the path has the manifest's form, such as
            // data/lines.txt, and serves as the lookup key.
            const std::string rel = fs::relative(e.path(), out.path()).string();
            files.insert(rel);
            SCOPED_TRACE(rel);
            EXPECT_EQ(m_manifest.count(rel), 1u);
            // An unexpected file has already failed the check above; skipping it keeps at() from
            // throwing, so the remaining files are still checked.
            if (m_manifest.count(rel) == 0) continue;
            EXPECT_EQ(test::sha256File(e.path().string()), m_manifest.at(rel).sha256);
            struct stat st {};
            EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
            // Compared in whole seconds; st_mtime carries no fraction.
            EXPECT_EQ(int64_t(st.st_mtime), m_manifest.at(rel).mtime);
        }
        return files;
    }
    // Asks every row itself instead of trusting the header, so a header that changes without its
    // rows is noticed.
    static int tickedRows(CCheckListCtrl* list) {
        int ticked = 0;
        for (int r = 0; r < list->GetItemCount(); ++r) ticked += list->GetCheck(r) ? 1 : 0;
        return ticked;
    }
    // Click, every row ticked and the box drawn ticked; click again, none
    // ticked and the box drawn as before.
    void clickTwice(CCheckListCtrl* list) {
        // With a single row, ticking one row and ticking all would look the same. A failed ASSERT
        // leaves only this helper, and the calling test carries on.
        ASSERT_GT(list->GetItemCount(), 1);
        EXPECT_EQ(list->header()->headerImage(), 1);
        // Taken before the first click, this picture is the baseline both for finding the tick and
        // for the final comparison, which must match pixel for pixel.
        const QImage empty = test::headerBoxPicture(list);
        test::clickHeaderBox(list);
        EXPECT_EQ(tickedRows(list), list->GetItemCount());
        EXPECT_EQ(list->header()->headerImage(), 2);
        EXPECT_TRUE(test::showsTick(list, test::headerBoxPicture(list), empty)) << "the box is not drawn ticked";
        test::clickHeaderBox(list);
        EXPECT_EQ(tickedRows(list), 0);
        EXPECT_EQ(list->header()->headerImage(), 1);
        EXPECT_EQ(test::headerBoxPicture(list), empty);
    }

    FileReadSeekVHDX m_reader;
    VolumeEntry m_volume;
    std::map<std::string, test::ManifestEntry> m_manifest;
    test::TempFolder m_home;
    test::RecordingMessageSink m_boxes;
    platform::ScriptedChoosers m_choosers;
    // Becomes null by itself when the page object is deleted, so TearDown never follows a dangling
    // pointer.
    QPointer<test::ModeSourcePage> m_owner;
};

TEST_F(ListHeaderClick, AFoldersListingIsTickedUntickedAndSaved) {
    VolumeScanDlg* page = test::openScanPage(m_owner, m_volume, 1);
    ASSERT_TRUE(page->isVisible());
    ResultTree& tree = page->resultTree();
    const TreeItem data = test::childItem(page, tree.GetRootItem(), u"data");
    ASSERT_NE(data, kNoTreeItem);
    page->OnTreeItemClicked(4, data);
    test::spinFor(20ms);
    CCheckListCtrl* list = page->m_list;
    ASSERT_EQ(list->GetItemCount(), 2);  // lines.txt, pattern.bin

    clickTwice(list);
    // The rows' ticks are mirrored in the tree, so the second click must leave nothing checked
    // there either.
    EXPECT_EQ(tree.GetCheckedCount(), 0);
    // clickTwice ends with everything unticked; this third click ticks the rows again for the
    // save.
    test::clickHeaderBox(list);
    EXPECT_EQ(tickedRows(list), 2);
    // Comparing the whole set also fails if a file outside the folder was saved.
    EXPECT_EQ(save(page), (std::set<std::string>{"data/lines.txt", "data/pattern.bin"}));
}

TEST_F(ListHeaderClick, SearchResultsAreTickedUntickedAndSaved) {
    VolumeScanDlg* page = test::openScanPage(m_owner, m_volume, 1);
    platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), u"deep|readme|hello");
    page->command(IDC_SEARCH);
    // The search must finish before the list is read, or the row count could be that of a partial
    // result.
    test::waitScanIdle(page);
    test::spinFor(20ms);
    ASSERT_TRUE(page->m_bListHoldsSearchResults);
    CCheckListCtrl* list = page->m_list;
    ASSERT_EQ(list->GetItemCount(), 3);

    clickTwice(list);
    test::clickHeaderBox(list);
    // The three hits lie in three different folders, docs/notes, docs and the root, so this also
    // shows that each file keeps its own folder path when saved from a flat list.
    EXPECT_EQ(save(page), (std::set<std::string>{"docs/notes/deep.txt", "docs/readme.txt", "hello.txt"}));
}

}  // namespace
}  // namespace halvern
