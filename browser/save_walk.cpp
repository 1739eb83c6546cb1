/*
 * Writes checked tree items or checked search rows to the output folder and words the result. Both
 * entry points work out a folder path, claim each output name in m_claims, and end in makeFolder
 * or writeFile, which use the shared counters and failure state. Claims are made under a key for
 * the record, item or row folder, so the same source folder leads to the same output folder
 * however it is reached. A stop request or an output failure that concerns the whole target sets
 * m_stopped and m_end; the loops see it at their next stopCheck and leave. The save methods return
 * true even then, so the outcome has to be read from counters() and end().
 */
#include "browser/save_walk.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browser/walks.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace halvern {
namespace {

constexpr std::u16string_view kSavingFile = u"saving File  ";
constexpr std::u16string_view kSavingFolder = u"saving Folder: ";
constexpr std::u16string_view kFileSize = u"File size: ";

// Tree items are numbered from 1 by the tree, records are addresses or small
// numbers: the high bit keeps an item's own key apart from any record's.
constexpr uintptr_t kItemKeyBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);
// Folders recreated from a result row's path have no record: they are keyed
// by their path on the volume, so rows in one folder share one output folder.
constexpr uintptr_t kRowFolderKeyBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 2);

}  // namespace

std::u16string saveEndMessage(const SaveCounters& counters) {
    std::u16string text = u"Saving process completed done.....";
    if (counters.failed == 0) return text;
    // With 8 saved and 2 failed the added line reads "2 of 10 items could not be saved."
    const uint64_t total = counters.saved + counters.failed;
    text += fromAscii("\n" + std::to_string(counters.failed) + " of " + std::to_string(total) +
                      " items could not be saved.");
    return text;
}

std::u16string saveEndMessage(const SaveSession& session) {
    const SaveCounters& counters = session.counters();
    const std::u16string saved = fromAscii(std::to_string(counters.saved) +
                                           (counters.saved == 1 ? " item was saved." : " items were saved."));
    switch (session.end()) {
        case SaveEnd::Completed: return saveEndMessage(counters);
        case SaveEnd::Stopped: {
            std::u16string text = u"Saving process stopped. " + saved;
            if (counters.failed != 0)
                text += fromAscii("\n" + std::to_string(counters.failed) + " items could not be saved.");
            return text;
        }
        case SaveEnd::DiskFull: return u"Insufficient Disk Space in saving Location\nSaving process stopped. " + saved;
        case SaveEnd::FolderNotWritable:
            return u"Cannot write in the folder \"" + fromUtf8(session.failedFolder()) + u"\" (" +
                   fromUtf8(platform::errorText(session.failedError())) + u").\nSaving process stopped. " + saved;
    }
    // Reached only if end() holds a value outside the cases above; every case returns.
    return saveEndMessage(counters);
}

std::u16string saveEndStatus(const SaveSession& session) {
    if (session.end() == SaveEnd::DiskFull) return u"Insufficient Disk Space in saving Location";
    if (session.end() == SaveEnd::FolderNotWritable) return u"Saving failed..";
    return session.end() == SaveEnd::Stopped ? u"Saving Stopped.." : u"Saving Completed..";
}

SaveSession::SaveSession(EngineAdapter& engine, ResultTree& tree, SaveReport& report, std::string outputFolder)
    : m_engine(engine), m_tree(tree), m_report(report), m_outputFolder(std::move(outputFolder)) {}

bool SaveSession::stopCheck() {
    // Once stopped, the report is not asked again. This also keeps a disk-full or not-writable
    // ending from being overwritten with Stopped.
    if (!m_stopped && m_report.stopRequested()) {
        m_stopped = true;
        m_end = SaveEnd::Stopped;
    }
    return m_stopped;
}

uintptr_t SaveSession::itemKey(TreeItem item) const {
    // The record's key is preferred, so a folder claimed here and one claimed by the record walk
    // get the same output folder. Only items without a usable record fall back to their own
    // number.
    if (RecordId r = m_engine.recordOf(m_tree.GetItemData(item)); r != kNoRecord) return m_engine.key(r);
    return uintptr_t(item) | kItemKeyBit;
}

bool SaveSession::makeFolder(const std::string& path) {
    int error = 0;
    if (platform::makeFolder(path, &error)) return true;
    noteOutputFailure(error, path);
    return false;
}

