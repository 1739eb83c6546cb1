#pragma once
// The exFAT engine as the browser's walks see it.
//
// Item data is the address of an `ExFatEntryRecord` inside the engine's
// m_entries; links are addresses of records too. An address is used only
// when it is exactly one of m_entries' elements, so a stale or damaged value
// never reaches a record. The records do not move once the scan has linked
// them; the page keeps every walk away from them until then.
#include "browser/engine_adapter.h"

namespace halvern {

class Fat64Class;
struct ExFatEntryRecord;

class ExFatAdapter : public EngineAdapter {
public:
    explicit ExFatAdapter(Fat64Class& engine) : m_engine(engine) {}

    const EngineRow& row() const override { return engineRow(EngineKind::ExFat); }
    RecordId recordOf(TreeItemData data) const override;
    std::u16string name(RecordId record) const override;
    bool isFolder(RecordId record) const override;
    RecordId firstChild(RecordId record) const override;
    RecordId nextSibling(RecordId record) const override;
    // A deleted child, or any child of a deleted folder.
    bool shownDeleted(RecordId folder, RecordId child) const override;
    FileTimeText listRow(RecordId record) override;
    std::u16string listSizeText(RecordId record) override;
    // "%ld kb" of the size in KiB.
    std::u16string sizeLineText(RecordId record) override;
    // Tree items and record walks: the name kept in m_resultEntries; search
    // rows: the record's own name without surrounding white space.
    std::u16string outputName(RecordId record, SaveSource source) const override;
    bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) override;
    std::u16string searchName(RecordId record) const override;
    bool searchEntersFolder(RecordId record) const override { return isFolder(record); }
    // The record and its copy in m_resultEntries.
    bool rename(RecordId record, const std::u16string& newName) override;
    void requestStop() override;

private:
    ExFatEntryRecord& entry(RecordId record) const;
    RecordId idOf(const ExFatEntryRecord* record) const;
    // The name m_resultEntries holds for the record (its own when none).
    const std::u16string& resultName(const ExFatEntryRecord& e) const;

    Fat64Class& m_engine;
};

}  // namespace halvern
