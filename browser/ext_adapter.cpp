/*
 * Answers the browser's walks for ext2/3/4 from the engine's inode records. Ids are record
 * addresses while child and sibling links are map keys, so recordAtKey turns a link into an
 * address before a walk sees it. The engine confirms item data in recordOf; the accessors rely on
 * that and dereference directly.
 */
#include "browser/ext_adapter.h"

#include <string>

#include "browser/walks.h"
#include "common/text.h"
#include "filesystems/ext/ext2.h"

namespace halvern {

RecordId ExtAdapter::recordOf(TreeItemData data) const {
    const auto* record = reinterpret_cast<const ExtInodeEntry*>(uintptr_t(data));
    return m_engine.isRecord(record) ? RecordId(data) : kNoRecord;
}

const ExtInodeEntry& ExtAdapter::entry(RecordId record) const {
    return *reinterpret_cast<const ExtInodeEntry*>(uintptr_t(record));
}

RecordId ExtAdapter::recordAtKey(int64_t key) const {
    const ExtInodeEntry* e = m_engine.recordAt(key);
    // A null answer becomes kNoRecord, which ends the child or sibling chain for the walk.
    return e ? RecordId(reinterpret_cast<uintptr_t>(e)) : kNoRecord;
}

std::u16string ExtAdapter::name(RecordId record) const { return extNameText(entry(record).name); }

bool ExtAdapter::isFolder(RecordId record) const { return entry(record).isFolder(); }

bool ExtAdapter::isFile(RecordId record) const { return entry(record).isFile(); }

RecordId ExtAdapter::firstChild(RecordId record) const { return recordAtKey(entry(record).firstChild); }

RecordId ExtAdapter::nextSibling(RecordId record) const { return recordAtKey(entry(record).nextSibling); }

FileTimeText ExtAdapter::listRow(RecordId record) { return m_engine.getListRow(&entry(record)); }

std::u16string ExtAdapter::listSizeText(RecordId record) { return m_engine.getFileSizeString(&entry(record)); }

std::u16string ExtAdapter::sizeLineText(RecordId record) {
    // Whole KiB, rounded down: 1536 bytes give "1 kb" and 1023 give "0 kb".
    return fromAscii(std::to_string(entry(record).size / 1024) + " kb");
}

// Tree items and search rows get the same name, so the source is ignored.
std::u16string ExtAdapter::outputName(RecordId record, SaveSource) const { return trimmed(name(record)); }

std::optional<std::u16string> ExtAdapter::searchFolderComponent(RecordId record) const { return trimmed(name(record)); }

bool ExtAdapter::extract(RecordId record, const std::string& outputPath, OutputPathClaims&) {
    return m_engine.saveFile(outputPath, &entry(record));
}

void ExtAdapter::requestStop() { m_engine.m_bStop = true; }

}  // namespace halvern
