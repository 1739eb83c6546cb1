// Walks the wizard's pages headless and writes one picture per page into
// $HALVERN_SCREENSHOTS (the build folder's screenshots/ under CTest), so the
// pages can be looked at without a display.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "platform/qt/help_menu.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

using halvern::VolumeScanDlg;

class Screenshots : public WizardRoad {
protected:
    void SetUp() override {
        WizardRoad::SetUp();
        const char* env = std::getenv("HALVERN_SCREENSHOTS");
        if (env != nullptr && *env != '\0') {
            folder = env;
        } else {
            temp = std::make_unique<TempFolder>();
            folder = temp->path();
        }
        std::filesystem::create_directories(folder);
    }
    // Every text of the window shows whole in its font: labels, check-box
    // and radio texts, group titles and list headings.
    static void expectTextsFit(QWidget* window, const std::string& name) {
        for (auto* label : window->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || label->isHidden() || label->textFormat() == Qt::RichText ||
                !label->pixmap().isNull())
                continue;
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(room.width()), room.height()) << name << ": " << label->text().toStdString();
            } else {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room.width())
                    << name << ": " << label->text().toStdString();
                EXPECT_LE(label->fontMetrics().height(), label->height()) << name << ": " << label->text().toStdString();
            }
        }
        for (auto* box : window->findChildren<QAbstractButton*>()) {
            if (box->text().isEmpty() || box->isHidden() || box->width() <= 1) continue;
            if (qobject_cast<QCheckBox*>(box) == nullptr && qobject_cast<QRadioButton*>(box) == nullptr) continue;
            EXPECT_LE(box->sizeHint().width(), box->width()) << name << ": " << box->text().toStdString();
        }
        for (auto* group : window->findChildren<QGroupBox*>()) {
            if (group->isHidden() || group->width() <= 1) continue;
            EXPECT_LE(group->fontMetrics().horizontalAdvance(group->title()) + 16, group->width())
                << name << ": " << group->title().toStdString();
        }
        auto headingsFit = [&](QHeaderView* header, auto text) {
            for (int c = 0; c < header->count(); ++c) {
                const QString heading = text(c);
                EXPECT_LE(header->fontMetrics().horizontalAdvance(heading) + 8, header->sectionSize(c))
                    << name << ": " << heading.toStdString();
            }
        };
        for (auto* table : window->findChildren<QTableWidget*>())
            headingsFit(table->horizontalHeader(), [&](int c) { return table->horizontalHeaderItem(c)->text(); });
        for (auto* list : window->findChildren<QTreeView*>())
            if (!list->isHeaderHidden() && list->model() != nullptr)
                headingsFit(list->header(), [&](int c) {
                    return list->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
                });
    }
    void shoot(QWidget* page, const std::string& name) {
        ASSERT_NE(page, nullptr) << name;
        flushEvents();
        expectTextsFit(page, name);
        const QPixmap picture = page->grab();
        const std::string path = folder + "/" + name + ".png";
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
        shot.push_back(path);
        // A real picture of the page: its size, and more than one colour.
        const QImage image(QString::fromStdString(path));
        EXPECT_EQ(image.size(), page->size()) << name;
        EXPECT_GT(image.width(), 300) << name;
        bool varied = false;
        const QRgb corner = image.pixel(image.width() / 2, image.height() / 2);
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != corner;
        EXPECT_TRUE(varied) << name;
    }
    void TearDown() override {
        // Under CTest the pictures must really be in the build folder's screenshots/.
        const char* env = std::getenv("HALVERN_SCREENSHOTS");
        if (env != nullptr && *env != '\0')
            for (const std::string& path : shot) {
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
    list->volumeList()->selectRow(1);
    shoot(list, "134-PopulateDriveDlg");
    click(list, PopulateDriveDlg::IDC_NEXT);
    auto* recovery = childPage<ParceModeNtfsDlg>(list);
    ASSERT_NE(recovery, nullptr);
    recovery->command(ParceModeNtfsDlg::IDC_ADVANCED);
    shoot(recovery, "136-ParceModeNtfsDlg");
    recovery->command(ParceModeNtfsDlg::IDC_STANDARD);
    click(recovery, ParceModeNtfsDlg::IDC_NEXT);
    auto* scan = childPage<VolumeScanDlg>(recovery);
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !scan->m_bBusy && (!scan->m_pWorkerThread || !scan->m_pWorkerThread->running()); }));
    // The list as a browse fills it: a file name, dates with their times.
    ResultTree& tree = scan->resultTree();
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c != kNoTreeItem; c = tree.GetNextSiblingItem(c))
        if (tree.GetItemText(c) == u"docs") scan->OnTreeItemClicked(4, c);
    EXPECT_GT(scan->m_list->GetItemCount(), 0);
    shoot(scan, "139-VolumeScanDlg");
    for (int c = 0; c < scan->m_list->columnCount(); ++c)
        for (int r = 0; r < scan->m_list->GetItemCount(); ++r) {
            const QString text = platform::toQString(scan->m_list->GetItemText(r, c));
            EXPECT_LE(scan->m_list->fontMetrics().horizontalAdvance(text), scan->m_list->columnWidth(c))
                << text.toStdString();
        }

    platform::CCorvaneAboutDlg about(scan);
    about.show();
    shoot(&about, "about-box");
    about.hide();
}

}  // namespace
}  // namespace halvern::test
