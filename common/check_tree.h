#pragma once
// The check-box tree without a window: item records, check states and their
// propagation, item texts, colours, images and data. The window layer's
// `CXHtmlTree` (browser/xhtml_tree.h) shows one of these; engine and walk
// tests use it directly as their tree.
//
// Check states. Each item has its own flag `checked`. With
// `m_bPropagateChecks` on, every item also counts the items below it
// (`descendantCount`) and the checked ones among them
// (`checkedDescendantCount`); an item with items below it is checked exactly
// when all of them are, and shows one of three pictures: 1 unchecked (none
// checked), 2 checked (all), 3 mixed (some). Checking an item checks every
// item loaded below it (placeholder children included) and recounts its
// ancestors; inserting or deleting an item recounts its ancestors.
//
// Threads: every public operation takes the one lock of the tree and never
// calls out while holding it, so any thread may call.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/tree_sink.h"

namespace halvern {

// Check pictures: the state-image cell of an item. The hot form of a picture
// (the item whose check box was clicked last) is the picture + 8.
enum CheckPicture : int32_t {
    kPictureNone = 0,
    kPictureUnchecked = 1,
    kPictureChecked = 2,
    kPictureMixed = 3,
    kPictureHotOffset = 8,
};

// The record of one item.
struct XHTMLTREEDATA {
    bool checked = false;   // the item's own check flag
    bool expanded = false;  // the tree's own record of the item's expansion
    bool hot = false;       // shows the hot picture until its picture is set again
    int32_t descendantCount = 0;         // items below (kept while propagating)
    int32_t checkedDescendantCount = 0;  // checked items below (same)
    int32_t picture = kPictureUnchecked;
    RgbColor textColor = kDefaultTextColor;
    // Place in the tree.
    TreeItem parent = kTreeRoot;
    int32_t row = 0;  // position among the parent's children
    std::vector<TreeItem> children;
    // Contents.
    std::u16string text;
    int32_t image = 0;
    int32_t selectedImage = 0;
    TreeItemData data = 0;
};

// What a view needs to draw one item, read under one lock.
struct TreeItemView {
    bool valid = false;
    std::u16string text;
    int32_t image = 0;
    int32_t selectedImage = 0;
    int32_t statePicture = kPictureNone;  // 0 without check boxes
    RgbColor textColor = kDefaultTextColor;
    bool hasChildren = false;
};

class CheckTreeModel : public ResultTree {
public:
    CheckTreeModel();
    ~CheckTreeModel() override;
    CheckTreeModel(const CheckTreeModel&) = delete;
    CheckTreeModel& operator=(const CheckTreeModel&) = delete;

    // Options, as the result pages set them right after Initialize.
    std::atomic<bool> m_bCheckBoxes{true};
    std::atomic<bool> m_bPropagateChecks{false};
    std::atomic<bool> m_bToolTips{true};
    std::atomic<bool> m_bSelectOnCheck{true};
    std::atomic<bool> m_bReadOnly{false};

    // Deletes every item and sets the options to their initial values.
    void Initialize();

    // ResultTree
    TreeItem InsertItem(std::u16string_view text, int32_t image, int32_t selectedImage, TreeItem parent = kTreeRoot,
                        TreeItemData data = 0) override;
    void DeleteItem(TreeItem item) override;
    void DeleteAllItems() override;
    std::u16string GetItemText(TreeItem item) const override;
    bool SetItemText(TreeItem item, std::u16string_view text) override;
    TreeItemData GetItemData(TreeItem item) const override;
    bool SetItemData(TreeItem item, TreeItemData data) override;
    RgbColor SetItemTextColor(TreeItem item, RgbColor color = kDeletedItemColor) override;
    int32_t GetItemImage(TreeItem item) const override;
    void SetCheck(TreeItem item, bool checked) override;
    bool GetCheck(TreeItem item) const override;
    int32_t GetCheckedCount() const override;
    TreeItem GetRootItem() const override;
    TreeItem GetChildItem(TreeItem item) const override;
    TreeItem GetNextSiblingItem(TreeItem item) const override;
    TreeItem GetParentItem(TreeItem item) const override;
    bool ItemHasChildren(TreeItem item) const override;
    bool Expand(TreeItem item, ExpandCode code) override;
    bool IsExpanded(TreeItem item) const override;

    // The item's own flag, whatever propagation says.
    bool GetOwnCheck(TreeItem item) const;
    // The picture cell to draw: 1, 2, 3, or that + 8 while hot; 0 without
    // check boxes or record.
    int32_t GetStatePicture(TreeItem item) const;
    // Shows the item's hot picture and remembers it as m_hotItem.
    void SetHotItem(TreeItem item);
    TreeItem HotItem() const;
    // A copy of the item's record (counts, flags); nullopt-like `false` when
    // there is none.
    bool GetRecord(TreeItem item, XHTMLTREEDATA& out) const;
    TreeItemView ViewOf(TreeItem item) const;
    bool Contains(TreeItem item) const;
    int32_t ItemCount() const;

    // Structure for views: rows are positions among a parent's children.
    int32_t ChildCount(TreeItem parent) const;
    TreeItem ChildAt(TreeItem parent, int32_t row) const;
    int32_t RowOf(TreeItem item) const;  // -1 for no item
    // The next item in pre-order, or kNoTreeItem after the last.
    TreeItem NextInPreOrder(TreeItem item) const;

private:
    const XHTMLTREEDATA* find(TreeItem item) const;
    XHTMLTREEDATA* find(TreeItem item);
    const std::vector<TreeItem>* childrenOf(TreeItem parent) const;
    std::vector<TreeItem>* childrenOf(TreeItem parent);
    bool getCheckLocked(const XHTMLTREEDATA& record) const;
    void setPictureLocked(XHTMLTREEDATA& record);
    // Walks from `parent` to the top: adds `descendantDelta` to each
    // ancestor's count and `change` to its checked count, recomputes its
    // flag and passes on flag changes.
    void recountAncestorsLocked(TreeItem parent, int32_t descendantDelta, int32_t change);
    TreeItem nextInPreOrderLocked(TreeItem item) const;

    mutable std::mutex m_lock;
    bool m_bDeleting = false;
    TreeItem m_hotItem = kNoTreeItem;
    TreeItem m_nextHandle = 1;
    std::vector<TreeItem> m_topLevel;
    std::unordered_map<TreeItem, XHTMLTREEDATA> m_itemData;
};

}  // namespace halvern
