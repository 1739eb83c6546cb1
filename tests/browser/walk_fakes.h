#pragma once
// A fake engine and a plain in-memory tree for the browser's walks.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/engine_adapter.h"
#include "browser/save_walk.h"
#include "common/text.h"
#include "common/tree_sink.h"
#include "platform/file.h"

namespace halvern::test {

// Records numbered from 1 (0 is "no record"); links are record numbers.
struct FakeRecord {
    std::u16string name;
    bool folder = false;
    RecordId firstChild = 0;
    RecordId nextSibling = 0;
    bool deleted = false;
    std::string data;
    bool failExtract = false;
    bool special = false;  // neither folder nor file (a device, a link)
};

inline FakeRecord file(std::u16string name, std::string data = "", bool deleted = false) {
    FakeRecord r;
    r.name = std::move(name);
    r.data = std::move(data);
    r.deleted = deleted;
    return r;
}
inline FakeRecord folder(std::u16string name) {
    FakeRecord r;
    r.name = std::move(name);
    r.folder = true;
    return r;
}
inline FakeRecord special(std::u16string name) {
    FakeRecord r;
    r.name = std::move(name);
    r.special = true;
    return r;
}

class FakeEngine : public EngineAdapter {
public:
    explicit FakeEngine(EngineKind kind = EngineKind::Ntfs) : m_row(&engineRow(kind)) {}

    // Appends a record and answers its number.
    RecordId add(FakeRecord r) {
        m_records.push_back(std::move(r));
        return m_records.size();
    }
    // Appends `child` as the last child of `parent`.
    RecordId addChild(RecordId parent, FakeRecord r) {
        const RecordId id = add(std::move(r));
        RecordId* link = &rec(parent).firstChild;
        while (*link != 0) link = &rec(*link).nextSibling;
        *link = id;
        return id;
    }
    FakeRecord& rec(RecordId id) { return m_records.at(id - 1); }
    const FakeRecord& rec(RecordId id) const { return m_records.at(id - 1); }

    const EngineRow& row() const override { return *m_row; }
    RecordId recordOf(TreeItemData data) const override {
        return (data >= 1 && data <= m_records.size()) ? RecordId(data) : kNoRecord;
    }
    std::u16string name(RecordId r) const override { return rec(r).name; }
    bool isFolder(RecordId r) const override { return rec(r).folder; }
    bool isFile(RecordId r) const override { return !rec(r).folder && !rec(r).special; }
    RecordId firstChild(RecordId r) const override { return recordOf(rec(r).firstChild); }
    RecordId nextSibling(RecordId r) const override { return recordOf(rec(r).nextSibling); }
    bool shownDeleted(RecordId, RecordId child) const override { return rec(child).deleted; }
    FileTimeText listRow(RecordId r) override { return {u"c", u"a", u"m", rec(r).deleted ? u"D" : u"-"}; }
    std::u16string listSizeText(RecordId r) override { return fromAscii(std::to_string(rec(r).data.size())); }
    std::u16string sizeLineText(RecordId r) override { return fromAscii(std::to_string(rec(r).data.size() / 1024) + " kb"); }
    std::u16string outputName(RecordId r, SaveSource) const override { return rec(r).name; }
    bool writtenBySave(RecordId r, SaveSource source) const override {
        return !(source == SaveSource::TreeItem && rec(r).name == u"$BadClus");
    }
    bool extract(RecordId r, const std::string& path) override {
        std::lock_guard g(m_lock);
        extracted.push_back(path);
        if (rec(r).failExtract) return false;
        platform::OutputFile f;
        if (!f.create(path)) return false;
        const bool ok = f.write(rec(r).data.data(), rec(r).data.size());
        return f.close() && ok;
    }
    void requestStop() override { stopRequests++; }

    std::vector<std::string> extracted;
    int stopRequests = 0;

private:
    const EngineRow* m_row;
    std::vector<FakeRecord> m_records;
    std::mutex m_lock;
};

// An in-memory tree: items numbered from 1; checking an item checks what is
// below it; an item with children counts as checked when all of them are.
class FakeTree : public ResultTree {
public:
    struct Item {
        std::u16string text;
        int32_t image = 0;
        TreeItem parent = 0;
        std::vector<TreeItem> children;
        TreeItemData data = 0;
        bool checked = false;
        bool expanded = false;
        RgbColor color = kDefaultTextColor;
        bool alive = true;
    };

