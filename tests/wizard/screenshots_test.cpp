// Walks the wizard's pages headless and writes one picture per page into
// $HALVERN_SCREENSHOTS (by default the build folder's screenshots/), so the
// pages can be looked at without a display.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTableWidget>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "browser/volume_scan_template.h"
#include "platform/qt/help_menu.h"
#include "raw/qt/raw_recovery_dialog.h"
#include "raw/qt/raw_setting_dlg.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/advance_options.h"
#include "wizard/parce_mode_ntfs_dlg.h"

namespace halvern::test {
namespace {

using halvern::VolumeScanDlg;

class Screenshots : public WizardRoad {
protected:
    void SetUp() override {
        WizardRoad::SetUp();
        folder = screenshotFolder();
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
                // Line by line where the text has line breaks.
                const QFontMetrics metrics = label->fontMetrics();
                const QStringList lines = label->text().split(QLatin1Char('\n'));
                int width = 0;
                for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
                const int height = int(lines.size()) * metrics.lineSpacing() - metrics.leading();
                EXPECT_LE(width, room.width()) << name << ": " << label->text().toStdString();
                EXPECT_LE(height, label->height()) << name << ": " << label->text().toStdString();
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
    // Where a group box draws its title (the group's coordinates).
    static QRect titleRect(QGroupBox* group) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.features = group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
        return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    }
    // Every shown control lies wholly inside its page, and no two shown
    // controls of the page overlap; a group box frames the controls that lie
    // wholly inside it and below its title.
    static void expectControlsPlaced(QWidget* page, const std::string& name) {
        const QRect room = page->rect();
        std::vector<QWidget*> shown;
        for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!w->isWindow() && !w->isHidden()) shown.push_back(w);
        auto what = [](QWidget* w) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
            if (auto* group = qobject_cast<QGroupBox*>(w)) text = group->title();
            const QRect g = w->geometry();
            return (QString::fromLatin1(w->metaObject()->className()) + " \"" + text + "\" at " +
                    QString::number(g.x()) + "," + QString::number(g.y()) + " " + QString::number(g.width()) + "x" +
                    QString::number(g.height()))
                .toStdString();
        };
        // Controls shown only at times (a worker's progress and buttons)
        // lie inside the page as well; the tiny hidden ones stand for
        // controls the page never shows.
        for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w->isWindow() || (w->isHidden() && w->width() <= 1 && w->height() <= 1)) continue;
            EXPECT_TRUE(room.contains(w->geometry()))
                << name << ": " << what(w) << " reaches past its page of " << room.width() << "x" << room.height();
        }
        auto framed = [](QWidget* frame, QWidget* inside) {
            auto* group = qobject_cast<QGroupBox*>(frame);
            if (group == nullptr || !frame->geometry().contains(inside->geometry())) return false;
            const QRect title = titleRect(group).translated(frame->pos());
            return !title.intersects(inside->geometry());
        };
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                QWidget* a = shown[i];
                QWidget* b = shown[j];
                if (!a->geometry().intersects(b->geometry()) || framed(a, b) || framed(b, a)) continue;
                ADD_FAILURE() << name << ": " << what(a) << " overlaps " << what(b);
            }
    }
    void shoot(QWidget* page, const std::string& name) {
        ASSERT_NE(page, nullptr) << name;
        flushEvents();
        expectTextsFit(page, name);
        expectControlsPlaced(page, name);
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
    // The picture of `page` with the controls `ids` shown, as while its
    // worker runs; hidden again afterwards.
    void shootWorking(platform::Page* page, const std::string& name, std::initializer_list<int32_t> ids) {
        std::vector<QWidget*> shownNow;
        for (int32_t id : ids) {
            QWidget* w = page->controlWidget(id);
            ASSERT_NE(w, nullptr) << name << ": " << id;
            if (w->isHidden()) shownNow.push_back(w);
            w->show();
        }
        shoot(page, name);
        for (QWidget* w : shownNow) w->hide();
    }
    void TearDown() override {
        // The pictures must really be among the test pictures.
        for (const std::string& path : shot) {
            EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder)) << path;
            EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
            EXPECT_GT(std::filesystem::file_size(path), 1000U) << path;
        }
        WizardRoad::TearDown();
    }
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
    shootWorking(modes, "152-DriveParsingModes-saving", {DriveParsingModes::IDC_PROGRESS, DriveParsingModes::IDC_STOP});
    click(modes, DriveParsingModes::IDC_NEXT);
    auto* list = childPage<PopulateDriveDlg>(modes);
    ASSERT_NE(list, nullptr);
    list->volumeList()->selectRow(1);
    shoot(list, "134-PopulateDriveDlg");
    shootWorking(list, "134-PopulateDriveDlg-scanning", {PopulateDriveDlg::IDC_PROGRESS, PopulateDriveDlg::IDC_STOP});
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
    shootWorking(scan, "139-VolumeScanDlg-working", {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP});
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

