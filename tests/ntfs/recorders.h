/*
 * Keeps in memory what the code under test does to its tree, status line and message target, so a
 * test can ask for it afterwards. A tree handle is the item's index in one growing vector plus
 * one, and deletion only clears a flag, so a handle is not given out twice. Child and sibling
 * searches scan that vector in insertion order. The status and message recorders append under a
 * mutex and hand out copies, so a test can keep reading while more arrives.
 */
#pragma once
// Recording stand-ins for the page's tree, status line and message target.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/tree_sink.h"

namespace halvern::test {

class RecordingTree : public ResultTree {
public:
    struct Item {
        std::u16string text;
        int32_t image = 0;
        TreeItem parent = kTreeRoot;
        TreeItemData data = 0;
        RgbColor color = kDefaultTextColor;
        bool checked = false;
        bool expanded = false;
        bool alive = true;
    };

    TreeItem InsertItem(std::u16string_view text, int32_t image, int32_t, TreeItem parent, TreeItemData data) override {
        std::lock_guard g(m_lock);
        // A top-level item has no parent entry to check. A parent that was deleted or never handed
        // out makes the insert fail with nothing added.
        if (parent != kTreeRoot && !valid(parent)) return kNoTreeItem;
        m_items.push_back({std::u16string(text), image, parent, data});
        // The new item sits at index size - 1, so its handle is the size: the first insert returns
        // 1.
        return m_items.size();
    }
    void DeleteItem(TreeItem item) override {
        std::lock_guard g(m_lock);
        // The slot is kept rather than erased, because erasing would shift the later items and
        // change what their handles mean.
        if (valid(item)) m_items[item - 1].alive = false;
    }
    void DeleteAllItems() override {
        std::lock_guard g(m_lock);
        for (auto& i : m_items) i.alive = false;
    }
    std::u16string GetItemText(TreeItem item) const override { return valid(item) ? m_items[item - 1].text : u""; }
    bool SetItemText(TreeItem item, std::u16string_view text) override {
        if (!valid(item)) return false;
        m_items[item - 1].text = std::u16string(text);
        return true;
    }
    TreeItemData GetItemData(TreeItem item) const override { return valid(item) ? m_items[item - 1].data : 0; }
    bool SetItemData(TreeItem item, TreeItemData data) override {
        if (!valid(item)) return false;
        m_items[item - 1].data = data;
        return true;
    }
    RgbColor SetItemTextColor(TreeItem item, RgbColor color) override {
        if (!valid(item)) return 0;
        // After the swap the parameter holds the former colour, which is what the caller gets
        // back.
        std::swap(m_items[item - 1].color, color);
        return color;
    }
    int32_t GetItemImage(TreeItem item) const override { return valid(item) ? m_items[item - 1].image : 0; }
    void SetCheck(TreeItem item, bool checked) override {
        if (valid(item)) m_items[item - 1].checked = checked;
    }
    bool GetCheck(TreeItem item) const override { return valid(item) && m_items[item - 1].checked; }
    int32_t GetCheckedCount() const override { return 0; }
    TreeItem GetRootItem() const override { return GetChildItem(kTreeRoot); }
    // Parents are only compared, not looked up, so kTreeRoot works here too and yields the first
    // live top-level item.
    TreeItem GetChildItem(TreeItem item) const override {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].alive && m_items[i].parent == item) return i + 1;
        return kNoTreeItem;
    }
    TreeItem GetNextSiblingItem(TreeItem item) const override {
        if (!valid(item)) return kNoTreeItem;
        // Starting at i = item begins just behind the item itself: handle 3 is index 2, so the
        // scan starts at index 3.
        for (size_t i = item; i < m_items.size(); ++i)
            if (m_items[i].alive && m_items[i].parent == m_items[item - 1].parent) return i + 1;
        return kNoTreeItem;
    }
    TreeItem GetParentItem(TreeItem item) const override { return valid(item) ? m_items[item - 1].parent : 0; }
    bool ItemHasChildren(TreeItem item) const override { return GetChildItem(item) != kNoTreeItem; }
    bool Expand(TreeItem item, ExpandCode) override {
        if (!valid(item)) return false;
        m_items[item - 1].expanded = true;
        return true;
    }
    bool IsExpanded(TreeItem item) const override { return valid(item) && m_items[item - 1].expanded; }

    std::vector<TreeItem> children(TreeItem parent) const {
        std::vector<TreeItem> out;
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].alive && m_items[i].parent == parent) out.push_back(i + 1);
        return out;
    }
    // Nothing is checked, so the handle must come from InsertItem. A deleted item can still be
    // inspected, but the reference lasts only until the next insert, which may move the vector's
    // storage.
    const Item& item(TreeItem i) const { return m_items[i - 1]; }

private:
    // The range tests come first so that the vector is not indexed with 0 or a handle past the
    // end.
    bool valid(TreeItem item) const { return item >= 1 && item <= m_items.size() && m_items[item - 1].alive; }
    mutable std::mutex m_lock;
    std::vector<Item> m_items;
};

class RecordingStatus : public StatusText {
public:
    void SetWindowText(std::u16string_view text) override {
        std::lock_guard g(m_lock);
        m_text = std::u16string(text);
        // Repeats in a row count once: A, A, B, A is kept as A, B, A.
        if (m_history.empty() || m_history.back() != m_text) m_history.push_back(m_text);
        // Runs on the caller's thread with m_lock held. The callback must not call GetWindowText,
        // history or saw on this object, because the mutex is not recursive.
        if (onText) onText(m_text);
    }
    std::u16string GetWindowText() const override {
        std::lock_guard g(m_lock);
        return m_text;
    }
    std::vector<std::u16string> history() const {
        std::lock_guard g(m_lock);
        return m_history;
    }
    bool saw(std::u16string_view text) const {
        // Searches a copy for an exact match, so texts that have since been replaced still count.
        for (const auto& h : history())
            if (h == text) return true;
        return false;
    }
    std::function<void(const std::u16string&)> onText;

private:
    mutable std::mutex m_lock;
    std::u16string m_text;
    std::vector<std::u16string> m_history;
};

class RecordingTarget : public MessageTarget {
public:
    struct Message {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    int64_t sendMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        std::lock_guard g(m_lock);
        m_messages.push_back({message, wParam, lParam});
        return 0;
    }
    bool postMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        // sendMessage takes the lock, so it must not be held here. Posted messages join the same
        // list at once, in call order.
        sendMessage(message, wParam, lParam);
        return true;
    }
    std::vector<Message> messages() const {
        std::lock_guard g(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

}  // namespace halvern::test
