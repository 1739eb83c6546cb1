// The scan page on volumes whose length is not a whole MiB (the kit's
// partial disk): the files in a volume's last partial MiB are listed and
// saved whole, and a volume of less than a MiB (listed "0 MB") is scanned.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "browser/VolumeScanDlg.h"
#include "browser/volume_scan_template.h"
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

namespace halvern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ensureQt;
using test::ModeSourcePage;
using test::spinFor;
using test::spinUntil;
using test::VolumeList;

class PartialScanPage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureQt();
        test::pinTimeZone("UTC");
    }
    void SetUp() override {
        theApp.initSharedState();
        setenv("HOME", m_home.path().c_str(), 1);
        platform::resetQuitMessage();
        ASSERT_TRUE(m_reader.open(fromUtf8(test::unpackFixture("partial/partial.vhdx.xz"))));
        theApp.m_pFileReadSeek = &m_reader;
        Partition finder;
        finder.m_pOwnerDlg = &m_list;
        finder.findPartitions(m_reader);
    }
    void TearDown() override {
        if (m_owner) {
            m_owner->destroyPage(true);
            spinFor(20ms);
        }
        theApp.m_pFileReadSeek = nullptr;
    }
    const VolumeEntry* volumeAt(int64_t startSector) const {
        for (const auto& v : m_list.m_volumeList)
            if (v.startSector == startSector) return &v;
        return nullptr;
    }
    VolumeScanDlg* openVolume(const VolumeEntry& volume) {
        return test::openScanPage(m_owner, volume, 1);
    }
    void waitIdle(VolumeScanDlg* page) { test::waitScanIdle(page); }
    bool sawBox(const std::string& text) const {
        const auto all = m_boxes.texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Every item below `parent`, as "folder/name" paths.
    void collect(VolumeScanDlg* page, TreeItem parent, const std::string& prefix, std::set<std::string>& out) {
        ResultTree& tree = page->resultTree();
        if (tree.GetChildItem(parent) != kNoTreeItem) page->OnTvnItemexpandingTree(parent);
        for (TreeItem c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
            const std::string name = toUtf8(tree.GetItemText(c));
            if (name == "..DUMY..") continue;
            out.insert(prefix + name);
            collect(page, c, prefix + name + "/", out);
        }
    }
    // Ticks everything, saves it and compares each file of the manifest
    // (the source tree) with what was written.
    void saveAndCompare(VolumeScanDlg* page, const std::string& manifestPath) {
        ResultTree& tree = page->resultTree();
        tree.SetCheck(tree.GetRootItem(), true);
        test::TempFolder out;
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        page->command(IDC_SAVE);
        waitIdle(page);
        EXPECT_TRUE(sawBox("Saving process completed done....."));
        size_t compared = 0;
        for (const auto& e : test::readManifest(test::fixturePath(manifestPath))) {
            if (e.type != 'f') continue;
            SCOPED_TRACE(e.path);
            EXPECT_EQ(test::sha256File(out.path() + "/" + e.path), e.sha256);
            ++compared;
        }
        EXPECT_GT(compared, 0u);
    }

    test::TempFolder m_home;
    test::RecordingMessageSink m_boxes;
    platform::ScriptedChoosers m_choosers;
    FileReadSeekVHDX m_reader;
    VolumeList m_list;
    QPointer<ModeSourcePage> m_owner;
};

// exFAT of 4.5 MiB, listed "4 MB": the files of end/ lie past its 4th MiB
// (istat); each is listed and saved equal to the file written.
TEST_F(PartialScanPage, ExFatFilesInTheLastPartialMiB) {
    const VolumeEntry* volume = volumeAt(20480);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(toUtf8(volume->fileSystemName), "FAT64");
    EXPECT_EQ(volume->sectorCount, 9216);
    EXPECT_EQ(volumeBytes(*volume), 9216 * 512);
    VolumeScanDlg* page = openVolume(*volume);
    EXPECT_TRUE(sawBox("Scanning process completed..."));
    std::set<std::string> listed;
    collect(page, page->resultTree().GetRootItem(), "", listed);
    for (const std::string f : {"end/last0.bin", "end/last1.bin", "end/last2.bin", "end/last3.bin", "end/note.txt"})
        EXPECT_TRUE(listed.count(f)) << f;
    saveAndCompare(page, "partial/exfat.manifest");
}

// ext2 of 768 KiB, listed "0 MB": scanned by its own length, its files
// listed as fls lists them and saved whole.
TEST_F(PartialScanPage, ExtVolumeOfLessThanAMiB) {
    const VolumeEntry* volume = volumeAt(29696);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(toUtf8(volume->fileSystemName), "extX");
    EXPECT_EQ(volumeBytes(*volume), 1536 * 512);
    VolumeScanDlg* page = openVolume(*volume);
    EXPECT_TRUE(sawBox("Scanning process completed."));
    std::set<std::string> listed;
    collect(page, page->resultTree().GetRootItem(), "", listed);
    for (const std::string f : {"docs", "docs/data.bin", "readme.txt"}) EXPECT_TRUE(listed.count(f)) << f;
    saveAndCompare(page, "partial/ext.manifest");
}

}  // namespace
}  // namespace halvern
