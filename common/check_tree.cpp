/*
 * Keeps a tree of check-box items as records looked up by handle, with each parent holding the
 * ordered list of its children's handles. Public methods that touch the records take m_lock; find,
 * childrenOf and the methods ending in Locked take none and expect the caller to hold it. With
 * propagation on, a record also counts its descendants and the checked ones among them, and
 * inserts, deletions and checks carry their differences up to the top through
 * recountAncestorsLocked.
 */
#include "common/check_tree.h"

#include <algorithm>
#include <utility>

namespace halvern {

CheckTreeModel::CheckTreeModel() = default;
CheckTreeModel::~CheckTreeModel() = default;

void CheckTreeModel::Initialize() {
    // Called before the guard below is taken, since it locks m_lock itself.
    DeleteAllItems();
    m_bCheckBoxes = true;
    m_bPropagateChecks = false;
    m_bToolTips = true;
    m_bSelectOnCheck = true;
    m_bReadOnly = false;
    std::lock_guard guard(m_lock);
    m_hotItem = kNoTreeItem;
}

// Returns nullptr for kNoTreeItem and for handles that are unknown or deleted, so callers need one
// test only. The pointer is good only while the lock is held and the item exists.
const XHTMLTREEDATA* CheckTreeModel::find(TreeItem item) const {
    if (item == kNoTreeItem || m_bDeleting) return nullptr;
    auto it = m_itemData.find(item);
    return it == m_itemData.end() ? nullptr : &it->second;
}

XHTMLTREEDATA* CheckTreeModel::find(TreeItem item) {
    // Reuses the const search; casting the const away is allowed because this object itself is not
    // const.
    return const_cast<XHTMLTREEDATA*>(std::as_const(*this).find(item));
}

// Top-level items have no parent record, so kTreeRoot is answered from m_topLevel. An unknown
// parent gives nullptr, which differs from an empty list.
const std::vector<TreeItem>* CheckTreeModel::childrenOf(TreeItem parent) const {
    if (parent == kTreeRoot) return &m_topLevel;
    const XHTMLTREEDATA* record = find(parent);
    return record ? &record->children : nullptr;
}

std::vector<TreeItem>* CheckTreeModel::childrenOf(TreeItem parent) {
    return const_cast<std::vector<TreeItem>*>(std::as_const(*this).childrenOf(parent));
}

// With propagation an item that has descendants counts as checked only if all of them are: 3 of 4
// gives false. Otherwise its own flag decides.
bool CheckTreeModel::getCheckLocked(const XHTMLTREEDATA& record) const {
    if (m_bPropagateChecks && record.descendantCount > 0)
        return record.checkedDescendantCount == record.descendantCount;
    return record.checked;
}

// With 4 descendants, 0 checked gives the unchecked picture, 4 the checked one and 1 to 3 the
// mixed one. The hot mark is cleared each time, so SetHotItem has to come after a check change.
void CheckTreeModel::setPictureLocked(XHTMLTREEDATA& record) {
    record.hot = false;
    if (m_bPropagateChecks && record.descendantCount > 0) {
        if (record.checkedDescendantCount <= 0)
            record.picture = kPictureUnchecked;
        else if (record.checkedDescendantCount >= record.descendantCount)
            record.picture = kPictureChecked;
        else
            record.picture = kPictureMixed;
    } else {
        record.picture = record.checked ? kPictureChecked : kPictureUnchecked;
    }
}

// Adds descendantDelta unchanged at each level, while change can grow or shrink on the way up,
// because a folder is itself a descendant of the folders above it.
void CheckTreeModel::recountAncestorsLocked(TreeItem parent, int32_t descendantDelta, int32_t change) {
    // Bounded by the depth of the tree: each step goes one level up.
    for (TreeItem at = parent; at != kTreeRoot;) {
        XHTMLTREEDATA* record = find(at);
        if (record == nullptr) break;
        // Updated first, as the new total is the upper limit for the checked count below.
        record->descendantCount = std::max(0, record->descendantCount + descendantDelta);
        record->checkedDescendantCount =
            std::clamp(record->checkedDescendantCount + change, 0, record->descendantCount);
        // An item left without descendants keeps its own flag: an emptied
        // folder is not thereby checked.
        if (record->descendantCount > 0) {
            const bool now = record->checkedDescendantCount == record->descendantCount;
            // Say folder A holds folder B, and B holds two files, one checked. Checking the other
            // arrives here with change 1: B reaches 2 of 2 and turns checked, so change becomes 2,
            // and A goes from 1 of 3 to 3 of 3.
            if (now != record->checked) change += now ? 1 : -1;
            record->checked = now;
        }
        setPictureLocked(*record);
        at = record->parent;
    }
}

// Appends the item as the parent's last child. The result is kNoTreeItem, with nothing stored, if
// the parent does not exist.
TreeItem CheckTreeModel::InsertItem(std::u16string_view text, int32_t image, int32_t selectedImage, TreeItem parent,
                                    TreeItemData data) {
    std::lock_guard guard(m_lock);
    if (m_bDeleting) return kNoTreeItem;
    std::vector<TreeItem>* siblings = childrenOf(parent);
    if (siblings == nullptr) return kNoTreeItem;
    // Handles only count upwards, so a child's handle is larger than its parent's. The view relies
    // on this when it announces rows in handle order.
    const TreeItem item = m_nextHandle++;
    XHTMLTREEDATA record;
    record.parent = parent;
    // The row is the item's position in the sibling list and must stay equal to it, because
    // sibling lookups index the list with it.
    record.row = int32_t(siblings->size());
    record.text = std::u16string(text);
    record.image = image;
    record.selectedImage = selectedImage;
    record.data = data;
    siblings->push_back(item);
    m_itemData.emplace(item, std::move(record));
    // A new item adds nothing to the checked counts. A parent at 3 of 3 becomes 3 of 4, loses its
    // own flag and so passes -1 on to its ancestors. Counts are kept only while propagation is on,
    // so the option has to be set before the first insert.
    if (m_bPropagateChecks) recountAncestorsLocked(parent, +1, 0);
    return item;
}

void CheckTreeModel::DeleteItem(TreeItem item) {
    std::lock_guard guard(m_lock);
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return;
    // Copied now, because the record is erased in the loop below.
    const TreeItem parent = record->parent;
    // Gather the item and everything below it (explicit stack: no recursion
    // over a tree whose depth comes from the volume).
    int32_t removed = 0;
    int32_t removedChecked = 0;
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        const TreeItem at = pending.back();
        pending.pop_back();
        auto it = m_itemData.find(at);
        if (it == m_itemData.end()) continue;
        ++removed;
        if (it->second.checked) ++removedChecked;
        // The children's handles are saved before the erase destroys the list that holds them.
        pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        if (m_hotItem == at) m_hotItem = kNoTreeItem;
        m_itemData.erase(it);
    }
    if (std::vector<TreeItem>* siblings = childrenOf(parent)) {
        auto pos = std::find(siblings->begin(), siblings->end(), item);
        if (pos != siblings->end()) {
            pos = siblings->erase(pos);
            // Closes the gap in the row numbers: after row 1 of rows 0 to 3 is deleted, the old
            // rows 2 and 3 become 1 and 2.
            for (; pos != siblings->end(); ++pos) {
                if (XHTMLTREEDATA* later = find(*pos)) --later->row;
            }
        }
    }
    // Every removed item was counted in each ancestor's counts, the checked
    // ones in its checked count too.
    if (m_bPropagateChecks) recountAncestorsLocked(parent, -removed, -removedChecked);
}

