#pragma once
// The save of ticked items, written once over `EngineAdapter`: the walk over
// the check-box tree, one ticked file item, the ancestor folders of an item,
// and a ticked folder that was never opened, saved from the engine's records.
//
// Every name from the volume or the tree becomes one output component
// (common/output_name.h), and one `OutputPathClaims` per save keeps two
// items from landing on the same path. A folder that cannot be made skips
// what is below it and counts as a failure; so does a file whose extraction
// fails. The counters end up in the save's end message.
//
// Thread: the save worker. The page's controls are reached through
// `ResultTree` and `SaveReport`, whose real implementations marshal to the
// interface thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/engine_adapter.h"
#include "common/output_name.h"
#include "common/tree_sink.h"

namespace halvern {

// What the save writes on its page, and its stop check.
class SaveReport {
public:
    virtual ~SaveReport() = default;
    // The status line (1033) and the size line (1119).
    virtual void statusText(std::u16string_view text) = 0;
    virtual void sizeText(std::u16string_view text) = 0;
    virtual void progressRange(int64_t low, int64_t high) = 0;
    virtual void progressPos(int64_t position) = 0;
    // The stop check before each item: holds while the save is paused, then
    // answers whether it is to stop.
    virtual bool stopRequested() = 0;
};

struct SaveCounters {
    // Files written, folders made for folder records without children.
    uint64_t saved = 0;
    // Files whose extraction failed, and the files below a folder that could
    // not be made (at least one per such folder).
    uint64_t failed = 0;
};

// How a save ended. A full disk and a folder that cannot be written end the
// save at the first such failure: every later file would fail the same way.
enum class SaveEnd { Completed, Stopped, DiskFull, FolderNotWritable };

// The end message: the usual text when nothing failed, else the same text
// followed by how many items could not be saved.
std::u16string saveEndMessage(const SaveCounters& counters);
class SaveSession;
// The end message of a save however it ended: a stopped or failed save says
// so and how many items were saved; one that ran to its end as above.
std::u16string saveEndMessage(const SaveSession& session);
// The status line at the end: "Saving Completed.." only for a save that ran
// to its end.
std::u16string saveEndStatus(const SaveSession& session);

// One row of the search results as the save sees it: the row's path
// components (the root item's text, the folders, the file's name), its
// record and its check box.
struct ResultRowToSave {
    std::vector<std::u16string> path;
    RecordId record = kNoRecord;
    bool checked = false;
};

class SaveSession {
public:
    // `outputFolder` is the chosen folder as a file-system path.
    SaveSession(EngineAdapter& engine, ResultTree& tree, SaveReport& report, std::string outputFolder);

    // The walk from the root item's children; the root item itself is never
    // saved. Ends early when the stop check says so.
    bool saveCheckedItems();
    bool saveCheckedChildren(TreeItem item);
    // One ticked item without child items: a file written by its engine, or
    // a folder made for a folder record.
    bool saveFileItem(TreeItem item);
    // A ticked folder item whose only child is the placeholder: its folder,
    // and everything below its record.
    bool saveFolderItem(TreeItem item);
    // Makes the item's ancestor folders (below the root item) inside `path`
    // and extends `path` by them. False, with `path` unchanged, when one
    // cannot be made.
    bool createItemFolderPath(TreeItem item, std::string& path);
    // Writes every file below a folder record into `path`; `handled` counts
    // the files met (the progress position). Answers `handled`.
    uint64_t saveFolderRecords(RecordId folder, const std::string& path, uint64_t& handled);

    // The ticked rows of the search results, each written below the folders
    // of its path; the progress bar counts the rows.
    bool saveCheckedListItems(const std::vector<ResultRowToSave>& rows);
    // Makes the folders of a result row's path (every component but the
    // first, the root item's text, and the last, the file's name; empty ones
    // dropped) inside `path` and extends `path` by them. False, with `path`
    // unchanged, when one cannot be made.
    bool createListItemFolderPath(std::string& path, const std::vector<std::u16string>& components);

    const SaveCounters& counters() const { return m_counters; }
    // True once the walk ended early: a stop request, or a failure that ends
    // the save (end()).
    bool stopped() const { return m_stopped; }
    SaveEnd end() const { return m_end; }
    // The folder that could not be written, for FolderNotWritable; with the
    // errno behind a DiskFull or FolderNotWritable end.
    const std::string& failedFolder() const { return m_failedFolder; }
    int failedError() const { return m_failedError; }

private:
    bool stopCheck();
    // The claim key of a tree item: its record, or the item itself.
    uintptr_t itemKey(TreeItem item) const;
    bool makeFolder(const std::string& path);
    // Looks at an output failure (errno, and the path of the file or folder
    // that failed): a full disk or a folder that refuses writes ends the save.
    void noteOutputFailure(int error, const std::string& path);
    void failBelow(RecordId folder);
    void writeFile(RecordId record, const std::string& path, SaveSource source);

    EngineAdapter& m_engine;
    ResultTree& m_tree;
    SaveReport& m_report;
    std::string m_outputFolder;
    OutputPathClaims m_claims;
    SaveCounters m_counters;
    bool m_stopped = false;
    SaveEnd m_end = SaveEnd::Completed;
    std::string m_failedFolder;
    int m_failedError = 0;
};

}  // namespace halvern
