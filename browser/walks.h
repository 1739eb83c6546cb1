#pragma once
// The browsing walks of the scan page, written once over `EngineAdapter`:
// the placeholder children left by a scan, opening a folder item from its
// record, the folder and name listings, the file dump and the file count
// below a folder record.
//
// Threads: `addPlaceholderChildren` runs on the scan worker at its end; the
// others on the interface thread (the counters also on the save worker).
// The tree is reached through `ResultTree`, whose real implementation
// marshals to the interface thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "browser/engine_adapter.h"
#include "common/list_texts.h"
#include "common/tree_sink.h"

namespace halvern {

// The only child of a folder item that has entries but was never opened.
constexpr std::u16string_view kPlaceholderText = u"..DUMY..";
// Its image and selected image (the plain page of the icon list).
constexpr int32_t kPlaceholderImage = 1;

// Deepest folder level a record walk goes into below its start. Deeper
// levels on a damaged volume are cut off (and counted as failures by a
// save); real volumes stay far below it, since output paths are refused by
// the host file system long before.
constexpr size_t kMaxWalkDepth = 1024;

// Leading and trailing white space (blank, tab, line and page breaks).
std::u16string trimmed(std::u16string_view text);
std::u16string trimmedRight(std::u16string_view text);

// True when `folder`'s first child item is the placeholder.
bool firstChildIsPlaceholder(const ResultTree& tree, TreeItem folder);

// The children of a folder record in link order, each record once: a link
// back to a record already in `seen` ends the chain (a cycle on a damaged
// volume). `seen` may hold the folder's ancestors beforehand.
template <class Visit>
void forEachChildRecord(const EngineAdapter& engine, RecordId folder, std::unordered_set<uintptr_t>& seen,
                        Visit&& visit) {
    for (RecordId child = engine.firstChild(folder); child != kNoRecord; child = engine.nextSibling(child)) {
        if (!seen.insert(engine.key(child)).second) return;
        if (!visit(child)) return;
    }
}

// The scan's ending step: below each first-level item whose record has
// children, and which has no child item yet, a placeholder child. With an
// engine that inserts its own root item, that root item is expanded.
void addPlaceholderChildren(ResultTree& tree, const EngineAdapter& engine);

enum class OpenHow { LabelClick, Expanding, DoubleClick };

// Opens a folder item from its record: replaces the placeholder by the
// record's children (or fills a folder item without children), each with
// its icon, red when deleted (label click), a placeholder when it has
// children itself, and the folder's check state where the engine passes it
// on. Answers true when children were inserted. Items whose data leads to no
// folder record are left alone.
bool openFolderItem(ResultTree& tree, const EngineAdapter& engine, TreeItem folder, OpenHow how);

// One row of the scan page's list.
struct ListRowTexts {
    std::u16string name;
    FileTimeText times;
    std::u16string size;
    TreeItem item = kNoTreeItem;
};

// What a tree action does to the list.
// A row whose texts are made when the list shows it: its item and record.
struct ListRowRecord {
    TreeItem item = kNoTreeItem;
    RecordId record = kNoRecord;
};

struct ListUpdate {
    enum Kind { Keep, Clear, Replace } kind = Keep;
    std::vector<ListRowTexts> rows;
    // With textsLater, the rows of a label click come here instead, in the
    // same order: their texts are `recordRow`'s, made when they are drawn.
    std::vector<ListRowRecord> later;
};

// The list texts of one record's row.
ListRowTexts recordRow(EngineAdapter& engine, RecordId record, std::u16string name, TreeItem item);

// The three tree handlers' effect, after the item was opened as each opens
// it. A Replace means the list no longer holds search results.
ListUpdate labelClicked(ResultTree& tree, EngineAdapter& engine, TreeItem item, bool textsLater = false);
ListUpdate expanding(ResultTree& tree, EngineAdapter& engine, TreeItem item);
// For a file record the answer is Keep and `dumpRecord` is set: the page
// then dumps it (`dumpFile`).
ListUpdate doubleClicked(ResultTree& tree, EngineAdapter& engine, TreeItem item, int32_t folderIconIndex,
                         RecordId* dumpRecord);

// Writes one file record into `outputFolder` (a file-system path) under its
// own name. Nothing is written while `outputFolder` is empty. Answers the
// path written, or nullopt.
std::optional<std::string> dumpFile(EngineAdapter& engine, RecordId record, const std::string& outputFolder);

// Files at any depth below a folder record (the progress range of its save),
// each record counted once, at most kMaxWalkDepth levels down.
uint64_t countFilesBelow(const EngineAdapter& engine, RecordId folder);

}  // namespace halvern