// The handle counter is not reset, so a handle kept from before the clearing does not come to name
// a new item.
void CheckTreeModel::DeleteAllItems() {
    std::lock_guard guard(m_lock);
    m_bDeleting = true;
    m_itemData.clear();
    m_topLevel.clear();
    m_hotItem = kNoTreeItem;
    m_bDeleting = false;
}

// Returns a copy, since a reference would outlive the lock. An unknown item and an empty text look
// the same to the caller.
std::u16string CheckTreeModel::GetItemText(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->text : std::u16string();
}

bool CheckTreeModel::SetItemText(TreeItem item, std::u16string_view text) {
    std::lock_guard guard(m_lock);
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return false;
    record->text = std::u16string(text);
    return true;
}

// An unknown item answers 0, the same as an item whose data is 0.
TreeItemData CheckTreeModel::GetItemData(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->data : 0;
}

bool CheckTreeModel::SetItemData(TreeItem item, TreeItemData data) {
    std::lock_guard guard(m_lock);
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return false;
    record->data = data;
    return true;
}

RgbColor CheckTreeModel::SetItemTextColor(TreeItem item, RgbColor color) {
    std::lock_guard guard(m_lock);
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return 0;
    // Stores the new colour and hands back the old one in one step, so a caller can restore it
    // later.
    return std::exchange(record->textColor, color);
}

