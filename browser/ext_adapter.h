#pragma once
// The ext2/3/4 engine as the browser's walks see it.
//
// Item data is the address of an `ExtInodeEntry` inside the engine's
// m_nodeMap (the root item's too: this engine inserts its root item with
// its record); links are keys of m_nodeMap (-1: none). An address is used
// only when it is one of the map's records, so a stale or damaged value
// never reaches a record. The map does not change once the scan has
// inserted the first level; the page keeps every walk away from it until then.
#include "browser/engine_adapter.h"

namespace halvern {

class ext2Class;
struct ExtInodeEntry;

class ExtAdapter : public EngineAdapter {
public:
    explicit ExtAdapter(ext2Class& engine) : m_engine(engine) {}

    const EngineRow& row() const override { return engineRow(EngineKind::Ext); }
    RecordId recordOf(TreeItemData data) const override;
    std::u16string name(RecordId record) const override;
    bool isFolder(RecordId record) const override;
    // Regular files and symbolic links.
    bool isFile(RecordId record) const override;
    RecordId firstChild(RecordId record) const override;
    RecordId nextSibling(RecordId record) const override;
    bool shownDeleted(RecordId, RecordId) const override { return false; }
    FileTimeText listRow(RecordId record) override;
    std::u16string listSizeText(RecordId record) override;
    // The size in KiB: "%ld kb".
    std::u16string sizeLineText(RecordId record) override;
    std::u16string outputName(RecordId record, SaveSource source) const override;
    bool extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) override;
    void requestStop() override;
    // The name search: a folder's path component without its surrounding
    // white space, added even when that leaves it empty.
    std::optional<std::u16string> searchFolderComponent(RecordId record) const override;

private:
    const ExtInodeEntry& entry(RecordId record) const;
    RecordId recordAtKey(int64_t key) const;

    ext2Class& m_engine;
};

}  // namespace halvern
