// Walks the wizard's pages headless and writes one picture per page into
// $HALVERN_SCREENSHOTS (the build folder's screenshots/ under CTest), so the
// pages can be looked at without a display.
#include <QImage>
#include <QPixmap>
#include <QTableWidget>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "browser/VolumeScanDlg.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

using halvern::VolumeScanDlg;

// Drives the real pages in the order a user meets them, from VhdInputDialog to VolumeScanDlg, on
// one fixture image. SetUp chooses the folder, shoot saves and re-reads a picture and notes its
// path in shot, and TearDown checks the noted paths when the environment names the folder. A page
// is looked up as a child of the one before it, so the steps cannot be reordered.
class Screenshots : public WizardRoad {
protected:
    void SetUp() override {
        WizardRoad::SetUp();
        const char* env = std::getenv("HALVERN_SCREENSHOTS");
        if (env != nullptr && *env != '\0') {
            folder = env;
        } else {
            // Held in a member so the folder lasts through TearDown instead of ending with this
            // block.
            temp = std::make_unique<TempFolder>();
            folder = temp->path();
        }
        std::filesystem::create_directories(folder);
    }
    // A failed ASSERT leaves just this function, so the caller goes on; a path enters shot only
    // once its save succeeded.
    void shoot(QWidget* page, const std::string& name) {
        ASSERT_NE(page, nullptr) << name;
        flushEvents();
        const QPixmap picture = page->grab();
        const std::string path = folder + "/" + name + ".png";
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
        shot.push_back(path);
        // A real picture of the page: its size, and more than one colour.
        const QImage image(QString::fromStdString(path));
        // Holds at a device pixel ratio of 1; a scaled grab would have more pixels than the page's
        // logical size.
        EXPECT_EQ(image.size(), page->size()) << name;
        EXPECT_GT(image.width(), 600) << name;
        bool varied = false;
        // The reference pixel is the centre one, (350, 250) in a 700 by 500 picture.
        const QRgb corner = image.pixel(image.width() / 2, image.height() / 2);
        // Samples a 7-pixel grid and stops at the first pixel that differs from the centre.
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != corner;
        EXPECT_TRUE(varied) << name;
    }
    void TearDown() override {
        // Under CTest the pictures must really be in the build folder's screenshots/.
        const char* env = std::getenv("HALVERN_SCREENSHOTS");
        if (env != nullptr && *env != '\0')
            for (const std::string& path : shot) {
                // Paths are compared element by element, so the variable must hold the folder
                // without a trailing slash.
                EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(env)) << path;
                EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
                EXPECT_GT(std::filesystem::file_size(path), 1000U) << path;
            }
        WizardRoad::TearDown();
    }
    std::unique_ptr<TempFolder> temp;
    std::string folder;
    std::vector<std::string> shot;
};

TEST_F(Screenshots, EveryPageOfTheRoad) {
    const std::string image = unpackFixture("disks/mbr_ebr.vhdx.xz");
    auto* firstPage = new VhdInputDialog();
    // Handed to the fixture so its TearDown destroys the page; openFirst would pick the image
    // before the empty page could be shot.
    first = firstPage;
    ASSERT_TRUE(firstPage->Create(nullptr));
    firstPage->show();
    shoot(firstPage, "142-VhdInputDialog-empty");
    choosers.script(platform::ChooserKind::OpenFile, fromUtf8(image));
    click(firstPage, VhdInputDialog::IDC_BROWSE);
    shoot(firstPage, "142-VhdInputDialog");

    click(firstPage, VhdInputDialog::IDC_NEXT);
    auto* modes = childPage<DriveParsingModes>(firstPage);
    shoot(modes, "152-DriveParsingModes");
    click(modes, DriveParsingModes::IDC_NEXT);
    auto* list = childPage<PopulateDriveDlg>(modes);
    ASSERT_NE(list, nullptr);
    // Next needs a selected row; row 1 of this image is the NTFS volume at sector 10240.
    list->volumeList()->selectRow(1);
    shoot(list, "134-PopulateDriveDlg");
    click(list, PopulateDriveDlg::IDC_NEXT);
    auto* recovery = childPage<ParceModeNtfsDlg>(list);
    ASSERT_NE(recovery, nullptr);
    // Advanced is chosen just for the picture, as it shows fields that Standard hides.
    recovery->command(ParceModeNtfsDlg::IDC_ADVANCED);
    shoot(recovery, "136-ParceModeNtfsDlg");
    recovery->command(ParceModeNtfsDlg::IDC_STANDARD);
    click(recovery, ParceModeNtfsDlg::IDC_NEXT);
    auto* scan = childPage<VolumeScanDlg>(recovery);
    ASSERT_NE(scan, nullptr);
    // Waits for the scan to end so the picture is stable; a missing worker counts as finished.
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && (!scan->m_pWorkerThread || !scan->m_pWorkerThread->running()); }));
    shoot(scan, "139-VolumeScanDlg");
}

}  // namespace
}  // namespace halvern::test