void SaveSession::noteOutputFailure(int error, const std::string& path) {
    // Only the first failure that ends the session is kept, so the message names the cause and not
    // something that followed from it.
    if (m_end != SaveEnd::Completed) return;
    if (platform::isDiskFullError(error)) {
        m_end = SaveEnd::DiskFull;
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        m_end = SaveEnd::FolderNotWritable;
    } else {
        return;  // this file or folder alone (a name the file system refuses, ...)
    }
    const size_t slash = path.rfind('/');
    // The folder holding the failed path: "/out/a/b.txt" gives "/out/a", "/b.txt" gives "/", and a
    // path without a slash is kept whole.
    m_failedFolder = slash == std::string::npos ? path : slash == 0 ? std::string("/") : path.substr(0, slash);
    m_failedError = error;
    // Makes the next stopCheck answer true without a request from the user, as further writes
    // would meet the same error.
    m_stopped = true;
}

void SaveSession::failBelow(RecordId folder) {
    const uint64_t files = (folder != kNoRecord && m_engine.isFolder(folder)) ? countFilesBelow(m_engine, folder) : 0;
    // A lost folder counts as all the files below it, so one with 40 files adds 40. An empty
    // folder, or one without a folder record, still adds 1, so the loss shows in the end message.
    m_counters.failed += std::max<uint64_t>(files, 1);
}

void SaveSession::writeFile(RecordId record, const std::string& path, SaveSource source) {
    // A result row shows nothing on the status and size lines.
    const bool showLines = source == SaveSource::TreeItem;
    if (showLines) {
        m_report.statusText(std::u16string(kSavingFile) + fromUtf8(path));
        m_report.sizeText(std::u16string(kFileSize) + m_engine.sizeLineText(record));
    }
    // A record the engine does not write, such as "$BadClus" taken from the tree on NTFS, counts
    // as neither saved nor failed.
    if (m_engine.writtenBySave(record, source)) {
        // Cleared first, so that a failure read after extract belongs to this file and not to an
        // earlier one.
        platform::clearOutputFailure();
        if (m_engine.extract(record, path, m_claims)) {
            ++m_counters.saved;
        } else {
            ++m_counters.failed;
            // A file whose write failed is not left truncated or empty beside
            // the good ones; damaged data (zeros in its place) is kept.
            const platform::OutputFailure failure = platform::lastOutputFailure();
            if (failure.error != 0) {
                // Only a file that this write created is removed; one that was already there
                // stays.
                if (failure.created) platform::removeFile(failure.path);
                noteOutputFailure(failure.error, failure.path);
            }
        }
    }
    m_report.sizeText(u"");
}

bool SaveSession::saveCheckedItems() {
    const TreeItem root = m_tree.GetRootItem();
    if (root == kNoTreeItem) return true;
    return saveCheckedChildren(root);
}

bool SaveSession::saveCheckedChildren(TreeItem item) {
    // Depth-first over the items below `item`, in tree order, without
    // recursion: `open` holds the items gone into.
    std::vector<TreeItem> open;
    TreeItem child = m_tree.GetChildItem(item);
    while (child != kNoTreeItem) {
        if (stopCheck()) return true;
        const TreeItem first = m_tree.GetChildItem(child);
        bool descend = false;
        // A checked folder that still holds only its placeholder has no items to walk, so its
        // contents come from the engine's records. Any other item with children is gone into,
        // checked or not, because the items below carry their own check marks.
        if (first != kNoTreeItem) {
            if (m_tree.GetCheck(child) && m_tree.GetItemText(first) == kPlaceholderText)
                saveFolderItem(child);
            else
                descend = true;
        } else if (m_tree.GetCheck(child)) {
            saveFileItem(child);
        }
        if (descend) {
            open.push_back(child);
            child = first;
            continue;
        }
        child = m_tree.GetNextSiblingItem(child);
        // Climbs until an ancestor has a next sibling. After the last item of A\B, where B is also
        // A's last child, both are popped and the walk goes on with A's sibling.
        while (child == kNoTreeItem && !open.empty()) {
            child = m_tree.GetNextSiblingItem(open.back());
            open.pop_back();
        }
    }
    return true;
}