int32_t CheckTreeModel::GetItemImage(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->image : 0;
}

void CheckTreeModel::SetCheck(TreeItem item, bool checked) {
    std::lock_guard guard(m_lock);
    if (!m_bCheckBoxes) return;
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return;
    const bool changed = record->checked != checked;
    record->checked = checked;
    // Without propagation only this item is concerned, and an unchanged flag leaves nothing to
    // carry up or down. The picture is still set again, which also drops the hot mark.
    if (!m_bPropagateChecks || !changed) {
        setPictureLocked(*record);
        return;
    }
    const int32_t n = record->descendantCount;
    const int32_t k = record->checkedDescendantCount;
    // Counts the flags about to change, the item's own included. With 5 descendants, 2 of them
    // checked, checking adds 5 - 2 + 1 = 4; unchecking the item when all 5 are checked gives -6.
    // The counts are read before the loop overwrites them.
    const int32_t change = checked ? n - k + 1 : -(k + 1);
    // The item and every loaded descendant take the new flag.
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        XHTMLTREEDATA* at = find(pending.back());
        pending.pop_back();
        if (at == nullptr) continue;
        at->checked = checked;
        // Every descendant ends up with the same flag, so the count is either all or none and need
        // not be added up.
        if (at->descendantCount > 0) at->checkedDescendantCount = checked ? at->descendantCount : 0;
        setPictureLocked(*at);
        pending.insert(pending.end(), at->children.begin(), at->children.end());
    }
    // Starts at the parent, as the loop has already settled the item's own counts.
    recountAncestorsLocked(record->parent, 0, change);
}

bool CheckTreeModel::GetCheck(TreeItem item) const {
    std::lock_guard guard(m_lock);
    if (!m_bCheckBoxes) return false;
    const XHTMLTREEDATA* record = find(item);
    return record ? getCheckLocked(*record) : false;
}

// Reads the stored flag alone, whether or not check boxes are on. The view inverts it when the
// user toggles an item.
bool CheckTreeModel::GetOwnCheck(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->checked : false;
}

// Goes to the first child if there is one, else to the next sibling of the item or of its nearest
// ancestor that has one. If A holds B and D, B holds C, and E follows A, the order is A, B, C, D,
// E: from C the walk climbs to B and finds D.
TreeItem CheckTreeModel::nextInPreOrderLocked(TreeItem item) const {
    const XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return kNoTreeItem;
    if (!record->children.empty()) return record->children.front();
    // Up until an ancestor (or the item) has a next sibling.
    for (const XHTMLTREEDATA* at = record; at != nullptr;) {
        const std::vector<TreeItem>* siblings = childrenOf(at->parent);
        if (siblings == nullptr) return kNoTreeItem;
        const size_t next = size_t(at->row) + 1;
        if (next < siblings->size()) return (*siblings)[next];
        if (at->parent == kTreeRoot) return kNoTreeItem;
        at = find(at->parent);
    }
    return kNoTreeItem;
}

TreeItem CheckTreeModel::NextInPreOrder(TreeItem item) const {
    std::lock_guard guard(m_lock);
    return nextInPreOrderLocked(item);
}

// Walks the whole tree under the lock and counts folders as well: with propagation, a folder whose
// two files are both checked adds 3.
int32_t CheckTreeModel::GetCheckedCount() const {
    std::lock_guard guard(m_lock);
    if (!m_bCheckBoxes || m_topLevel.empty()) return 0;
    int32_t count = 0;
    for (TreeItem at = m_topLevel.front(); at != kNoTreeItem; at = nextInPreOrderLocked(at)) {
        const XHTMLTREEDATA* record = find(at);
        if (record != nullptr && getCheckLocked(*record)) ++count;
    }
    return count;
}

// This is the first top-level item, not kTreeRoot, and further top-level items may follow it as
// siblings.
TreeItem CheckTreeModel::GetRootItem() const {
    std::lock_guard guard(m_lock);
    return m_topLevel.empty() ? kNoTreeItem : m_topLevel.front();
}

// Also accepts kTreeRoot, which gives the first top-level item.
TreeItem CheckTreeModel::GetChildItem(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const std::vector<TreeItem>* children = childrenOf(item);
    return children == nullptr || children->empty() ? kNoTreeItem : children->front();
}

