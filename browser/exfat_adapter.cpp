/*
 * Answers the browser's walks for exFAT, using the address of an element of the engine's m_entries
 * as the record id. Item data and record links both pass through idOf before they become ids, and
 * the accessors then dereference an id without testing it again. A name can be held twice, in the
 * record and in m_resultEntries at the record's index.
 */
#include "browser/exfat_adapter.h"

#include <string>

#include "browser/walks.h"
#include "filesystems/exfat/exfat.h"

namespace halvern {

RecordId ExFatAdapter::idOf(const ExFatEntryRecord* record) const {
    const auto& entries = m_engine.m_entries;
    if (!record || entries.empty()) return kNoRecord;
    const uintptr_t base = reinterpret_cast<uintptr_t>(entries.data());
    const uintptr_t address = reinterpret_cast<uintptr_t>(record);
    if (address < base) return kNoRecord;
    const uintptr_t offset = address - base;
    // An offset of one and a half records fails the remainder test; one of exactly size() records,
    // just past the end, fails the range test.
    if (offset % sizeof(ExFatEntryRecord) != 0 || offset / sizeof(ExFatEntryRecord) >= entries.size())
        return kNoRecord;
    return RecordId(address);
}

RecordId ExFatAdapter::recordOf(TreeItemData data) const {
    return idOf(reinterpret_cast<const ExFatEntryRecord*>(uintptr_t(data)));
}

// Precondition: `record` came from recordOf or a link method and is not kNoRecord, as nothing is
// tested here.
ExFatEntryRecord& ExFatAdapter::entry(RecordId record) const {
    return *reinterpret_cast<ExFatEntryRecord*>(uintptr_t(record));
}

const std::u16string& ExFatAdapter::resultName(const ExFatEntryRecord& e) const {
    const auto& results = m_engine.m_resultEntries;
    return e.index < results.size() ? results[e.index].name : e.name;
}

std::u16string ExFatAdapter::name(RecordId record) const { return entry(record).name; }

bool ExFatAdapter::isFolder(RecordId record) const { return entry(record).isFolder(); }

RecordId ExFatAdapter::firstChild(RecordId record) const { return idOf(entry(record).firstChild); }

RecordId ExFatAdapter::nextSibling(RecordId record) const { return idOf(entry(record).nextSibling); }

bool ExFatAdapter::shownDeleted(RecordId folder, RecordId child) const {
    if (entry(child).deleted()) return true;
    // The folder may be kNoRecord, which entry() must not dereference, so it is checked first; the
    // child's own flag then decides alone.
    return recordOf(TreeItemData(folder)) != kNoRecord && entry(folder).deleted();
}

FileTimeText ExFatAdapter::listRow(RecordId record) { return m_engine.getListRow(&entry(record)); }

std::u16string ExFatAdapter::listSizeText(RecordId record) { return m_engine.getFileSizeString(&entry(record)); }

std::u16string ExFatAdapter::sizeLineText(RecordId record) {
    const std::string kb = std::to_string(Fat64Class::fileBytes(entry(record)) / 1024) + " kb";
    return std::u16string(kb.begin(), kb.end());
}

std::u16string ExFatAdapter::outputName(RecordId record, SaveSource source) const {
    const ExFatEntryRecord& e = entry(record);
    return source == SaveSource::ResultRow ? trimmed(e.name) : resultName(e);
}

bool ExFatAdapter::extract(RecordId record, const std::string& outputPath, OutputPathClaims&) {
    return m_engine.saveFile(outputPath, &entry(record));
}

std::u16string ExFatAdapter::searchName(RecordId record) const { return trimmed(resultName(entry(record))); }

bool ExFatAdapter::rename(RecordId record, const std::u16string& newName) {
    ExFatEntryRecord& e = entry(record);
    e.name = newName;
    // Tree saves and the search read this copy while the tree's labels read the record, so both
    // must change together.
    auto& results = m_engine.m_resultEntries;
    if (e.index < results.size()) results[e.index].name = newName;
    return true;
}

void ExFatAdapter::requestStop() { m_engine.m_bStop = true; }

}  // namespace halvern
