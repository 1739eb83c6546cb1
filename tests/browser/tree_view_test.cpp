/*
 * Puts a checkable tree and a checkable list in one page and drives them with synthetic Qt mouse
 * and key events. The fixture builds a fresh page and a five-item tree for each test, then lays it
 * out, because click points are computed from on-screen rectangles. Results come back three ways:
 * as messages recorded by the page, as Qt signals caught by lambdas, and as state read from the
 * widgets. One test also fills the tree from a worker, and the last one saves a picture of the
 * page.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <thread>

#include "browser/check_list.h"
#include "browser/xhtml_tree.h"
#include "common/icon_index.h"
#include "common/messages.h"
#include "platform/qt/controls.h"
#include "platform/qt/page.h"
#include "platform/qt/worker.h"
#include "tests/support/fixtures.h"

namespace halvern {
namespace {

using platform::ControlKind;
using platform::ControlSpec;
using platform::DialogTemplate;
using platform::Page;

// A page laid out like the scan page: tree, list, progress bar, status line
// and the picture buttons.
DialogTemplate browsePage() {
    DialogTemplate t;
    t.id = 139;
    t.caption = u"VOLUME-SCAN";
    // The two Custom entries, 1042 and 1268, are only places in the layout: BrowsePage supplies
    // the widgets for those ids, so the ids must match in both places.
    t.controls = {
        ControlSpec(-1, ControlKind::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(1056, ControlKind::Static, u"Volume Data:", 9, 63, 44, 8),
        ControlSpec(1325, ControlKind::ReadOnlyEdit, u"1", 58, 62, 42, 12),
        ControlSpec(1319, ControlKind::Edit, u"*.txt", 190, 61, 174, 14),
        ControlSpec(1318, ControlKind::Button, u"", 367, 58, 28, 18).tip(u"Search").pic(172),
        ControlSpec(1042, ControlKind::Custom, u"", 10, 78, 178, 168),
        ControlSpec(1268, ControlKind::Custom, u"", 188, 78, 320, 168),
        ControlSpec(1055, ControlKind::Progress, u"", 10, 252, 414, 9),
        ControlSpec(1033, ControlKind::Status, u"", 13, 264, 413, 11),
        ControlSpec(1333, ControlKind::Button, u"", 427, 249, 26, 18).tip(u"pause").pic(169),
        ControlSpec(1332, ControlKind::Button, u"", 456, 249, 26, 18).tip(u"Resume").pic(170),
        ControlSpec(1331, ControlKind::Button, u"", 485, 249, 26, 18).tip(u"Stop").pic(175),
        ControlSpec(1338, ControlKind::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(1057, ControlKind::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160).disabled(),
        ControlSpec(1327, ControlKind::Button, u"Save", 455, 279, 55, 18).tip(u"Save").pic(171),
    };
    return t;
}

// Hosts the tree and the list and answers their messages, so the tests can see what a real page
// would receive.
class BrowsePage : public Page {
public:
    // The widgets are handed over here, before SetUp calls Create, and OnInitDialog then
    // configures those same two objects.
    BrowsePage() : Page(browsePage()) {
        tree = new CXHtmlTree;
        list = new CCheckListCtrl;
        provideControl(1042, tree);
        provideControl(1268, list);
        // The item handle travels in l and is turned back into a TreeItem; w is kept raw, and the
        // label test expects 4 there.
        onMessage(UWM_TREE_ITEM_CLICK, [this](uint64_t w, int64_t l) {
            clicks.emplace_back(w, TreeItem(l));
            return int64_t(0);
        });
        // w is the lower bound and l the upper one; the worker test sends 0 and 100.
        onMessage(UWM_PROGRESS_SETRANGE, [this](uint64_t w, int64_t l) {
            control<platform::ProgressBar>(1055)->setRange32(int32_t(w), int32_t(l));
            return int64_t(0);
        });
        onMessage(UWM_PROGRESS_SETPOS, [this](uint64_t w, int64_t) {
            control<platform::ProgressBar>(1055)->setPos(int32_t(w));
            return int64_t(0);
        });
    }
    CXHtmlTree* tree;
    CCheckListCtrl* list;
    // Grows in order of arrival and is not cleared between presses, so a size check counts every
    // click message since the page was made.
    std::vector<std::pair<uint64_t, TreeItem>> clicks;

protected:
    bool OnInitDialog() override {
        tree->Initialize();
        // The check tests rely on this: checking a folder checks what is below it and updates the
        // picture of its parent.
        tree->m_bPropagateChecks = true;
        tree->m_bToolTips = false;
        const char16_t* headings[] = {u"FILES LIST ", u"CREATION TIME ", u"ACCESS TIME ", u"MODIFICATION TIME ",
                                      u"SIZE", u"ATTRIB"};
        const int widths[] = {80, 90, 90, 90, 80, 70};
        // The bound 6 must match both arrays above. Column 4 is SIZE, the one the list test fills
        // with "1.00 KB".
        for (int i = 0; i < 6; ++i) list->InsertColumn(i, headings[i], widths[i]);
        list->InitCheckHeader();
        list->SetCheckBoxes(true);
        // With this link, a check made in the list reaches the tree item whose handle is stored as
        // the row's item data.
        list->SetTreeLink(tree);
        return true;
    }
};

// Gives each test its own page with root expanded and docs still collapsed over a single
// placeholder child.
struct Fixture : testing::Test {
    void SetUp() override {
        page = new BrowsePage;
        // A fatal failure here skips the test body, but gtest still runs TearDown, which needs
        // page; it is therefore assigned before this check.
        ASSERT_TRUE(page->Create(nullptr));
        page->show();
        tree = page->tree;
        list = page->list;
        CUseShGetFileInfo icons;
        const int32_t folder = icons.GetFolderIconIndex();
        root = tree->InsertItem(u"ROOT", folder, folder);
        docs = tree->InsertItem(u"Documents", folder, folder, root);
        // This child gives docs something to expand. The expansion test compares its text exactly,
        // so a change here must be made there too.
        placeholder = tree->InsertItem(u"..DUMY..", kIconDocument, kIconDocument, docs);
        a = tree->InsertItem(u"a.txt", icons.GetFileIconIndex(u"a.txt"), icons.GetFileIconIndex(u"a.txt"), root);
        b = tree->InsertItem(u"deleted.jpg", icons.GetFileIconIndex(u"deleted.jpg"), kIconPicture, root);
        tree->SetItemTextColor(b);
        // Without this docs, a and b would be hidden under root and have no rectangle to click.
        tree->Expand(root, ExpandCode::Expand);
        layout();
    }
    void TearDown() override { page->destroyPage(true); }
    // Qt views may put off their item layout, so it is forced here. Call this after adding rows or
    // changing the expansion and before asking for a click point; otherwise the rectangles can be
    // stale.
    void layout() {
        QApplication::processEvents();
        tree->doItemsLayout();
        list->doItemsLayout();
    }
    // Takes a point in viewport coordinates. Both events are sent synchronously, so their handlers
    // have run on return. With twice set, only the double-click event and a release are sent,
    // without the first click that a user's double click would start with.
    void press(QWidget* viewport, QPoint at, Qt::MouseButton button = Qt::LeftButton, bool twice = false) {
        QMouseEvent down(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(at),
                         viewport->mapToGlobal(QPointF(at)), button, button, Qt::NoModifier);
        QApplication::sendEvent(viewport, &down);
        // The release names the button that changed but reports no button as still held, as Qt
        // does.
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(QPointF(at)), button,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &up);
    }
    // Sends the press alone, with no release. Space carries its character as text, while the arrow
    // keys carry none.
    void key(QWidget* widget, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, k, mods, k == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(widget, &down);
    }
    QPoint stateIcon(TreeItem item) { return tree->StateIconRect(item).center(); }
    QPoint label(TreeItem item) { return tree->LabelRect(item).center(); }
    // The expand button lies in the indent, left of the item's own rectangle. A rectangle starting
    // at (40, 20) gives the point (32, 28).
    QPoint button(TreeItem item) { return tree->visualRect(tree->indexOf(item)).topLeft() + QPoint(-8, 8); }

    BrowsePage* page = nullptr;
    CXHtmlTree* tree = nullptr;
    CCheckListCtrl* list = nullptr;
    TreeItem root = 0, docs = 0, placeholder = 0, a = 0, b = 0;
};

TEST_F(Fixture, HitTestZonesAndLabelClickMessage) {
    TreeItem hit = 0;
    EXPECT_EQ(tree->HitTest(label(a), &hit), kTreeHitOnItemLabel);
    EXPECT_EQ(hit, a);
    EXPECT_EQ(tree->HitTest(stateIcon(a), &hit), kTreeHitOnItemStateIcon);
    EXPECT_EQ(tree->HitTest(button(docs), &hit), kTreeHitOnItemButton);
    EXPECT_EQ(hit, docs);

    press(tree->viewport(), label(a));
    // Fatal, because the next lines read element 0.
    ASSERT_EQ(page->clicks.size(), 1u);
    EXPECT_EQ(page->clicks[0].first, 4u);
    EXPECT_EQ(page->clicks[0].second, a);
    EXPECT_EQ(tree->GetSelectedItem(), a);
    // Check box, button and indent send nothing.
    press(tree->viewport(), stateIcon(a));
    press(tree->viewport(), button(docs));
    EXPECT_EQ(page->clicks.size(), 1u);
}

TEST_F(Fixture, StateIconClickChecksWithPropagationAndHotPicture) {
    press(tree->viewport(), stateIcon(docs));
    EXPECT_TRUE(tree->GetCheck(docs));
    EXPECT_TRUE(tree->GetCheck(placeholder));
    // The pressed box also counts as hot, so its picture index is the checked one plus the hot
    // offset. Root is mixed because docs is checked while a and b are not.
    EXPECT_EQ(tree->records().GetStatePicture(docs), kPictureChecked + kPictureHotOffset);
    EXPECT_EQ(tree->records().GetStatePicture(root), kPictureMixed);
    EXPECT_EQ(tree->GetSelectedItem(), docs);
    // Read-only: no toggle.
    tree->m_bReadOnly = true;
    press(tree->viewport(), stateIcon(a));
    EXPECT_FALSE(tree->GetCheck(a));
    tree->m_bReadOnly = false;
    // Space toggles the selected item's own flag.
    tree->SelectItem(root);
    key(tree, Qt::Key_Space);
    EXPECT_TRUE(tree->GetCheck(root));
    // Five is the whole tree: root, docs, placeholder, a and b. The key on root thus reached a and
    // b as well.
    EXPECT_EQ(tree->GetCheckedCount(), 5);
}

TEST_F(Fixture, ExpansionAsksThePageFirst) {
    std::vector<std::pair<TreeItem, ExpandCode>> asked;
    // The lambda runs inside the signal, so the children are swapped before the expansion
    // completes and report.pdf is already the first child afterwards.
    QObject::connect(tree, &CXHtmlTree::itemExpanding, tree, [&](TreeItem item, ExpandCode code) {
        asked.emplace_back(item, code);
        // The page replaces the placeholder by the real children.
        const TreeItem first = tree->GetChildItem(item);
        // Later expansions find report.pdf first, so the swap happens once although the signal
        // comes again.
        if (first != kNoTreeItem && tree->GetItemText(first) == u"..DUMY..") {
            tree->DeleteItem(first);
            tree->InsertItem(u"report.pdf", kIconPdf, kIconPdf, item);
            tree->InsertItem(u"notes.txt", kIconText, kIconText, item);
        }
    });
    press(tree->viewport(), button(docs));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, docs);
    EXPECT_TRUE(tree->IsExpanded(docs));
    // The tree's own flag and the state held by QTreeView are separate calls and must agree.
    EXPECT_TRUE(tree->isExpanded(tree->indexOf(docs)));
    EXPECT_EQ(tree->GetItemText(tree->GetChildItem(docs)), u"report.pdf");
    // Keys: Left collapses an expanded item, Right expands it again.
    tree->SelectItem(docs);
    key(tree, Qt::Key_Left);
    EXPECT_FALSE(tree->IsExpanded(docs));
    key(tree, Qt::Key_Right);
    EXPECT_TRUE(tree->IsExpanded(docs));
    // Three requests: the button's expand, Left's collapse and Right's expand. Collapsing asks the
    // page too.
    EXPECT_EQ(asked.size(), 3u);
    // Double click: the page hears of it, then the expansion toggles.
    std::vector<TreeItem> doubles;
    QObject::connect(tree, &CXHtmlTree::itemDoubleClicked, tree, [&](TreeItem item) { doubles.push_back(item); });
    layout();
    press(tree->viewport(), label(docs), Qt::LeftButton, true);
    EXPECT_EQ(doubles, std::vector<TreeItem>{docs});
    EXPECT_FALSE(tree->IsExpanded(docs));
}

TEST_F(Fixture, RightClickSelectsOnlyInAFilledTree) {
    press(tree->viewport(), label(a), Qt::RightButton);
    EXPECT_EQ(tree->GetSelectedItem(), a);
    EXPECT_TRUE(page->clicks.empty());
    tree->DeleteAllItems();
    // A fixed point, since the emptied tree has no item rectangle to aim at.
    press(tree->viewport(), QPoint(20, 10), Qt::RightButton);
    EXPECT_EQ(tree->GetSelectedItem(), kNoTreeItem);
}

TEST_F(Fixture, WorkerFillsTheTreeWhileThePageWaits) {
    std::vector<TreeItem> made;
    // The lambda uses locals by reference, so waitForWorker must return before they are read or go
    // out of scope.
    page->startWorker([&] {
        page->sendMessage(UWM_PROGRESS_SETRANGE, 0, 100);
        for (int i = 0; i < 100; ++i) {
            made.push_back(tree->InsertItem(u"f.txt", kIconText, kIconText, docs));
            // Checks i = 0, 10, up to 90, which is ten leaves. Docs keeps unchecked children, so
            // it does not add to the count of 10.
            if (i % 10 == 0) tree->SetCheck(made.back(), true);
            page->sendMessage(UWM_PROGRESS_SETPOS, uint64_t(i + 1));
        }
        page->control<platform::StatusLine>(1033)->SetWindowText(u"Processing done...");
    });
    page->waitForWorker();
    // The 100 new items plus the placeholder, which stays because docs is never expanded here.
    EXPECT_EQ(tree->records().ChildCount(docs), 101);
    EXPECT_EQ(page->control<platform::ProgressBar>(1055)->value(), 100);
    EXPECT_EQ(tree->GetCheckedCount(), 10);
}

TEST_F(Fixture, ListHeaderAndSpaceReachTheTreeItems) {
    const TreeItem files[] = {a, b};
    for (int i = 0; i < 2; ++i) {
        const int row = list->InsertItem(i, tree->GetItemText(files[i]));
        // The stored handle is what ties a row to its tree item; the row's text plays no part.
        list->SetItemData(row, files[i]);
        list->SetItemText(row, 4, u"1.00 KB");
    }
    layout();
    // Image 1 shows while some row is unchecked, and image 2 once all rows are checked.
    EXPECT_EQ(list->header()->headerImage(), 1);
    // Header check-all: every row and the tree items they stand for.
    list->header()->OnItemClicked(0);
    EXPECT_EQ(list->header()->headerImage(), 2);
    EXPECT_TRUE(list->GetCheck(0) && list->GetCheck(1));
    EXPECT_TRUE(tree->GetCheck(a));
    EXPECT_TRUE(tree->GetCheck(b));
    // Another column's header changes nothing.
    list->header()->OnItemClicked(3);
    EXPECT_TRUE(list->GetCheck(0));
    // Space on a row unchecks it, in the tree too; the header follows.
    list->setCurrentRow(1);
    key(list, Qt::Key_Space);
    EXPECT_FALSE(list->GetCheck(1));
    EXPECT_FALSE(tree->GetCheck(b));
    EXPECT_EQ(list->header()->headerImage(), 1);
    // A click on a row's box reports the image it had, then turns it over.
    std::vector<int32_t> reported;
    QObject::connect(list, &CCheckListCtrl::itemClicked, list,
                     [&](int, uint32_t flags, int32_t image) {
                         if (flags == kListHitOnItemStateIcon) reported.push_back(image);
                     });
    press(list->viewport(), list->StateIconRect(1).center());
    // Image 1 is the unchecked box: the signal goes out before the toggle, while GetCheck below
    // already sees the new state.
    EXPECT_EQ(reported, std::vector<int32_t>{1});
    EXPECT_TRUE(list->GetCheck(1));
    EXPECT_TRUE(tree->GetCheck(b));
    EXPECT_EQ(list->header()->headerImage(), 2);
    // Search results are not tree items: the tree stays as it is.
    list->m_bRowsAreTreeItems = false;
    // All rows are checked at this point, so the header click clears them, yet a keeps its earlier
    // check.
    list->header()->OnItemClicked(0);
    EXPECT_FALSE(list->GetCheck(0));
    EXPECT_TRUE(tree->GetCheck(a));
}

TEST_F(Fixture, Screenshot) {
    // Fill it like a browse after a scan, then save a picture of the page.
    tree->SetCheck(a, true);
    tree->SelectItem(docs);
    const char16_t* rows[][6] = {
        {u"a.txt", u"03/14/2023  09:26 AM", u"03/14/2023  09:26 AM", u"03/15/2023  01:02 PM", u"1.50 KB", u"A"},
        {u"deleted.jpg", u"01/02/2022  11:00 AM", u"01/02/2022  11:00 AM", u"01/02/2022  11:00 AM", u"245.10 KB",
         u"A"},
    };
    for (int r = 0; r < 2; ++r) {
        list->InsertItem(r, rows[r][0]);
        // Starts at 1 because InsertItem has already set column 0.
        for (int c = 1; c < 6; ++c) list->SetItemText(r, c, rows[r][c]);
    }
    list->SetCheck(0, true);
    page->control<platform::ProgressBar>(1055)->setRange32(0, 1000);
    page->control<platform::ProgressBar>(1055)->setPos(620);
    page->control<platform::StatusLine>(1033)->SetWindowText(u" ParsingBasedOnMFT is going on....");
    layout();
    const QString out = QString::fromStdString(test::screenshotFolder());
    QDir().mkpath(out);
    const QImage picture = page->grab().toImage();
    // The template is 513 units wide, so a result above 700 pixels shows that units are scaled to
    // pixels.
    EXPECT_GT(picture.width(), 700);
    ASSERT_TRUE(picture.save(out + "/browse_page.png"));
    // Something was drawn: the banner is not plain.
    EXPECT_NE(picture.pixel(10, 10), picture.pixel(picture.width() - 60, 40));
}

}  // namespace
}  // namespace halvern