TreeItem CheckTreeModel::GetNextSiblingItem(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return kNoTreeItem;
    const std::vector<TreeItem>* siblings = childrenOf(record->parent);
    const size_t next = size_t(record->row) + 1;
    return siblings != nullptr && next < siblings->size() ? (*siblings)[next] : kNoTreeItem;
}

// A top-level item answers kTreeRoot, an unknown one kNoTreeItem, so the two cases can be told
// apart.
TreeItem CheckTreeModel::GetParentItem(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->parent : kNoTreeItem;
}

bool CheckTreeModel::ItemHasChildren(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record != nullptr && !record->children.empty();
}

// Changes only the stored flag; the view applies it to the screen. False means that the item is
// unknown or has no children, not that its state stayed the same.
bool CheckTreeModel::Expand(TreeItem item, ExpandCode code) {
    std::lock_guard guard(m_lock);
    XHTMLTREEDATA* record = find(item);
    if (record == nullptr || record->children.empty()) return false;
    switch (code) {
        case ExpandCode::Collapse: record->expanded = false; break;
        case ExpandCode::Expand: record->expanded = true; break;
        case ExpandCode::Toggle: record->expanded = !record->expanded; break;
    }
    return true;
}

bool CheckTreeModel::IsExpanded(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record != nullptr && record->expanded;
}

int32_t CheckTreeModel::GetStatePicture(TreeItem item) const {
    std::lock_guard guard(m_lock);
    if (!m_bCheckBoxes) return kPictureNone;
    const XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return kPictureNone;
    // The hot variant is the plain picture plus a fixed offset, the same sum that ViewOf hands to
    // the painting.
    return record->picture + (record->hot ? kPictureHotOffset : 0);
}

// Keeps at most one item hot by clearing the old one first. Passing kNoTreeItem or an unknown
// handle just clears the mark.
void CheckTreeModel::SetHotItem(TreeItem item) {
    std::lock_guard guard(m_lock);
    if (XHTMLTREEDATA* old = find(m_hotItem)) old->hot = false;
    XHTMLTREEDATA* record = find(item);
    m_hotItem = record ? item : kNoTreeItem;
    if (record) record->hot = true;
}

TreeItem CheckTreeModel::HotItem() const {
    std::lock_guard guard(m_lock);
    return m_hotItem;
}

// Copies the whole record, including its list of children. On failure the caller's record is left
// untouched.
bool CheckTreeModel::GetRecord(TreeItem item, XHTMLTREEDATA& out) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return false;
    out = *record;
    return true;
}

// Gathers what the painting needs under a single lock; separate getters could let a worker change
// the item between two calls.
TreeItemView CheckTreeModel::ViewOf(TreeItem item) const {
    std::lock_guard guard(m_lock);
    TreeItemView view;
    const XHTMLTREEDATA* record = find(item);
    if (record == nullptr) return view;
    view.valid = true;
    view.text = record->text;
    view.image = record->image;
    view.selectedImage = record->selectedImage;
    view.statePicture = m_bCheckBoxes ? record->picture + (record->hot ? kPictureHotOffset : 0) : kPictureNone;
    view.textColor = record->textColor;
    view.hasChildren = !record->children.empty();
    return view;
}

// The lock is gone once this returns, so the answer can be outdated if another thread deletes
// items.
bool CheckTreeModel::Contains(TreeItem item) const {
    std::lock_guard guard(m_lock);
    return find(item) != nullptr;
}

int32_t CheckTreeModel::ItemCount() const {
    std::lock_guard guard(m_lock);
    return int32_t(m_itemData.size());
}

// Counts direct children only, including rows that the view has not been told of yet.
int32_t CheckTreeModel::ChildCount(TreeItem parent) const {
    std::lock_guard guard(m_lock);
    const std::vector<TreeItem>* children = childrenOf(parent);
    return children ? int32_t(children->size()) : 0;
}

TreeItem CheckTreeModel::ChildAt(TreeItem parent, int32_t row) const {
    std::lock_guard guard(m_lock);
    const std::vector<TreeItem>* children = childrenOf(parent);
    // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
    if (children == nullptr || row < 0 || size_t(row) >= children->size()) return kNoTreeItem;
    return (*children)[size_t(row)];
}

// Answers -1 for an unknown item, which the Qt model turns into an invalid index.
int32_t CheckTreeModel::RowOf(TreeItem item) const {
    std::lock_guard guard(m_lock);
    const XHTMLTREEDATA* record = find(item);
    return record ? record->row : -1;
}

}  // namespace halvern