    TreeItem InsertItem(std::u16string_view text, int32_t image, int32_t, TreeItem parent = kTreeRoot,
                        TreeItemData data = 0) override {
        if (parent != kTreeRoot && !valid(parent)) return kNoTreeItem;
        Item it;
        it.text = text;
        it.image = image;
        it.parent = parent;
        it.data = data;
        m_items.push_back(it);
        const TreeItem id = m_items.size();
        (parent == kTreeRoot ? m_top : m_items[parent - 1].children).push_back(id);
        return id;
    }
    void DeleteItem(TreeItem item) override {
        if (!valid(item)) return;
        for (TreeItem c : std::vector<TreeItem>(at(item).children)) DeleteItem(c);
        auto& siblings = at(item).parent == kTreeRoot ? m_top : at(at(item).parent).children;
        std::erase(siblings, item);
        at(item).alive = false;
    }
    void DeleteAllItems() override {
        for (TreeItem t : std::vector<TreeItem>(m_top)) DeleteItem(t);
    }
    std::u16string GetItemText(TreeItem item) const override { return valid(item) ? at(item).text : u""; }
    bool SetItemText(TreeItem item, std::u16string_view text) override {
        if (!valid(item)) return false;
        at(item).text = text;
        return true;
    }
    TreeItemData GetItemData(TreeItem item) const override { return valid(item) ? at(item).data : 0; }
    bool SetItemData(TreeItem item, TreeItemData data) override {
        if (!valid(item)) return false;
        at(item).data = data;
        return true;
    }
    RgbColor SetItemTextColor(TreeItem item, RgbColor color = kDeletedItemColor) override {
        if (!valid(item)) return 0;
        return std::exchange(at(item).color, color);
    }
    int32_t GetItemImage(TreeItem item) const override { return valid(item) ? at(item).image : -1; }
    void SetCheck(TreeItem item, bool checked) override {
        if (!valid(item)) return;
        at(item).checked = checked;
        for (TreeItem c : at(item).children) SetCheck(c, checked);
    }
    bool GetCheck(TreeItem item) const override {
        if (!valid(item)) return false;
        if (at(item).children.empty()) return at(item).checked;
        for (TreeItem c : at(item).children)
            if (!GetCheck(c)) return false;
        return true;
    }
    int32_t GetCheckedCount() const override {
        int32_t n = 0;
        for (TreeItem i = 1; i <= m_items.size(); ++i)
            if (valid(i) && GetCheck(i)) ++n;
        return n;
    }
    TreeItem GetRootItem() const override { return m_top.empty() ? kNoTreeItem : m_top.front(); }
    TreeItem GetChildItem(TreeItem item) const override {
        const auto& c = item == kTreeRoot ? m_top : (valid(item) ? at(item).children : m_none);
        return c.empty() ? kNoTreeItem : c.front();
    }
    TreeItem GetNextSiblingItem(TreeItem item) const override {
        if (!valid(item)) return kNoTreeItem;
        const auto& s = at(item).parent == kTreeRoot ? m_top : at(at(item).parent).children;
        auto it = std::find(s.begin(), s.end(), item);
        return (it == s.end() || ++it == s.end()) ? kNoTreeItem : *it;
    }
    TreeItem GetParentItem(TreeItem item) const override { return valid(item) ? at(item).parent : kNoTreeItem; }
    bool ItemHasChildren(TreeItem item) const override { return GetChildItem(item) != kNoTreeItem; }
    bool Expand(TreeItem item, ExpandCode code) override {
        if (!ItemHasChildren(item)) return false;
        at(item).expanded = code == ExpandCode::Expand || (code == ExpandCode::Toggle && !at(item).expanded);
        return true;
    }
    bool IsExpanded(TreeItem item) const override { return valid(item) && at(item).expanded; }

    const Item& item(TreeItem i) const { return at(i); }
    std::vector<std::u16string> childTexts(TreeItem parent) const {
        std::vector<std::u16string> out;
        for (TreeItem c = GetChildItem(parent); c; c = GetNextSiblingItem(c)) out.push_back(GetItemText(c));
        return out;
    }
    TreeItem childNamed(TreeItem parent, std::u16string_view text) const {
        for (TreeItem c = GetChildItem(parent); c; c = GetNextSiblingItem(c))
            if (GetItemText(c) == text) return c;
        return kNoTreeItem;
    }

private:
    bool valid(TreeItem i) const { return i >= 1 && i <= m_items.size() && m_items[i - 1].alive; }
    Item& at(TreeItem i) { return m_items[i - 1]; }
    const Item& at(TreeItem i) const { return m_items[i - 1]; }
    std::vector<Item> m_items;
    std::vector<TreeItem> m_top;
    const std::vector<TreeItem> m_none;
};

// Records what a save writes on its page; stops after `stopAfter` checks.
class RecordingSaveReport : public SaveReport {
public:
    void statusText(std::u16string_view t) override { statuses.push_back(toUtf8(t)); }
    void sizeText(std::u16string_view t) override { sizes.push_back(toUtf8(t)); }
    void progressRange(int64_t low, int64_t high) override { ranges.push_back({low, high}); }
    void progressPos(int64_t p) override { positions.push_back(p); }
    bool stopRequested() override { return ++checks > stopAfter; }

    std::vector<std::string> statuses, sizes;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<int64_t> positions;
    int checks = 0;
    int stopAfter = 1 << 30;
};

}  // namespace halvern::test
