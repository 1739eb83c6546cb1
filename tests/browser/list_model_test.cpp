// The check-box list as a model over row references: texts made only for
// the rows drawn, check-all and Space over many rows, and rows given with
// their texts beside rows given by reference.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <memory>
#include <string>
#include <vector>

#include "browser/check_list.h"
#include "common/check_tree.h"
#include "common/text.h"

namespace halvern {
namespace {

class CountingTexts : public ListTextSource {
public:
    std::vector<std::u16string> rowTexts(uint64_t data, uint64_t source) override {
        ++calls;
        if (refuse) return {};
        const std::u16string n = fromAscii(std::to_string(source));
        return {u"file " + n, u"created " + n, u"", u"", fromAscii(std::to_string(data)) + u" B", u"-A"};
    }
    int calls = 0;
    bool refuse = false;
};

struct ListFixture : testing::Test {
    void SetUp() override {
        for (int c = 0; c < 6; ++c) list.InsertColumn(c, u"COLUMN", 80);
        list.InitCheckHeader();
        list.SetCheckBoxes(true);
        records.Initialize();
        records.m_bPropagateChecks = true;
        list.SetTreeLink(&records);
        list.resize(500, 300);
        list.show();
    }
    void draw() {
        QApplication::processEvents();
        list.repaint();
        QApplication::processEvents();
    }
    CCheckListCtrl list;
    CheckTreeModel records;
};

TEST_F(ListFixture, TextsAreMadeOnlyForTheRowsDrawn) {
    constexpr int kRows = 50000;
    auto texts = std::make_shared<CountingTexts>();
    std::vector<ListRowRef> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({uint64_t(1000 + i), uint64_t(i)});
    list.SetRows(std::move(rows), texts);
    draw();
    EXPECT_EQ(list.GetItemCount(), kRows);
    EXPECT_GT(texts->calls, 0);
    EXPECT_LT(texts->calls, 200);
    // Any row answers its texts when asked; a row asked twice is made once.
    EXPECT_EQ(list.GetItemText(40000, 0), u"file 40000");
    EXPECT_EQ(list.GetItemText(40000, 4), u"41000 B");
    const int before = texts->calls;
    EXPECT_EQ(list.GetItemText(40000, 1), u"created 40000");
    EXPECT_EQ(texts->calls, before);
    EXPECT_EQ(list.GetItemData(40000), 41000u);
    EXPECT_EQ(list.GetStateImage(40000), 1);
    // A text set on a row by reference keeps the row's other texts.
    list.SetItemText(7, 5, u"-H");
    EXPECT_EQ(list.GetItemText(7, 0), u"file 7");
    EXPECT_EQ(list.GetItemText(7, 5), u"-H");
    // A source that cannot make texts now is asked again later.
    list.SetRows({{1, 1}}, texts);
    texts->refuse = true;
    EXPECT_EQ(list.GetItemText(0, 0), u"");
    texts->refuse = false;
    EXPECT_EQ(list.GetItemText(0, 0), u"file 1");
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ListFixture, CheckAllAndSpaceOverManyRowsReachTheTreeItems) {
    constexpr int kRows = 20000;
    const TreeItem root = records.InsertItem(u"ROOT", 0, 0);
    std::vector<ListRowRef> rows;
    std::vector<TreeItem> items;
    for (int i = 0; i < kRows; ++i) {
        items.push_back(records.InsertItem(u"f", 0, 0, root));
        rows.push_back({items.back(), uint64_t(i)});
    }
    list.SetRows(std::move(rows), std::make_shared<CountingTexts>());
    draw();
    EXPECT_EQ(list.header()->headerImage(), 1);
    list.header()->OnItemClicked(0);
    EXPECT_EQ(list.header()->headerImage(), 2);
    EXPECT_TRUE(list.GetCheck(0) && list.GetCheck(kRows - 1));
    EXPECT_TRUE(records.GetCheck(root));
    // Space over a selection of rows 10..19 with row 10 focused unchecks them.
    list.setCurrentRow(10);
    list.selectionModel()->select(QItemSelection(list.model()->index(10, 0), list.model()->index(19, 5)),
                                  QItemSelectionModel::ClearAndSelect);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&list, &space);
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(list.GetCheck(i), i < 10 || i > 19) << i;
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(records.GetCheck(items[size_t(i)]), i < 10 || i > 19) << i;
    EXPECT_EQ(list.header()->headerImage(), 1);
    // A header showing an unchecked box checks all; then it unchecks all.
    list.header()->OnItemClicked(0);
    EXPECT_TRUE(list.GetCheck(15));
    EXPECT_TRUE(records.GetCheck(root));
    list.header()->OnItemClicked(0);
    EXPECT_EQ(list.header()->headerImage(), 1);
    EXPECT_FALSE(list.GetCheck(0));
    EXPECT_FALSE(records.GetCheck(items[0]));
    // Rows inserted with their texts sit beside them.
    const int row = list.InsertItem(list.GetItemCount(), u"result.txt");
    list.SetItemText(row, 4, u"1.00 KB");
    EXPECT_EQ(list.GetItemText(row, 0), u"result.txt");
    EXPECT_EQ(list.GetItemText(row, 4), u"1.00 KB");
    EXPECT_EQ(list.GetItemText(row, 1), u"");
}

}  // namespace
}  // namespace halvern