bool SaveSession::createItemFolderPath(TreeItem item, std::string& path) {
    std::vector<TreeItem> ancestors;
    for (TreeItem p = m_tree.GetParentItem(item); p != kNoTreeItem; p = m_tree.GetParentItem(p)) {
        ancestors.push_back(p);
        // Bounds the climb, so a chain of parents that loops ends in failure instead of running
        // forever.
        if (ancestors.size() > kMaxWalkDepth + 1) return false;
    }
    if (!ancestors.empty()) ancestors.pop_back();  // the root item has no folder
    std::string next = path;
    // The ancestors were collected from the nearest up, so they are taken in reverse: for an item
    // in A\B the folder A is made first, then B inside it.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        next = m_claims.claim(next, trimmed(m_tree.GetItemText(*it)), itemKey(*it), true);
        if (!makeFolder(next)) return false;
    }
    // The caller's path changes only once every folder exists; on failure it still holds the
    // starting folder.
    path = std::move(next);
    return true;
}

bool SaveSession::saveFileItem(TreeItem item) {
    const RecordId record = m_engine.recordOf(m_tree.GetItemData(item));
    // An item without a usable record is passed over and counted neither as saved nor as failed.
    if (record == kNoRecord) return true;
    std::string folder = m_outputFolder;
    if (!createItemFolderPath(item, folder)) {
        // The folders above could not be made, so this one item is counted as failed;
        // noteOutputFailure has decided whether the session goes on.
        ++m_counters.failed;
        return true;
    }
    const std::u16string name = m_engine.outputName(record, SaveSource::TreeItem);
    if (m_engine.isFolder(record)) {
        // A folder record gives a folder, never a file.
        const std::string path = m_claims.claim(folder, name, m_engine.key(record), true);
        m_report.statusText(std::u16string(kSavingFolder) + name);
        if (makeFolder(path))
            ++m_counters.saved;
        else
            ++m_counters.failed;
        return true;
    }
    writeFile(record, m_claims.claim(folder, name, m_engine.key(record), false), SaveSource::TreeItem);
    return true;
}

bool SaveSession::saveFolderItem(TreeItem item) {
    const RecordId record = m_engine.recordOf(m_tree.GetItemData(item));
    // A record that is not a folder is treated like none: the output folder is still made from the
    // item's text, but nothing is saved below it.
    const RecordId folderRecord = (record != kNoRecord && m_engine.isFolder(record)) ? record : kNoRecord;
    std::string path = m_outputFolder;
    if (!createItemFolderPath(item, path)) {
        failBelow(folderRecord);
        return true;
    }
    const std::u16string name = trimmedRight(m_tree.GetItemText(item));
    // Claimed under the key createItemFolderPath uses for an ancestor, so items saved from inside
    // this folder land in the same place.
    const std::string folderPath = m_claims.claim(path, name, itemKey(item), true);
    if (!makeFolder(folderPath)) {
        failBelow(folderRecord);
        return true;
    }
    m_report.statusText(std::u16string(kSavingFolder) + name);
    if (folderRecord == kNoRecord) return true;
    const uint64_t count = countFilesBelow(m_engine, folderRecord);
    m_report.progressRange(0, int64_t(std::min<uint64_t>(count, INT64_MAX)));
    uint64_t handled = 0;
    saveFolderRecords(folderRecord, folderPath, handled);
    m_report.progressPos(int64_t(std::min<uint64_t>(count, INT64_MAX)));
    return true;
}

