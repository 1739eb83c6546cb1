#pragma once
// The scan page's name search, written once over `EngineAdapter`: every file
// name of the volume tested against the user's pattern, first-level files
// through their tree items and everything below a first-level folder through
// the engine's records, whether or not the folder was ever opened.
//
// Each result row keeps its path as components (the root item's text, the
// folders, the file's name) and the record it stands for, so the row's
// display text is made from the components and a save writes that record
// below those folders without splitting any text (a name may hold "\").
//
// Thread: the search worker. The tree is read through `ResultTree` (the
// real one marshals to the interface thread), rows and progress go out
// through `SearchReport`.
#include <cstdint>
#include <string>
#include <vector>

#include "browser/engine_adapter.h"
#include "common/list_texts.h"
#include "common/name_pattern.h"
#include "common/tree_sink.h"

namespace halvern {

struct SearchRow {
    std::vector<std::u16string> path;
    RecordId record = kNoRecord;
    FileTimeText times;
    std::u16string size;
};

// The components joined by "\": the row's first column.
std::u16string searchPathText(const std::vector<std::u16string>& path);

class SearchReport {
public:
    virtual ~SearchReport() = default;
    // A row appended at the end of the list; `count` rows so far, this one
    // included.
    virtual void addRow(SearchRow row, uint64_t count) = 0;
    virtual void progressRange(int64_t low, int64_t high) = 0;
    virtual void progressPos(int64_t position) = 0;
    // The engine's stop request, tested before each child of a folder and
    // before each first-level item (holds while the search is paused).
    virtual bool stopRequested() = 0;
};

// Searches the names below the tree's root item. A stop request ends the
// search where it is met; the rows found so far stay. Answers the number of
// rows.
uint64_t searchNames(const ResultTree& tree, EngineAdapter& engine, const NamePattern& pattern,
                     SearchReport& report);

}  // namespace halvern
