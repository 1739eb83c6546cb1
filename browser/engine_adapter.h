#pragma once
// What the browser's walks (lazy expansion, folder listing, file dump, the
// save of ticked items, the save and count of folders never opened) need of
// a file-system engine, and the per-engine rules they follow.
//
// The walks are written once, in browser/walks.h and browser/save_walk.h;
// each engine answers them through one `EngineAdapter`. Where the engines
// differ in behaviour rather than in data, the difference is a column of
// `EngineRow`, and an engine joins by adding its row to the table in
// engine_adapter.cpp and writing its adapter, not by copying a walk.
//
// No Qt here: the adapters and walks are tested with a fake engine.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/list_texts.h"
#include "common/output_name.h"
#include "common/tree_sink.h"

namespace halvern {

// One entry record of an engine as the walks see it: the value a tree item
// of that record carries as item data (the record's address; for HFS+ its
// catalog node ID). 0 is "no record".
using RecordId = uint64_t;
constexpr RecordId kNoRecord = 0;

enum class EngineKind { Ntfs, Fat16, Fat32, ExFat, Ext, HfsPlus };

// The recovery modes as the recovery-mode page numbers them.
enum ScanMode : int32_t { kScanStandard = 1, kScanAdvanced = 2, kScanDeep = 3 };

// The scan workers, one per engine and mode; None where a mode is not offered.
enum class ScanWorker {
    None,
    Ntfs,
    Fat16,
    Fat32,
    Ext,
    NtfsAdvanced,
    Fat16Advanced,
    Fat32Advanced,
    ExFatAdvanced,
    ExFat,
    HfsPlus
};

// What the folder saver does with a folder child.
enum class FolderChildRule {
    // NTFS: created when its name is not empty; gone into unless it is ".".
    CreateUnlessEmptyEnterUnlessDot,
    // FAT16, FAT32, exFAT: created when its name is not empty; always gone
    // into (an unnamed folder's files land in its parent's folder).
    CreateUnlessEmptyAlwaysEnter,
    // ext2/3/4, HFS+: always created and gone into.
    AlwaysCreateAndEnter,
};

// One row of the per-engine table.
struct EngineRow {
    EngineKind kind;
    // Short name for messages that name the file system.
    std::u16string_view label;
    // Volume file-system names that choose this engine (letters compared
    // without case, exact length); an empty slot is unused.
    std::array<std::u16string_view, 2> fileSystemNames;
    // Status line written before the engine is made; empty for none.
    std::u16string_view selectedStatus;
    // Worker per recovery mode.
    ScanWorker standardWorker;
    ScanWorker advancedWorker;
    ScanWorker deepWorker;
    // Opening a folder gives its new children the folder's check state.
    bool newChildrenTakeFolderCheck;
    // A double click opens a folder whose only child is the placeholder
    // (the other engines open only a folder without any child item).
    bool doubleClickReplacesPlaceholder;
    // Expanding passes over children with empty names (they stay reachable
    // through a label click or a double click).
    bool expandingSkipsEmptyNames;
    // Expanding or collapsing a folder with child items empties the list.
    bool expandingEmptiesList;
    // The engine inserts its root item itself; the placeholder step then
    // expands it.
    bool placeholderStepExpandsRoot;
    // The file dump ends with "file is dumped in path  :  %s   ".
    bool dumpShowsPath;
    // The scan ends by restoring recycle-bin names.
    bool restoresRecycleNames;
    FolderChildRule folderChildRule;
    // The folder saver counts a file before writing it (else after).
    bool countsFileBeforeWrite;
};

// The row of an engine.
const EngineRow& engineRow(EngineKind kind);
// The row whose file-system names hold `fileSystemName`, first match in
// table order (NTFS, FAT32, FAT16, ext, exFAT, HFS+); null for none.
const EngineRow* engineRowForFileSystem(std::u16string_view fileSystemName);
// Letters A to Z compared without case, every other unit exactly, and the
// lengths must be equal.
bool sameFileSystemName(std::u16string_view a, std::u16string_view b);
// The worker a row starts for a recovery mode (1, 2, 3); None otherwise.
ScanWorker workerFor(const EngineRow& row, int32_t scanMode);

// Where a record is being saved from: a tree item (or a record walk below
// an unopened folder), or a row of the search results.
enum class SaveSource { TreeItem, ResultRow };

// The engine behind the walks. The walks run on the interface thread
// (expansion, listing, dump) and on the save worker; an adapter forwards to
// the engine, whose read operations serialise themselves. Record links are
// untrusted: the walks guard against cycles and depth themselves, an
// adapter only answers kNoRecord for a link it cannot follow.
class EngineAdapter {
public:
    virtual ~EngineAdapter() = default;

