/*
 * Answers the browser's walks for FAT16 and FAT32 through one engine type. An id is the address of
 * a record in m_entries; tree data and links alike go through recordOf, so the accessors
 * dereference what they are given. Where m_resultEntries holds a copy at the record's index, the
 * size line and the names of saved tree items come from that copy.
 */
#include "browser/fat_adapter.h"

#include "browser/walks.h"
#include "common/text.h"
#include "filesystems/fat/fat_walker.h"

namespace halvern {

RecordId FatAdapter::recordOf(TreeItemData data) const {
    const auto& entries = m_engine.m_entries;
    if (data == 0 || entries.size() < 2) return kNoRecord;
    const uintptr_t base = reinterpret_cast<uintptr_t>(entries.data());
    const uintptr_t address = uintptr_t(data);
    if (address < base) return kNoRecord;
    const uintptr_t offset = address - base;
    if (offset % sizeof(FatEntryRecord) != 0) return kNoRecord;
    const uintptr_t position = offset / sizeof(FatEntryRecord);
    // Besides lying on a record boundary, the slot must confirm its own position: the record at
    // position 3 counts just when its index is 3. Position 0, the root, is refused, so a link back
    // to it also ends a walk.
    if (position == 0 || position >= entries.size() || entries[position].index != position) return kNoRecord;
    return RecordId(address);
}

RecordId FatAdapter::idOf(const FatEntryRecord* record) const {
    return record ? recordOf(TreeItemData(reinterpret_cast<uintptr_t>(record))) : kNoRecord;
}

const FatEntryRecord& FatAdapter::entry(RecordId record) const {
    return *reinterpret_cast<const FatEntryRecord*>(uintptr_t(record));
}

std::u16string FatAdapter::name(RecordId record) const { return entry(record).name; }

bool FatAdapter::isFolder(RecordId record) const { return entry(record).isFolder(); }

bool FatAdapter::isFile(RecordId record) const {
    const FatEntryRecord& e = entry(record);
    return !e.isFolder() && !e.isVolumeLabel();
}

RecordId FatAdapter::firstChild(RecordId record) const { return idOf(entry(record).firstChild); }

RecordId FatAdapter::nextSibling(RecordId record) const { return idOf(entry(record).nextSibling); }

bool FatAdapter::shownDeleted(RecordId folder, RecordId child) const {
    // A live child turns red solely when it is a folder, so a live file in a deleted folder keeps
    // its normal colour.
    const FatEntryRecord& c = entry(child);
    if (c.deleted) return true;
    // Below a deleted folder its folders show red too.
    return c.isFolder() && folder != kNoRecord && entry(folder).deleted;
}

FileTimeText FatAdapter::listRow(RecordId record) { return m_engine.getListRow(&entry(record)); }

std::u16string FatAdapter::listSizeText(RecordId record) { return m_engine.getFileSizeString(&entry(record)); }

std::u16string FatAdapter::sizeLineText(RecordId record) {
    const FatEntryRecord& e = entry(record);
    const auto& results = m_engine.m_resultEntries;
    // The copy's size wins when there is one. The division below rounds down: 4294967295 bytes,
    // the 32-bit maximum, reads "4194303 kb".
    const uint32_t size = e.index < results.size() ? results[e.index].size : e.size;
    return fromAscii(std::to_string(size / 1024) + " kb");
}

std::u16string FatAdapter::outputName(RecordId record, SaveSource source) const {
    const FatEntryRecord& e = entry(record);
    const auto& results = m_engine.m_resultEntries;
    if (source == SaveSource::TreeItem && e.index < results.size()) return trimmed(results[e.index].name);
    return trimmed(e.name);
}

bool FatAdapter::extract(RecordId record, const std::string& outputPath, OutputPathClaims&) {
    return m_engine.saveFile(outputPath, &entry(record));
}

void FatAdapter::requestStop() { m_engine.m_bStop = true; }

bool FatAdapter::rename(RecordId record, const std::u16string& newName) {
    auto& e = const_cast<FatEntryRecord&>(entry(record));
    e.name = newName;
    // outputName reads the copy for tree items while name() reads the record; changing the record
    // alone would still save under the old name.
    if (e.index < m_engine.m_resultEntries.size()) m_engine.m_resultEntries[e.index].name = newName;
    return true;
}

}  // namespace halvern
