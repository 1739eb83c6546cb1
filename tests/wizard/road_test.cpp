// The whole road on a real partitioned VHDX made by the kit: choose the
// image, see its geometry, Standard Scan, the volume list, the NTFS volume,
// Standard, the scan page scans, tick the root, save, and every file of the
// source tree is there with its bytes and modification time.
#include <sys/stat.h>

#include <QTableWidget>

#include <filesystem>
#include <map>

#include "browser/VolumeScanDlg.h"
#include "browser/volume_scan_template.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;

class Road : public WizardRoad {
protected:
    // From the volume list: the volume at `start`, Standard, the scan (which
    // ends with the boxes `scanned`), the root ticked and saved; every file
    // and folder of the kit's source tree (`manifest`) must be there with
    // its bytes and modification time.
    void scanAndSave(PopulateDriveDlg* list, int64_t start, const std::vector<std::string>& scanned,
                     const std::string& manifest, size_t minFiles = 4) {
        int row = -1;
        for (int r = 0; r < list->volumeList()->rowCount(); ++r)
            if (list->rowRecord(r)->startSector == start) row = r;
        ASSERT_GE(row, 0);
        list->volumeList()->selectRow(row);
        click(list, PopulateDriveDlg::IDC_NEXT);
        auto* modes = childPage<ParceModeNtfsDlg>(list);
        ASSERT_NE(modes, nullptr);
        click(modes, ParceModeNtfsDlg::IDC_NEXT);
        auto* scan = childPage<VolumeScanDlg>(modes);
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(modes->isHidden());
        ASSERT_TRUE(
            spinUntil([&] { return !scan->m_bBusy && (!scan->m_pWorkerThread || !scan->m_pWorkerThread->running()); }));
        flushEvents();
        EXPECT_EQ(takeMessages(), scanned);
        EXPECT_EQ(scan->m_volume.startSector, start);

        ResultTree& tree = scan->resultTree();
        const TreeItem root = tree.GetRootItem();
        ASSERT_NE(root, kNoTreeItem);
        EXPECT_EQ(tree.GetItemText(root), u"ROOT");
        tree.SetCheck(root, true);
        TempFolder out;
        choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        scan->command(IDC_SAVE);
        ASSERT_TRUE(
            spinUntil([&] { return !scan->m_bBusy && (!scan->m_pWorkerThread || !scan->m_pWorkerThread->running()); }));
        flushEvents();
        const auto saved = takeMessages();
        EXPECT_NE(std::find(saved.begin(), saved.end(), "Saving process completed done....."), saved.end());

        // Where the saved tree starts: the chosen folder, or a folder for the root.
        const auto entries = readManifest(fixturePath(manifest));
        ASSERT_FALSE(entries.empty());
        std::string base = out.path();
        if (!fs::exists(base + "/" + entries[0].path) && fs::exists(base + "/ROOT/" + entries[0].path)) base += "/ROOT";
        size_t files = 0;
        for (const auto& e : entries) {
            SCOPED_TRACE(e.path);
            const std::string path = base + "/" + e.path;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            if (e.type == 'd') {
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                continue;
            }
            ++files;
            EXPECT_EQ(uint64_t(st.st_size), e.size);
            EXPECT_EQ(sha256File(path), e.sha256);
            EXPECT_EQ(int64_t(st.st_mtime), e.mtime);
        }
        EXPECT_GE(files, minFiles);
    }

    // The image as a dynamic VHDX in `dir`.
    std::string asVhdx(const TempFolder& dir, const std::string& fixture) {
        const std::string image = dir.file("disk.vhdx");
        EXPECT_EQ(runCommand("qemu-img convert -O vhdx -o subformat=dynamic '" + unpackFixture(fixture) + "' '" +
                             image + "'"),
                  0);
        return image;
    }
};

TEST_F(Road, FromTheImageToTheSavedFiles) {
    pinTimeZone("UTC");
    const std::string image = unpackFixture("disks/mbr_ebr.vhdx.xz");
    PopulateDriveDlg* list = openVolumeList(image);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(textOf(first, VhdInputDialog::IDC_DISK_SIZE), "96");
    // The NTFS volume at 10240 (the primary one).
    scanAndSave(list, 10240, {"Scanning process completed."}, "disks/mbr_ebr.manifest");
}

// Volumes whose MBR type bytes name another file system (FAT32 in Linux's
// type 83, HFS+ in Apple's af, FAT16 in NTFS's 07) are listed by what they
// hold, so the road leads to the right engine.
TEST_F(Road, VolumesNamedByTheirContentsAreScannedAndSaved) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    pinTimeZone("UTC");
    TempFolder dir;
    const std::string image = asVhdx(dir, "disks/mbr_types.img.xz");
    const struct {
        int64_t start;
        std::vector<std::string> scanned;  // the engine's closing box
    } volumes[] = {
        {2048, {"Scanning process completed."}},     // FAT32
        {71680, {}},                                 // HFS+
        {110592, {"Scanning process completed..."}}  // FAT16
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.start);
        PopulateDriveDlg* list = openVolumeList(image);
        ASSERT_NE(list, nullptr);
        scanAndSave(list, v.start, v.scanned, "disks/mbr_types.manifest");
        first->destroyPage(true);
        first = nullptr;
    }
}

// ext4 with bigalloc and meta_bg on 1 KiB blocks: the first data block is
// 0, so meta group 0's descriptors follow the superblock in block 1.
TEST_F(Road, Ext4BigallocMetaBgOnOneKilobyteBlocksIsScannedAndSaved) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    pinTimeZone("UTC");
    TempFolder dir;
    PopulateDriveDlg* list = openVolumeList(asVhdx(dir, "hostile/ext4_bigalloc1k_metabg.img.xz"));
    ASSERT_NE(list, nullptr);
    scanAndSave(list, 2048, {"Scanning process completed."}, "hostile/ext4_bigalloc1k_metabg.manifest", 2);
}

}  // namespace
}  // namespace halvern::test
