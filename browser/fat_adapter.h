#pragma once
// The FAT16 and FAT32 engines as the browser's walks see them.
//
// Item data is the address of a `FatEntryRecord` inside the engine's
// m_entries; links are addresses of records in the same m_entries. An
// address is used only when it is exactly one of m_entries' elements whose
// `index` is its own position, so a stale or damaged value never reaches a
// record; the root record (position 0) stands for no item. The records do
// not move once the scan has inserted the first level; the page keeps every
// walk away from them until then.
#include "browser/engine_adapter.h"

namespace halvern {

class FatWalker;
struct FatEntryRecord;

class FatAdapter : public EngineAdapter {
public:
    // `kind` is EngineKind::Fat16 or EngineKind::Fat32.
    FatAdapter(FatWalker& engine, EngineKind kind) : m_engine(engine), m_kind(kind) {}

    const EngineRow& row() const override { return engineRow(m_kind); }
    RecordId recordOf(TreeItemData data) const override;
    std::u16string name(RecordId record) const override;
    bool isFolder(RecordId record) const override;
    bool isFile(RecordId record) const override;
    RecordId firstChild(RecordId record) const override;
    RecordId nextSibling(RecordId record) const override;
    bool shownDeleted(RecordId folder, RecordId child) const override;
    FileTimeText listRow(RecordId record) override;
    std::u16string listSizeText(RecordId record) override;
    std::u16string sizeLineText(RecordId record) override;
    std::u16string outputName(RecordId record, SaveSource source) const override;
    bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) override;
    void requestStop() override;
    // Renames the record and its copy in m_resultEntries.
    bool rename(RecordId record, const std::u16string& newName) override;

private:
    const FatEntryRecord& entry(RecordId record) const;
    RecordId idOf(const FatEntryRecord* record) const;

    FatWalker& m_engine;
    EngineKind m_kind;
};

}  // namespace halvern
