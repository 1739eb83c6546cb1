#pragma once
// CXHtmlTree: the check-box tree of the result pages.
//
// The records, check states and their propagation live in a CheckTreeModel
// (common/check_tree.h); this view shows them and draws every item itself:
// the check picture (unchecked, checked, mixed, or hot after a click), the
// image from the image list and the text in the item's colour (red for
// deleted entries, the highlight colours while selected). Qt never toggles a
// check state or expands an item on its own: clicks and keys are handled
// here.
//
// Threads: the ResultTree operations may be called from any thread. Changes
// (delete, check, text, data, expand) run on the interface thread and the
// caller waits for them; reads go to the records under their lock. A
// worker's inserts and colours go into the records at once and reach the
// view in blocks (platform::postLatest), so a scan that inserts a hundred
// thousand items waits for the interface thread only now and then.
//
// What the page receives:
// - UWM_TREE_ITEM_CLICK (wParam 4 = kTreeHitOnItemLabel, lParam the item),
//   sent to the nearest ancestor widget that is a MessageTarget (the page)
//   when an item's label is clicked, after the item was selected;
// - itemExpanding(item, code) before an expansion or collapse that the user
//   asked for (button click, double click, keys), so the page can fill the
//   item's children first (calls from code to Expand do not emit it);
// - itemDoubleClicked(item) for a double click, before the expansion toggles;
// - keyDown(key) for keys the tree does not consume.
#include <QTreeView>

#include <atomic>
#include <map>
#include <mutex>

#include "common/check_tree.h"
#include "common/tree_sink.h"

namespace halvern {

class ImageList;
class TreeItemModel;

// Hit-test flags (wParam of UWM_TREE_ITEM_CLICK is always the label flag).
enum TreeHit : uint32_t {
    kTreeHitNowhere = 0x1,
    kTreeHitOnItemIcon = 0x2,
    kTreeHitOnItemLabel = 0x4,
    kTreeHitOnItemIndent = 0x8,
    kTreeHitOnItemButton = 0x10,
    kTreeHitOnItemRight = 0x20,
    kTreeHitOnItemStateIcon = 0x40,
};

class CXHtmlTree : public QTreeView, public ResultTree {
    Q_OBJECT
    // First, so that the option references below bind to a built object.
    CheckTreeModel m_records;

public:
    explicit CXHtmlTree(QWidget* parent = nullptr);
    ~CXHtmlTree() override;

    // The options of the records (pages set them right after Initialize).
    std::atomic<bool>& m_bCheckBoxes;
    std::atomic<bool>& m_bPropagateChecks;
    std::atomic<bool>& m_bToolTips;
    std::atomic<bool>& m_bSelectOnCheck;
    std::atomic<bool>& m_bReadOnly;

    // Deletes all items and sets the options to their initial values.
    void Initialize();
    // The normal image list (not owned).
    void SetImageList(const ImageList* images);

    // ResultTree
    TreeItem InsertItem(std::u16string_view text, int32_t image, int32_t selectedImage, TreeItem parent = kTreeRoot,
                        TreeItemData data = 0) override;
    void DeleteItem(TreeItem item) override;
    void DeleteAllItems() override;
    std::u16string GetItemText(TreeItem item) const override { return m_records.GetItemText(item); }
    bool SetItemText(TreeItem item, std::u16string_view text) override;
    TreeItemData GetItemData(TreeItem item) const override { return m_records.GetItemData(item); }
    bool SetItemData(TreeItem item, TreeItemData data) override;
    RgbColor SetItemTextColor(TreeItem item, RgbColor color = kDeletedItemColor) override;
    int32_t GetItemImage(TreeItem item) const override { return m_records.GetItemImage(item); }
    void SetCheck(TreeItem item, bool checked) override;
    bool GetCheck(TreeItem item) const override { return m_records.GetCheck(item); }
    int32_t GetCheckedCount() const override { return m_records.GetCheckedCount(); }
    TreeItem GetRootItem() const override { return m_records.GetRootItem(); }
    TreeItem GetChildItem(TreeItem item) const override { return m_records.GetChildItem(item); }
    TreeItem GetNextSiblingItem(TreeItem item) const override { return m_records.GetNextSiblingItem(item); }
    TreeItem GetParentItem(TreeItem item) const override { return m_records.GetParentItem(item); }
    bool ItemHasChildren(TreeItem item) const override { return m_records.ItemHasChildren(item); }
    bool Expand(TreeItem item, ExpandCode code) override;
    bool IsExpanded(TreeItem item) const override { return m_records.IsExpanded(item); }

    // Interface thread.
    TreeItem GetSelectedItem() const;
    bool SelectItem(TreeItem item);
    // Hit test in viewport coordinates: the flags and the item hit.
    uint32_t HitTest(const QPoint& point, TreeItem* item) const;
    // Where an item's check box, image and label lie (viewport coordinates).
    QRect StateIconRect(TreeItem item) const;
    QRect LabelRect(TreeItem item) const;
    QModelIndex indexOf(TreeItem item) const;
    TreeItem itemAt(const QModelIndex& index) const;

    // The records themselves (read-only use; change them through the tree).
    const CheckTreeModel& records() const { return m_records; }
    // The children of `parent` the view knows of (the records' count less
    // the rows a worker inserted that are not announced yet).
    int32_t shownChildCount(TreeItem parent) const;
    // Interface thread: announces the rows workers inserted.
    void showInsertedRows();

signals:
    void itemExpanding(halvern::TreeItem item, halvern::ExpandCode code);
    void itemDoubleClicked(halvern::TreeItem item);
    void keyDown(int key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TreeItemModel;
    friend class TreeItemDelegate;
    // An expansion the user asked for: the page hears of it first.
    void userExpand(TreeItem item, ExpandCode code);
    void expandAllBelow(TreeItem item);
    void toggleByUser(TreeItem item);
    void sendItemClick(TreeItem item);
    void refreshItem(TreeItem item);

    TreeItemModel* m_model = nullptr;
    const ImageList* m_images = nullptr;
    // Parent -> rows inserted by workers that the view has not heard of;
    // held across a worker's insert and the view's count so that the two
    // always agree. Its address is the key of the postLatest calls.
    mutable std::mutex m_unshownLock;
    std::map<TreeItem, int32_t> m_unshown;
};

}  // namespace halvern
