#include "browser/name_search.h"

#include <algorithm>
#include <unordered_set>

#include "browser/walks.h"

namespace halvern {
namespace {

class Search {
public:
    Search(EngineAdapter& engine, const NamePattern& pattern, SearchReport& report)
        : m_engine(engine), m_pattern(pattern), m_report(report) {}

    void test(RecordId record, std::vector<std::u16string> path) {
        // The last component is what gets matched, so the caller must pass a path that is not
        // empty and ends with the name to test.
        if (!m_pattern.matchesName(path.back())) return;
        SearchRow row;
        row.path = std::move(path);
        row.record = record;
        row.times = m_engine.listRow(record);
        row.size = m_engine.listSizeText(record);
        m_report.addRow(std::move(row), ++m_rows);
    }

    // Everything below one first-level folder's record, depth first in the
    // engine's child order, each record once.
    void folder(RecordId folder, std::vector<std::u16string> path) {
        struct Level {
            RecordId next;
            std::vector<std::u16string> path;
        };
        const uint64_t count = countFilesBelow(m_engine, folder);
        const int64_t high = int64_t(std::min<uint64_t>(count, INT64_MAX));
        m_report.progressRange(0, high);
        uint64_t handled = 0;
        // The folder's own key is in the set from the start, so a damaged link leading back to it
        // cannot restart the walk.
        std::unordered_set<uintptr_t> seen{m_engine.key(folder)};
        std::vector<Level> stack;
        stack.push_back({m_engine.firstChild(folder), std::move(path)});
        while (!stack.empty()) {
            const RecordId child = stack.back().next;
            // A key seen before ends this list of siblings instead of being skipped: going on from
            // it would follow links already followed. With A -> B -> A the second A closes the
            // level, and the walk resumes in the parent.
            if (child == kNoRecord || !seen.insert(m_engine.key(child)).second) {
                stack.pop_back();
                continue;
            }
            if (m_report.stopRequested()) break;
            m_report.progressPos(int64_t(std::min<uint64_t>(handled, INT64_MAX)));
            // The level moves on before the child is entered. After the push below, stack.back()
            // is the child's level, and the parent must resume at the next sibling.
            stack.back().next = m_engine.nextSibling(child);
            if (m_engine.searchEntersFolder(child)) {
                // At the depth limit only this folder's contents are left out; its siblings are
                // still searched.
                if (stack.size() >= kMaxWalkDepth) continue;
                std::vector<std::u16string> inner = stack.back().path;
                // With no component the folder is still entered, and its files are listed under
                // the parent's path.
                if (auto component = m_engine.searchFolderComponent(child)) {
                    inner.back() = trimmedRight(inner.back());
                    inner.push_back(std::move(*component));
                }
                stack.push_back({m_engine.firstChild(child), std::move(inner)});
            } else if (m_engine.searchTestsFile(child)) {
                std::vector<std::u16string> rowPath = stack.back().path;
                rowPath.push_back(m_engine.searchName(child));
                test(child, std::move(rowPath));
                ++handled;
            }
        }
        // The bar ends full even when a stop or a repeated key cut the walk short of the count.
        m_report.progressPos(high);
    }

    uint64_t rows() const { return m_rows; }

private:
    EngineAdapter& m_engine;
    const NamePattern& m_pattern;
    SearchReport& m_report;
    uint64_t m_rows = 0;
};

}  // namespace

std::u16string searchPathText(const std::vector<std::u16string>& path) {
    std::u16string text;
    for (size_t i = 0; i < path.size(); ++i) {
        // The separator goes before every component but the first: {"C:", "docs", "a.txt"} gives
        // "C:\docs\a.txt", and an empty path gives empty text.
        if (i) text += u'\\';
        text += path[i];
    }
    return text;
}

uint64_t searchNames(const ResultTree& tree, EngineAdapter& engine, const NamePattern& pattern,
                     SearchReport& report) {
    Search search(engine, pattern, report);
    const TreeItem root = tree.GetRootItem();
    if (root == kNoTreeItem) return 0;
    const std::u16string rootText = tree.GetItemText(root);
    std::unordered_set<TreeItem> seenItems;
    for (TreeItem child = tree.GetChildItem(root); child != kNoTreeItem; child = tree.GetNextSiblingItem(child)) {
        if (!seenItems.insert(child).second) break;
        // A Stop ends the whole search, whether it came in a folder's walk
        // or between first-level items (a Pause holds here too).
        if (report.stopRequested()) break;
        const RecordId record = engine.recordOf(tree.GetItemData(child));
        if (tree.GetChildItem(child) != kNoTreeItem) {
            // A first-level folder, opened or not: searched through its
            // engine's records.
            if (record != kNoRecord && engine.isFolder(record)) {
                search.folder(record, {trimmed(rootText), trimmedRight(tree.GetItemText(child))});
            }
        } else if (record != kNoRecord) {
            search.test(record, {rootText, engine.searchName(record)});
        }
    }
    return search.rows();
}

}  // namespace halvern
