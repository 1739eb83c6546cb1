#pragma once
// The NTFS engine as the browser's walks see it.
//
// Item data is the address of an `NtfsEntryRecord` inside the engine's
// m_entries; links are positions in m_entries (0 or less: none). An address
// is used only when it is exactly one of m_entries' elements, its tag is
// "FILE" and its own position is in range, so a stale or damaged value never
// reaches a record. The engine's records do not move once its scan has
// inserted the first level; the page keeps every walk away from them until
// then.
#include "browser/engine_adapter.h"

namespace halvern {

class ntfs;
struct NtfsEntryRecord;

class NtfsAdapter : public EngineAdapter {
public:
    explicit NtfsAdapter(ntfs& engine) : m_engine(engine) {}

    const EngineRow& row() const override { return engineRow(EngineKind::Ntfs); }
    RecordId recordOf(TreeItemData data) const override;
    std::u16string name(RecordId record) const override;
    bool isFolder(RecordId record) const override;
    RecordId firstChild(RecordId record) const override;
    RecordId nextSibling(RecordId record) const override;
    bool shownDeleted(RecordId folder, RecordId child) const override;
    FileTimeText listRow(RecordId record) override;
    std::u16string listSizeText(RecordId record) override;
    std::u16string sizeLineText(RecordId record) override;
    std::u16string outputName(RecordId record, SaveSource source) const override;
    bool writtenBySave(RecordId record, SaveSource source) const override;
    bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) override;
    // The engine claims an output path under its entry's position + 1.
    uintptr_t key(RecordId record) const override;
    void requestStop() override;
    bool rename(RecordId record, const std::u16string& newName) override;

    // The record at a position of m_entries, kNoRecord when out of range.
    RecordId recordAt(int64_t position) const;

private:
    const NtfsEntryRecord& entry(RecordId record) const;

    ntfs& m_engine;
};

}  // namespace halvern