    virtual const EngineRow& row() const = 0;

    // The record an item's data leads to; kNoRecord when it leads to no
    // usable record (the root item, a damaged slot, a stale value).
    virtual RecordId recordOf(TreeItemData data) const = 0;
    // The item data a new item for `record` carries.
    virtual TreeItemData itemDataOf(RecordId record) const { return record; }

    // The record's name as the tree shows it.
    virtual std::u16string name(RecordId record) const = 0;
    // A folder record (the engine's folder test).
    virtual bool isFolder(RecordId record) const = 0;
    // A file record for the dump, the counters and the savers (ext2/3/4: a
    // regular file only); a record that is neither is skipped by them.
    virtual bool isFile(RecordId record) const { return !isFolder(record); }
    // First child and next sibling; kNoRecord for "no link" or a link that
    // leads outside the engine's records.
    virtual RecordId firstChild(RecordId record) const = 0;
    virtual RecordId nextSibling(RecordId record) const = 0;
    // The record has children (placeholder test).
    virtual bool hasChildren(RecordId record) const { return firstChild(record) != kNoRecord; }
    // `child`, shown below the opened `folder`, is drawn red (label click).
    virtual bool shownDeleted(RecordId folder, RecordId child) const = 0;

    // List texts: the four times and attribute texts, and the size column.
    virtual FileTimeText listRow(RecordId record) = 0;
    virtual std::u16string listSizeText(RecordId record) = 0;
    // The text after "File size: " while the record is saved.
    virtual std::u16string sizeLineText(RecordId record) = 0;

    // The name the saved file or folder gets (before the output-name rule).
    virtual std::u16string outputName(RecordId record, SaveSource source) const = 0;
    // False for a file the save shows but does not write (NTFS "$BadClus"
    // as a tree item; an HFS+ entry that is not a file).
    virtual bool writtenBySave(RecordId record, SaveSource source) const {
        (void)record;
        (void)source;
        return true;
    }
    // Writes the record's data into a new (or emptied) file at `outputPath`
    // (a file-system path, "/"-separated) with its times. True on success.
    // `outputPath` is claimed in `claims` below its folder for key(record);
    // an engine that names the file itself claims it there with that key and
    // so lands on the same path.
    virtual bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) = 0;

    // The name search (browser/name_search.h). Defaults fit NTFS and FAT;
    // an engine whose rules differ overrides them.
    // The name tested against the pattern and shown in the result row.
    virtual std::u16string searchName(RecordId record) const { return name(record); }
    // The search goes down into this child of a folder.
    virtual bool searchEntersFolder(RecordId record) const { return isFolder(record) && name(record) != u"."; }
    // The search tests this child's name (children neither entered nor
    // tested are passed over).
    virtual bool searchTestsFile(RecordId record) const { return !isFolder(record) && isFile(record); }
    // The path component a folder the search goes into adds; none for an
    // unnamed folder (its files then show in the parent's path).
    virtual std::optional<std::u16string> searchFolderComponent(RecordId record) const {
        std::u16string n = name(record);
        if (n.empty()) return std::nullopt;
        return n;
    }

    // Gives the record a new name (the recycle-bin step): the tree, the list,
    // the search and the save use it from then on. False when the engine
    // keeps its names fixed.
    virtual bool rename(RecordId record, const std::u16string& newName) {
        (void)record;
        (void)newName;
        return false;
    }

    // Identity of a record for visited sets and output-path claims.
    virtual uintptr_t key(RecordId record) const { return uintptr_t(record); }

    // Sets the engine's stop flag (m_bStop).
    virtual void requestStop() = 0;
};

}  // namespace halvern
