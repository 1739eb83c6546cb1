/*
 * Presents the NTFS engine's entry array to the browser walks. A record is the address of an array
 * element, which recordOf checks before handing it out; recordAt turns a position into such an
 * address and sends it through the same checks. The accessors then only cast back, so a record
 * stays usable just as long as m_entries is not resized.
 */
#include "browser/ntfs_adapter.h"

#include <string>

#include "browser/walks.h"
#include "filesystems/ntfs/ntfs.h"

namespace halvern {

RecordId NtfsAdapter::recordOf(TreeItemData data) const {
    const auto& entries = m_engine.m_entries;
    if (data == 0 || entries.empty()) return kNoRecord;
    const uintptr_t base = reinterpret_cast<uintptr_t>(entries.data());
    const uintptr_t address = uintptr_t(data);
    // Tested before subtracting, because the unsigned difference would wrap for a lower address.
    if (address < base) return kNoRecord;
    const uintptr_t offset = address - base;
    // The offset must be a whole number of elements: three element sizes past the base is element
    // 3, but eight bytes further on is inside that element and is refused.
    if (offset % sizeof(NtfsEntryRecord) != 0 || offset / sizeof(NtfsEntryRecord) >= entries.size()) return kNoRecord;
    const NtfsEntryRecord& e = entries[offset / sizeof(NtfsEntryRecord)];
    if (!e.isFileTag() || e.index >= entries.size()) return kNoRecord;
    return RecordId(address);
}

RecordId NtfsAdapter::recordAt(int64_t position) const {
    const auto& entries = m_engine.m_entries;
    // Position 0 counts as no link, so element 0 can be reached through recordOf but not through a
    // child or sibling link.
    if (position <= 0 || uint64_t(position) >= entries.size()) return kNoRecord;
    return recordOf(TreeItemData(reinterpret_cast<uintptr_t>(&entries[size_t(position)])));
}

const NtfsEntryRecord& NtfsAdapter::entry(RecordId record) const {
    return *reinterpret_cast<const NtfsEntryRecord*>(uintptr_t(record));
}

std::u16string NtfsAdapter::name(RecordId record) const { return entry(record).name; }

bool NtfsAdapter::isFolder(RecordId record) const { return entry(record).isFolder(); }

RecordId NtfsAdapter::firstChild(RecordId record) const { return recordAt(entry(record).firstChild); }

RecordId NtfsAdapter::nextSibling(RecordId record) const { return recordAt(entry(record).nextSibling); }

bool NtfsAdapter::shownDeleted(RecordId, RecordId child) const { return !entry(child).inUse(); }

FileTimeText NtfsAdapter::listRow(RecordId record) { return m_engine.getListRow(&entry(record)); }

std::u16string NtfsAdapter::listSizeText(RecordId record) {
    return m_engine.getFileSizeString(int64_t(entry(record).index));
}

std::u16string NtfsAdapter::sizeLineText(RecordId record) { return listSizeText(record); }

std::u16string NtfsAdapter::outputName(RecordId record, SaveSource) const { return trimmed(entry(record).name); }

bool NtfsAdapter::writtenBySave(RecordId record, SaveSource source) const {
    // The entry is left out only when it is saved from the tree; a checked search result with this
    // name is written.
    return !(source == SaveSource::TreeItem && entry(record).name == u"$BadClus");
}

bool NtfsAdapter::extract(RecordId record, const std::string& outputPath, OutputPathClaims& claims) {
    // The engine is given the entry's number and a folder instead of a full path, so the last
    // component is cut off: "/out/a.txt" gives "/out", "/a.txt" gives "/", and a bare "a.txt"
    // gives ".".
    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0                 ? std::string("/")
                                                            : outputPath.substr(0, slash);
    NtfsSaveReport report;
    return m_engine.saveFile(std::to_string(entry(record).index), folder, &report, &claims);
}

// Must stay equal to the key the engine claims under, since extract passes it the same claims the
// caller used for outputPath.
uintptr_t NtfsAdapter::key(RecordId record) const { return uintptr_t(entry(record).index) + 1; }

void NtfsAdapter::requestStop() { m_engine.m_bStop = true; }

bool NtfsAdapter::rename(RecordId record, const std::u16string& newName) {
    // The record is one of m_entries' elements (recordOf checked it).
    auto& e = const_cast<NtfsEntryRecord&>(entry(record));
    // Changes the entry in memory, so name and outputName answer with the new name from here on.
    e.name = newName;
    return true;
}

}  // namespace halvern