// The advanced road's options page, and the raw road's page with its
// signature editor.
TEST_F(Screenshots, AdvancedOptionsRawRecoveryAndTheSignatureEditor) {
    PopulateDriveDlg* list = openVolumeList(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(list, nullptr);
    list->volumeList()->selectRow(1);
    click(list, PopulateDriveDlg::IDC_NEXT);
    auto* recovery = childPage<ParceModeNtfsDlg>(list);
    ASSERT_NE(recovery, nullptr);
    click(recovery, ParceModeNtfsDlg::IDC_ADVANCED);
    click(recovery, ParceModeNtfsDlg::IDC_NEXT);
    auto* advanced = childPage<advanceOptions>(recovery);
    ASSERT_NE(advanced, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !advanced->m_pWorkerThread || !advanced->m_pWorkerThread->running(); }));
    flushEvents();
    takeMessages();
    shoot(advanced, "153-advanceOptions");
    shootWorking(advanced, "153-advanceOptions-searching",
                 {advanceOptions::IDC_PROGRESS, advanceOptions::IDC_PAUSE, advanceOptions::IDC_RESUME,
                  advanceOptions::IDC_STOP, advanceOptions::IDC_HEAP_LABEL, advanceOptions::IDC_HEAP_LIST});
    first->destroyPage(true);
    first = nullptr;
    flushEvents();
    resetSharedState();

    list = openVolumeList(unpackFixture("raw/carve.vhdx.xz"));
    ASSERT_NE(list, nullptr);
    int row = -1;
    for (int r = 0; r < list->volumeList()->rowCount(); ++r)
        if (list->rowRecord(r)->startSector == 2048) row = r;
    ASSERT_GE(row, 0);
    list->volumeList()->selectRow(row);
    click(list, PopulateDriveDlg::IDC_CUSTOM_SETTINGS);
    setTextOf(list, PopulateDriveDlg::IDC_START_SECTOR, "2048");
    setTextOf(list, PopulateDriveDlg::IDC_END_SECTOR, "18431");
    auto* combo = list->control<QComboBox>(PopulateDriveDlg::IDC_TREAT_AS);
    combo->setCurrentIndex(combo->findText(QStringLiteral("RAW")));
    shoot(list, "134-PopulateDriveDlg-custom");
    click(list, PopulateDriveDlg::IDC_NEXT);
    auto* raw = childPage<RawRecoveryDialog>(list);
    ASSERT_NE(raw, nullptr);
    shoot(raw, "151-RawRecoveryDialog-empty");
    click(raw, RawRecoveryDialog::IDC_PARSE);
    ASSERT_TRUE(spinUntil([&] { return !raw->m_bBusy && (!raw->m_pWorkerThread || !raw->m_pWorkerThread->running()); }));
    flushEvents();
    takeMessages();
    ResultTree& tree = raw->resultTree();
    for (TreeItem f = tree.GetChildItem(tree.GetRootItem()); f != kNoTreeItem; f = tree.GetNextSiblingItem(f))
        if (tree.GetItemText(f) == u"Pictures (6)") raw->OnTreeItemClicked(4, f);
    EXPECT_EQ(raw->m_list->GetItemCount(), 6);
    shoot(raw, "151-RawRecoveryDialog");
    shootWorking(raw, "151-RawRecoveryDialog-working",
                 {RawRecoveryDialog::IDC_PROGRESS, RawRecoveryDialog::IDC_PAUSE, RawRecoveryDialog::IDC_RESUME,
                  RawRecoveryDialog::IDC_STOP});

    auto* editor = new RawSettingDlg();
    ASSERT_TRUE(editor->Create(raw));
    editor->show();
    shoot(editor, "155-RawSettingDlg");
    editor->destroyPage(true);
}

}  // namespace
}  // namespace halvern::test