// Depth-first over the records below `folder`, with an explicit stack instead of recursion. `path`
// must already exist as a folder, since only the folders below it are made here. `handled` counts
// the files met, whether or not they were saved.
uint64_t SaveSession::saveFolderRecords(RecordId folder, const std::string& path, uint64_t& handled) {
    struct Level {
        RecordId next;
        std::string path;
    };
    const EngineRow& row = m_engine.row();
    std::unordered_set<uintptr_t> seen{m_engine.key(folder)};
    std::vector<Level> stack;
    stack.push_back({m_engine.firstChild(folder), path});
    while (!stack.empty()) {
        const RecordId child = stack.back().next;
        // A key met before ends the level, so looping sibling links, or a folder linked below
        // itself, cannot keep the walk going.
        if (child == kNoRecord || !seen.insert(m_engine.key(child)).second) {
            stack.pop_back();
            continue;
        }
        if (stopCheck()) break;
        // Must come before the child is pushed, because stack.back() is then the child's level and
        // this one would never move on.
        stack.back().next = m_engine.nextSibling(child);
        m_report.progressPos(int64_t(std::min<uint64_t>(handled, INT64_MAX)));
        // A copy, because pushing a level may move the stack's elements and leave a reference
        // dangling.
        const std::string here = stack.back().path;

        if (m_engine.isFolder(child)) {
            const std::u16string name = trimmed(m_engine.outputName(child, SaveSource::TreeItem));
            bool create = true, enter = true;
            switch (row.folderChildRule) {
                case FolderChildRule::CreateUnlessEmptyEnterUnlessDot:
                    // A "." entry is neither made nor entered. A folder with an empty name is
                    // entered without being made, so its files go into the parent's output folder.
                    create = enter = name != u".";
                    create = create && !name.empty();
                    break;
                case FolderChildRule::CreateUnlessEmptyAlwaysEnter:
                    create = !name.empty();
                    break;
                case FolderChildRule::AlwaysCreateAndEnter:
                    break;
            }
            if (!enter) continue;
            // Tested before the folder is made, so a branch that is too deep leaves no empty
            // folder behind and its files are counted as failed.
            if (stack.size() >= kMaxWalkDepth) {
                failBelow(child);
                continue;
            }
            std::string inner = here;
            if (create) {
                inner = m_claims.claim(here, name, m_engine.key(child), true);
                if (!makeFolder(inner)) {
                    // The files below are counted as failed in one go, and the walk turns to the
                    // next sibling unless the failure stopped the session.
                    failBelow(child);
                    continue;
                }
            }
            stack.push_back({m_engine.firstChild(child), std::move(inner)});
        } else if (m_engine.isFile(child)) {
            if (row.countsFileBeforeWrite) ++handled;
            const std::u16string name = m_engine.outputName(child, SaveSource::TreeItem);
            writeFile(child, m_claims.claim(here, name, m_engine.key(child), false), SaveSource::TreeItem);
            if (!row.countsFileBeforeWrite) ++handled;
        }
    }
    return handled;
}

bool SaveSession::createListItemFolderPath(std::string& path, const std::vector<std::u16string>& components) {
    std::vector<std::u16string_view> pieces;
    for (const auto& c : components) {
        if (!c.empty()) pieces.push_back(c);
    }
    // The first piece stands for the volume and the last for the file, so with two or fewer there
    // is no folder to make and the row goes straight into the output folder.
    if (pieces.size() <= 2) return true;
    std::string next = path;
    std::u16string onVolume(pieces[0]);
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        onVolume += u'\\';
        onVolume += pieces[i];
        // The key is the hash of the whole path so far, so "C:\a\x" and "C:\b\x" count as
        // different folders although both end in "x". Both top bits are cleared before the
        // row-folder bit is set, otherwise a hash with the high bit set could look like an item's
        // key.
        const uintptr_t key = (std::hash<std::u16string>{}(onVolume) & ~(kItemKeyBit | kRowFolderKeyBit)) |
                              kRowFolderKeyBit;
        next = m_claims.claim(next, pieces[i], key, true);
        if (!makeFolder(next)) return false;
    }
    path = std::move(next);
    return true;
}

bool SaveSession::saveCheckedListItems(const std::vector<ResultRowToSave>& rows) {
    const int64_t total = int64_t(std::min<size_t>(rows.size(), INT64_MAX));
    m_report.progressPos(0);
    m_report.progressRange(0, total);
    int64_t count = 0;
    for (const auto& row : rows) {
        // Advances for every row, unchecked ones included, because the range set above is the
        // number of rows.
        m_report.progressPos(++count);
        if (stopCheck()) break;
        if (!row.checked || row.record == kNoRecord) continue;
        std::string folder = m_outputFolder;
        if (!createListItemFolderPath(folder, row.path)) {
            ++m_counters.failed;
            continue;
        }
        const std::u16string name = m_engine.outputName(row.record, SaveSource::ResultRow);
        // A folder row gives just the empty folder; the records below it are not walked.
        if (m_engine.isFolder(row.record)) {
            const std::string path = m_claims.claim(folder, name, m_engine.key(row.record), true);
            if (makeFolder(path))
                ++m_counters.saved;
            else
                ++m_counters.failed;
            continue;
        }
        writeFile(row.record, m_claims.claim(folder, name, m_engine.key(row.record), false), SaveSource::ResultRow);
    }
    // Fills the bar also when a stop ended the loop early.
    m_report.progressPos(total);
    return true;
}

}  // namespace halvern
