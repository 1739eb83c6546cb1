#pragma once
// CCheckListCtrl: the result pages' detail list (report view) with a check
// box per row and, in the header's first column, a check box that checks or
// unchecks every row and follows the rows' states (CCheckHeadCtrl).
//
// Rows: state image 0 (no check box), 1 unchecked, 2 checked; with check
// boxes on (SetCheckBoxes, the original's extended style), new rows get 1.
// A row's item data is what the page stores in it: for folder listings the
// tree item the row stands for.
//
// The list is a model over small row records: a row inserted with its texts
// keeps them; a row given by reference (SetRows) keeps only its item data
// and a source value, and its texts are made by a ListTextSource when the
// row is drawn (those of the rows drawn last are kept), so a folder of a
// hundred thousand files costs a few dozen bytes per row and the texts of
// the rows on screen.
//
// Tree link: when the list is linked to a tree (SetTreeLink) and
// m_bRowsAreTreeItems is true, every change of a row's check state that the
// user makes (a click on its box, Space, the header's check-all) also sets
// the check of the tree item in the row's data, so that what the list shows
// ticked is ticked in the tree and is saved. The page clears
// m_bRowsAreTreeItems while the list holds search results.
//
// What the page receives: itemClicked(row, hitFlags, stateImage) for a click
// in the list (NM_CLICK), with the row's state image as it was before the
// click turns a box over; row -1 when no row was hit.
//
// Threads: every operation may be called from any thread; it runs on the
// interface thread. A ListTextSource is asked on the interface thread.
#include <QHeaderView>
#include <QTreeView>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/tree_sink.h"

namespace halvern {

class CCheckListCtrl;
class ListRowModel;

// List hit flags (the subset the pages look at).
enum ListHit : uint32_t {
    kListHitNowhere = 0x1,
    kListHitOnItemIcon = 0x2,
    kListHitOnItemLabel = 0x4,
    kListHitOnItemStateIcon = 0x8,
};

// A row given by reference: its item data and the value its texts are made
// from.
struct ListRowRef {
    uint64_t data = 0;
    uint64_t source = 0;
};

// A row appended with its own texts (one per column, from column 0; missing
// ones are empty) and its item data.
struct ListRowWithTexts {
    std::vector<std::u16string> texts;
    uint64_t data = 0;
};

// Makes the texts of rows given by reference.
class ListTextSource {
public:
    virtual ~ListTextSource() = default;
    // One text per column, from column 0; missing ones are empty. No texts
    // at all: none can be made now; the row asks again when drawn next.
    virtual std::vector<std::u16string> rowTexts(uint64_t data, uint64_t source) = 0;
};

class CCheckHeadCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CCheckHeadCtrl(CCheckListCtrl* list);
    ~CCheckHeadCtrl() override;
    // Column 0's header image: 0 none, 1 unchecked box, 2 checked box.
    int32_t headerImage() const { return m_image; }
    void setHeaderImage(int32_t image);
    // A click on the header of `column`.
    void OnItemClicked(int column);
    // Where column 0's box is drawn (viewport coordinates).
    QRect checkBoxRect() const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    static QRect boxIn(const QRect& section);
    CCheckListCtrl* m_list;
    int32_t m_image = 0;
};

class CCheckListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CCheckListCtrl(QWidget* parent = nullptr);
    ~CCheckListCtrl() override;

    // Columns (report view), left-aligned, width in pixels.
    int InsertColumn(int column, std::u16string_view heading, int width);
    // Once, after the columns exist: the header check box (unchecked).
    bool InitCheckHeader();
    // Rows get check boxes (state image 1) from now on.
    void SetCheckBoxes(bool on);

    int InsertItem(int row, std::u16string_view text);  // answers the row's index
    // Appends `rows` after the last row, each with the state image a new row
    // gets, in one step: the view hears of them once, however many there are
    // (a worker's rows come in batches). Answers the first new row's index.
    int AppendRows(std::vector<ListRowWithTexts> rows);
    bool SetItemText(int row, int column, std::u16string_view text);
    std::u16string GetItemText(int row, int column) const;
    bool SetItemData(int row, uint64_t data);
    uint64_t GetItemData(int row) const;
    int GetItemCount() const;
    bool DeleteAllItems();
    // Replaces every row by `rows`, each with the state image a new row
    // gets; their texts come from `source` as they are drawn.
    void SetRows(std::vector<ListRowRef> rows, std::shared_ptr<ListTextSource> source);
    // Row check states.
    bool SetCheck(int row, bool checked);
    bool GetCheck(int row) const;
    int32_t GetStateImage(int row) const;
    bool SetStateImage(int row, int32_t image);

    CCheckHeadCtrl* header() const { return m_header; }
    bool m_bHeaderReady = false;

    void SetTreeLink(ResultTree* tree) { m_tree = tree; }
    std::atomic<bool> m_bRowsAreTreeItems{true};

    // Where a row's check box lies (viewport coordinates).
    QRect StateIconRect(int row) const;
    // Interface thread: makes `row` the focused (current) row.
    void setCurrentRow(int row);
    int columnCount() const;

signals:
    void itemClicked(int row, uint32_t hitFlags, int32_t stateImage);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class CCheckHeadCtrl;
    // A row's state changed: the header follows (OnItemChanged).
    void OnItemChanged();
    // The user changed the row: mirror it onto its tree item.
    void userSetCheck(int row, bool checked);
    // Check-all or uncheck-all by the user (the header's box).
    void userSetAll(bool checked);
    void setStateLocal(int row, int32_t image);
    // Widens a column that is narrower than its heading.
    void fitHeaderText(int column);
    static constexpr int kHeaderTextMargin = 8;

    CCheckHeadCtrl* m_header = nullptr;
    ListRowModel* m_model = nullptr;
    ResultTree* m_tree = nullptr;
    bool m_checkBoxes = false;
    // Rows showing an unchecked box: the header's picture follows this count,
    // so a check-all over many rows is linear.
    int64_t m_uncheckedRows = 0;
};

}  // namespace halvern
