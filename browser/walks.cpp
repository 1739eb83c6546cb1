/*
 * Fills the result tree one folder level at a time and turns tree actions into list changes. Each
 * item carries data that leads back to an engine record; openFolderItem swaps a folder's
 * placeholder for items made from its child records, and the handlers call it before they build
 * their rows from the items now in the tree. Differences between engines come from the flags in
 * the engine's row, not from separate code. The file dump and the file count work on records alone
 * and never touch the tree.
 */
#include "browser/walks.h"

#include <utility>

#include "common/icon_index.h"
#include "common/output_name.h"

namespace halvern {
namespace {

// The range from tab to carriage return is 9 to 13; wider Unicode spaces such as the no-break
// space do not count as blank.
bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The records of `item` and of its ancestor items: a child record equal to
// one of them would make the lazy tree endless.
std::unordered_set<uintptr_t> ancestorRecords(const ResultTree& tree, const EngineAdapter& engine, TreeItem item) {
    std::unordered_set<uintptr_t> seen;
    for (size_t level = 0; item != kNoTreeItem && level <= kMaxWalkDepth; ++level) {
        if (RecordId r = engine.recordOf(tree.GetItemData(item)); r != kNoRecord) seen.insert(engine.key(r));
        item = tree.GetParentItem(item);
    }
    return seen;
}

int32_t iconFor(const EngineAdapter& engine, RecordId record, std::u16string_view name) {
    return engine.isFolder(record) ? int32_t(kIconFolder) : fileIconIndex(name);
}

}  // namespace

std::u16string trimmed(std::u16string_view text) {
    // A blank, "a b" and a tab give b = 1 and e = 4, so three characters remain; text that is all
    // blank ends with b equal to e and yields an empty string.
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

std::u16string trimmedRight(std::u16string_view text) {
    size_t e = text.size();
    while (e > 0 && isBlank(text[e - 1])) --e;
    return std::u16string(text.substr(0, e));
}

bool firstChildIsPlaceholder(const ResultTree& tree, TreeItem folder) {
    const TreeItem first = tree.GetChildItem(folder);
    return first != kNoTreeItem && tree.GetItemText(first) == kPlaceholderText;
}

void addPlaceholderChildren(ResultTree& tree, const EngineAdapter& engine) {
    const TreeItem root = tree.GetRootItem();
    if (root == kNoTreeItem || tree.GetChildItem(root) == kNoTreeItem) return;
    for (TreeItem c = tree.GetChildItem(root); c != kNoTreeItem; c = tree.GetNextSiblingItem(c)) {
        const RecordId r = engine.recordOf(tree.GetItemData(c));
        if (r == kNoRecord || !engine.hasChildren(r)) continue;
        // An item that already has child items needs no placeholder: one in
        // front of real children would hide them from the save.
        if (tree.GetChildItem(c) != kNoTreeItem) continue;
        tree.InsertItem(kPlaceholderText, kPlaceholderImage, kPlaceholderImage, c);
    }
    if (engine.row().placeholderStepExpandsRoot) tree.Expand(root, ExpandCode::Expand);
}

bool openFolderItem(ResultTree& tree, const EngineAdapter& engine, TreeItem folder, OpenHow how) {
    if (folder == kNoTreeItem) return false;
    const RecordId record = engine.recordOf(tree.GetItemData(folder));
    if (record == kNoRecord || !engine.isFolder(record)) return false;
    const EngineRow& row = engine.row();

    const bool checked = row.newChildrenTakeFolderCheck && tree.GetCheck(folder);
    const TreeItem first = tree.GetChildItem(folder);
    if (first != kNoTreeItem) {
        const bool placeholder = tree.GetItemText(first) == kPlaceholderText;
        if (!placeholder) return false;  // opened before
        // The check comes before the deletion, so a refused double click leaves the placeholder
        // for a later label click or expansion to replace.
        if (how == OpenHow::DoubleClick && !row.doubleClickReplacesPlaceholder) return false;
        tree.DeleteItem(first);
    }

    // Starts with the folder itself and its ancestors, so a child link back to one of them ends
    // the chain there, and the records after it get no items.
    auto seen = ancestorRecords(tree, engine, folder);
    bool inserted = false;
    forEachChildRecord(engine, record, seen, [&](RecordId child) {
        std::u16string name = engine.name(child);
        // True skips just this child; false would end the whole chain.
        if (how == OpenHow::Expanding && row.expandingSkipsEmptyNames && name.empty()) return true;
        const int32_t icon = iconFor(engine, child, name);
        const TreeItem n = tree.InsertItem(name, icon, icon, folder, engine.itemDataOf(child));
        if (n == kNoTreeItem) return false;
        inserted = true;
        if (how == OpenHow::LabelClick && engine.shownDeleted(record, child)) tree.SetItemTextColor(n);
        if (engine.isFolder(child) && engine.hasChildren(child))
            tree.InsertItem(kPlaceholderText, kPlaceholderImage, kPlaceholderImage, n);
        if (row.newChildrenTakeFolderCheck) tree.SetCheck(n, checked);
        return true;
    });
    return inserted;
}

ListRowTexts recordRow(EngineAdapter& engine, RecordId record, std::u16string name, TreeItem item) {
    ListRowTexts row;
    row.name = std::move(name);
    row.times = engine.listRow(record);
    row.size = engine.listSizeText(record);
    row.item = item;
    return row;
}

ListUpdate labelClicked(ResultTree& tree, EngineAdapter& engine, TreeItem item, bool textsLater) {
    ListUpdate update;
    if (item == kNoTreeItem) return update;
    const RecordId record = engine.recordOf(tree.GetItemData(item));
    if (record == kNoRecord) return update;
    if (engine.isFolder(record)) {
        // The answer is ignored: a folder opened before gives false, yet its children still have
        // to be listed.
        openFolderItem(tree, engine, item, OpenHow::LabelClick);
        // A folder without children lists nothing: the previous folder's
        // rows go.
        update.kind = ListUpdate::Replace;
        for (TreeItem c = tree.GetChildItem(item); c != kNoTreeItem; c = tree.GetNextSiblingItem(c)) {
            const RecordId r = engine.recordOf(tree.GetItemData(c));
            if (r == kNoRecord || engine.isFolder(r)) continue;
            if (textsLater)
                update.later.push_back({c, r});
            else
                update.rows.push_back(recordRow(engine, r, tree.GetItemText(c), c));
        }
        return update;
    }
    if (!engine.isFile(record)) return update;
    update.kind = ListUpdate::Replace;
    if (textsLater)
        update.later.push_back({item, record});
    else
        update.rows.push_back(recordRow(engine, record, tree.GetItemText(item), item));
    return update;
}

ListUpdate expanding(ResultTree& tree, EngineAdapter& engine, TreeItem item) {
    ListUpdate update;
    if (item == kNoTreeItem) return update;
    const RecordId record = engine.recordOf(tree.GetItemData(item));
    if (record == kNoRecord || !engine.isFolder(record)) return update;
    openFolderItem(tree, engine, item, OpenHow::Expanding);
    // Looked up after the opening, so a folder that ended up without child items keeps the list as
    // it is.
    if (engine.row().expandingEmptiesList && tree.GetChildItem(item) != kNoTreeItem) update.kind = ListUpdate::Clear;
    return update;
}

ListUpdate doubleClicked(ResultTree& tree, EngineAdapter& engine, TreeItem item, int32_t folderIconIndex,
                         RecordId* dumpRecord) {
    ListUpdate update;
    // Cleared before any return, so the caller never reads a record left from an earlier double
    // click.
    if (dumpRecord) *dumpRecord = kNoRecord;
    if (item == kNoTreeItem) return update;
    const RecordId record = engine.recordOf(tree.GetItemData(item));
    if (record == kNoRecord) return update;
    if (engine.isFolder(record)) {
        openFolderItem(tree, engine, item, OpenHow::DoubleClick);
        // Unlike a label click, which replaces the list with no rows, an empty folder keeps the
        // old rows here.
        if (tree.GetChildItem(item) == kNoTreeItem) return update;
        update.kind = ListUpdate::Replace;
        for (TreeItem c = tree.GetChildItem(item); c != kNoTreeItem; c = tree.GetNextSiblingItem(c)) {
            // Folders are told apart by their image, not their record, and the rows carry no times
            // or size.
            if (tree.GetItemImage(c) == folderIconIndex) continue;
            ListRowTexts row;
            row.name = tree.GetItemText(c);
            row.item = c;
            update.rows.push_back(std::move(row));
        }
        return update;
    }
    if (engine.isFile(record) && dumpRecord) *dumpRecord = record;
    return update;
}

std::optional<std::string> dumpFile(EngineAdapter& engine, RecordId record, const std::string& outputFolder) {
    if (outputFolder.empty() || record == kNoRecord || !engine.isFile(record)) return std::nullopt;
    OutputPathClaims claims;
    const std::string path =
        claims.claim(outputFolder, engine.outputName(record, SaveSource::TreeItem), engine.key(record), false);
    engine.extract(record, path, claims);
    return path;
}

uint64_t countFilesBelow(const EngineAdapter& engine, RecordId folder) {
    if (folder == kNoRecord) return 0;
    struct Level {
        RecordId next;
    };
    // One set serves the whole walk, and the start folder is in it, so a link back up cannot
    // restart the count.
    std::unordered_set<uintptr_t> seen{engine.key(folder)};
    std::vector<Level> stack{{engine.firstChild(folder)}};
    uint64_t count = 0;
    while (!stack.empty()) {
        const RecordId child = stack.back().next;
        // A repeated record closes only its own level; the levels above it go on with their next
        // records.
        if (child == kNoRecord || !seen.insert(engine.key(child)).second) {
            stack.pop_back();
            continue;
        }
        // Stored before going down, because push_back may move the stack's elements and the level
        // must resume at the next sibling. With file a, folder D holding b, then file c: a counts,
        // D is pushed, b counts, D's level is popped, c counts, giving 3.
        stack.back().next = engine.nextSibling(child);
        if (engine.isFolder(child)) {
            // The start folder's chain is level 1, so at 1024 open levels a deeper folder is
            // passed over and its files are not counted.
            if (stack.size() < kMaxWalkDepth) stack.push_back({engine.firstChild(child)});
        } else if (engine.isFile(child)) {
            ++count;
        }
    }
    return count;
}

}  // namespace halvern
