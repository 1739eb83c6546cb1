#pragma once
// A fake engine and a plain in-memory tree for the browser's walks.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/engine_adapter.h"
#include "browser/save_walk.h"
#include "common/check_tree.h"
#include "common/text.h"
#include "common/tree_sink.h"
#include "platform/file.h"

namespace halvern::test {

// Records numbered from 1 (0 is "no record"); links are record numbers.
struct FakeRecord {
    // A folder points only to its first child, and each child to the next one, with 0 ending the
    // chain. The links are not checked, so tests can set them to form cycles. The size texts come
    // from the length of data, and failExtract makes extract report failure without creating a
    // file.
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
        // The size after the push is the new number: the first record gets 1. The push may move
        // the whole vector, so references obtained from rec() before it must not be used
        // afterwards.
        return m_records.size();
    }
    // Appends `child` as the last child of `parent`.
    RecordId addChild(RecordId parent, FakeRecord r) {
        // The record is added before any link pointer is taken, because the push could leave such
        // a pointer dangling. The loop then follows the siblings to the first 0, so the parent's
        // chain must not be a cycle yet.
        const RecordId id = add(std::move(r));
        RecordId* link = &rec(parent).firstChild;
        while (*link != 0) link = &rec(*link).nextSibling;
        *link = id;
        return id;
    }
    // Number 0 has no slot: 0 - 1 lies outside the vector and at() throws std::out_of_range, as it
    // does for a number past the end.
    FakeRecord& rec(RecordId id) { return m_records.at(id - 1); }
    const FakeRecord& rec(RecordId id) const { return m_records.at(id - 1); }

    const EngineRow& row() const override { return *m_row; }
    RecordId recordOf(TreeItemData data) const override {
        // With 10 records, 1 to 10 pass and 0 or 12345 give kNoRecord. The link getters go through
        // here too, so a link to a number that was never added simply ends the chain.
        return (data >= 1 && data <= m_records.size()) ? RecordId(data) : kNoRecord;
    }
    std::u16string name(RecordId r) const override { return rec(r).name; }
    bool isFolder(RecordId r) const override { return rec(r).folder; }
    bool isFile(RecordId r) const override { return !rec(r).folder && !rec(r).special; }
    RecordId firstChild(RecordId r) const override { return recordOf(rec(r).firstChild); }
    RecordId nextSibling(RecordId r) const override { return recordOf(rec(r).nextSibling); }
    // The parent is ignored; only the child's own flag counts.
    bool shownDeleted(RecordId, RecordId child) const override { return rec(child).deleted; }
    FileTimeText listRow(RecordId r) override { return {u"c", u"a", u"m", rec(r).deleted ? u"D" : u"-"}; }
    std::u16string listSizeText(RecordId r) override { return fromAscii(std::to_string(rec(r).data.size())); }
    // Whole kilobytes by integer division: 3 bytes give "0 kb" and 2048 give "2 kb".
    std::u16string sizeLineText(RecordId r) override { return fromAscii(std::to_string(rec(r).data.size() / 1024) + " kb"); }
    std::u16string outputName(RecordId r, SaveSource) const override { return rec(r).name; }
    bool writtenBySave(RecordId r, SaveSource source) const override {
        // Only a record named $BadClus reached through a tree item is left out of a save; through
        // other sources it is written.
        return !(source == SaveSource::TreeItem && rec(r).name == u"$BadClus");
    }
    // The lock is held for the whole call, so extractions from several threads run one after
    // another. The path is noted before anything can fail, so the list shows attempts and not
    // successes.
    bool extract(RecordId r, const std::string& path, OutputPathClaims&) override {
        std::lock_guard g(m_lock);
        extracted.push_back(path);
        if (rec(r).failExtract) return false;
        platform::OutputFile f;
        if (!f.create(path)) return false;
        const bool ok = f.write(rec(r).data.data(), rec(r).data.size());
        // close() comes first in the condition so that the file is closed even when the write
        // failed.
        return f.close() && ok;
    }
    // Only counts the requests; nothing in the fake is interrupted.
    void requestStop() override { stopRequests++; }
    bool rename(RecordId r, const std::u16string& n) override {
        rec(r).name = n;
        return true;
    }

    std::vector<std::string> extracted;
    int stopRequests = 0;

private:
    const EngineRow* m_row;
    std::vector<FakeRecord> m_records;
    std::mutex m_lock;
};

// The window-free check tree as the result pages set it up, with a few
// helpers for looking at it.
class FakeTree : public CheckTreeModel {
public:
    FakeTree() {
        Initialize();
        m_bPropagateChecks = true;
        m_bToolTips = false;
    }
    struct Item {
        int32_t image = 0;
        RgbColor color = kDefaultTextColor;
    };
    Item item(TreeItem i) const {
        const TreeItemView v = ViewOf(i);
        return {v.image, v.textColor};
    }
    // Direct children only, in sibling order, so tests can compare a whole level at once.
    std::vector<std::u16string> childTexts(TreeItem parent) const {
        std::vector<std::u16string> out;
        for (TreeItem c = GetChildItem(parent); c; c = GetNextSiblingItem(c)) out.push_back(GetItemText(c));
        return out;
    }
    // Gives the first child with exactly this text, or kNoTreeItem. An empty text finds a child
    // without a name.
    TreeItem childNamed(TreeItem parent, std::u16string_view text) const {
        for (TreeItem c = GetChildItem(parent); c; c = GetNextSiblingItem(c))
            if (GetItemText(c) == text) return c;
        return kNoTreeItem;
    }
};

// Records what a save writes on its page; stops after `stopAfter` checks.
class RecordingSaveReport : public SaveReport {
public:
    void statusText(std::u16string_view t) override { statuses.push_back(toUtf8(t)); }
    void sizeText(std::u16string_view t) override { sizes.push_back(toUtf8(t)); }
    void progressRange(int64_t low, int64_t high) override { ranges.push_back({low, high}); }
    void progressPos(int64_t p) override { positions.push_back(p); }
    // Counts the call before comparing: with stopAfter at 2, the first two calls answer false and
    // the third and later ones true. The default is too high for a test to reach.
    bool stopRequested() override { return ++checks > stopAfter; }

    std::vector<std::string> statuses, sizes;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<int64_t> positions;
    int checks = 0;
    int stopAfter = 1 << 30;
};

}  // namespace halvern::test
