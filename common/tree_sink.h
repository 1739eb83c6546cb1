#pragma once
// What the engines, the carver and the workers see of a page: its results
// tree, its status line and its message table. No window type appears here,
// so that parsing code builds and is tested without Qt.
//
// Threads: every operation may be called from any thread. The window layer's
// implementations run the call on the interface thread and the caller waits
// for it (as a sent window message does); the Qt-free `CheckTreeModel`
// (common/check_tree.h) guards itself with a lock. Callers must not hold a
// lock that the interface thread may need while they call.
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern {

// Handle of one tree item. 0 is "no item". Handles are never reused within
// one tree, so a stale handle finds nothing rather than another item.
using TreeItem = uint64_t;
constexpr TreeItem kNoTreeItem = 0;
// As a parent: the tree's top level (the level that holds the root item).
constexpr TreeItem kTreeRoot = 0;

// The value an item carries for its owner: the engines store the address of
// their entry record (HFS+: the catalog node ID).
using TreeItemData = uint64_t;

// Colours are 0x00BBGGRR (red in the low byte).
using RgbColor = uint32_t;
constexpr RgbColor rgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return RgbColor(r) | (RgbColor(g) << 8) | (RgbColor(b) << 16);
}
constexpr RgbColor kDeletedItemColor = rgbColor(255, 0, 0);
// "No colour of the item's own": it is drawn in the tree's text colour.
constexpr RgbColor kDefaultTextColor = 0xFFFFFFFFu;

enum class ExpandCode { Collapse, Expand, Toggle };

// The results tree with a check box on every item.
class ResultTree {
public:
    virtual ~ResultTree() = default;

    // Inserts a new item last below `parent` (kTreeRoot: at the top level),
    // unchecked, with the given image indices (common/icon_index.h) and item
    // data. Answers the new item, or kNoTreeItem when `parent` is not an
    // item of this tree.
    virtual TreeItem InsertItem(std::u16string_view text, int32_t image, int32_t selectedImage,
                                TreeItem parent = kTreeRoot, TreeItemData data = 0) = 0;
    // Removes the item and everything below it; ancestors are recounted.
    virtual void DeleteItem(TreeItem item) = 0;
    virtual void DeleteAllItems() = 0;

    virtual std::u16string GetItemText(TreeItem item) const = 0;
    virtual bool SetItemText(TreeItem item, std::u16string_view text) = 0;
    virtual TreeItemData GetItemData(TreeItem item) const = 0;
    virtual bool SetItemData(TreeItem item, TreeItemData data) = 0;
    // Sets the item's text colour (red unless told otherwise) and answers the
    // previous one: kDefaultTextColor when it had none, 0 for no item.
    virtual RgbColor SetItemTextColor(TreeItem item, RgbColor color = kDeletedItemColor) = 0;
    virtual int32_t GetItemImage(TreeItem item) const = 0;

    // Check states. With propagation on (the result pages switch it on),
    // checking an item checks everything loaded below it and recomputes its
    // ancestors; GetCheck of an item with items below it is true exactly when
    // all of them are checked.
    virtual void SetCheck(TreeItem item, bool checked) = 0;
    virtual bool GetCheck(TreeItem item) const = 0;
    // Items anywhere in the tree, collapsed or not, for which GetCheck is true.
    virtual int32_t GetCheckedCount() const = 0;

    // Navigation. GetChildItem(kTreeRoot) is the first top-level item.
    virtual TreeItem GetRootItem() const = 0;
    virtual TreeItem GetChildItem(TreeItem item) const = 0;
    virtual TreeItem GetNextSiblingItem(TreeItem item) const = 0;
    virtual TreeItem GetParentItem(TreeItem item) const = 0;
    virtual bool ItemHasChildren(TreeItem item) const = 0;

    // Expands or collapses an item that has children; answers false for an
    // item without children.
    virtual bool Expand(TreeItem item, ExpandCode code) = 0;
    virtual bool IsExpanded(TreeItem item) const = 0;
};

// A page's status line.
class StatusText {
public:
    virtual ~StatusText() = default;
    virtual void SetWindowText(std::u16string_view text) = 0;
    virtual std::u16string GetWindowText() const = 0;
};

// A page's message table: numbered messages (common/messages.h) with two
// parameters. sendMessage runs the page's handler on the interface thread and
// answers its result once it has run (the sender waits); postMessage queues
// the message and returns at once. A message the page does not handle
// answers 0.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual int64_t sendMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) = 0;
    virtual bool postMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) = 0;
};

}  // namespace halvern
