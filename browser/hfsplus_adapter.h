#pragma once
// The HFS+ engine as the browser's walks see it.
//
// Item data is the catalog node ID itself; links are CNIDs (below 1: none).
// A CNID is used only when m_catalogMap holds it, so a stale or damaged
// value never reaches an entry. The map does not change once the scan has
// inserted the first level; the page keeps every walk away from it until
// then.
#include "browser/engine_adapter.h"

namespace halvern {

class HFSP;
struct HfsCatalogEntry;

class HfsPlusAdapter : public EngineAdapter {
public:
    explicit HfsPlusAdapter(HFSP& engine) : m_engine(engine) {}

    const EngineRow& row() const override { return engineRow(EngineKind::HfsPlus); }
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
    bool writtenBySave(RecordId record, SaveSource source) const override;
    bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) override;
    void requestStop() override;
    // The name search: folders and files whose catalog parent is a real
    // CNID; a folder's path component without its surrounding blanks.
    bool searchEntersFolder(RecordId record) const override;
    bool searchTestsFile(RecordId record) const override;
    std::optional<std::u16string> searchFolderComponent(RecordId record) const override;

private:
    const HfsCatalogEntry& entry(RecordId record) const;
    RecordId link(int32_t cnid) const;

    HFSP& m_engine;
};

}  // namespace halvern
