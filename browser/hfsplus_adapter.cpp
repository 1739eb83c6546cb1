/*
 * Answers the browser walks' questions about a record from the HFS+ catalog. A record is the
 * entry's CNID widened to RecordId: recordOf and link hand one out after a successful lookup. The
 * accessors look the entry up again through entry(), which dereferences the result unchecked, so
 * they must be given a record from those two, not kNoRecord.
 */
#include "browser/hfsplus_adapter.h"

#include <cstdio>

#include "browser/walks.h"
#include "common/text.h"
#include "filesystems/hfsplus/hfsplus.h"

namespace halvern {

RecordId HfsPlusAdapter::recordOf(TreeItemData data) const {
    // The range test has to come before the cast below: 0x100000010 would otherwise be cut to 0x10
    // and pass for another entry.
    if (data == 0 || data > UINT32_MAX) return kNoRecord;
    return m_engine.entryOf(uint32_t(data)) ? RecordId(data) : kNoRecord;
}

const HfsCatalogEntry& HfsPlusAdapter::entry(RecordId record) const { return *m_engine.entryOf(uint32_t(record)); }

RecordId HfsPlusAdapter::link(int32_t cnid) const { return cnid < 1 ? kNoRecord : recordOf(TreeItemData(cnid)); }

std::u16string HfsPlusAdapter::name(RecordId record) const { return entry(record).name; }

bool HfsPlusAdapter::isFolder(RecordId record) const { return entry(record).recordType == 1; }

// An entry whose type is neither 1 nor 2 is neither folder nor file, so a walk that asks both
// questions passes over it.
bool HfsPlusAdapter::isFile(RecordId record) const { return entry(record).recordType == 2; }

RecordId HfsPlusAdapter::firstChild(RecordId record) const { return link(entry(record).firstChild); }

RecordId HfsPlusAdapter::nextSibling(RecordId record) const { return link(entry(record).nextSibling); }

bool HfsPlusAdapter::shownDeleted(RecordId, RecordId) const { return false; }

FileTimeText HfsPlusAdapter::listRow(RecordId record) { return m_engine.getListRow(entry(record)); }

std::u16string HfsPlusAdapter::listSizeText(RecordId record) { return m_engine.getFileSizeString(entry(record)); }

std::u16string HfsPlusAdapter::sizeLineText(RecordId record) {
    char buf[32];
    // Whole kilobytes, rounded down: 1023 bytes give "0 kb", 2048 give "2 kb".
    std::snprintf(buf, sizeof buf, "%ld", long(entry(record).logicalSize / 1024));
    return fromAscii(buf) + u" kb";
}

std::u16string HfsPlusAdapter::outputName(RecordId record, SaveSource source) const {
    // Folders and search rows go without their surrounding blanks; a file
    // item keeps its name as stored (the output-name rule still applies).
    const HfsCatalogEntry& e = entry(record);
    if (source == SaveSource::ResultRow || e.recordType == 1) return trimmed(e.name);
    return e.name;
}

bool HfsPlusAdapter::writtenBySave(RecordId record, SaveSource) const { return entry(record).recordType == 2; }

bool HfsPlusAdapter::extract(RecordId record, const std::string& outputPath, OutputPathClaims&) {
    return m_engine.saveFile(outputPath, entry(record));
}

bool HfsPlusAdapter::searchEntersFolder(RecordId record) const {
    // The parent is read as signed, so 0 and values from 0x80000000 up both keep the folder out of
    // the search.
    return int32_t(entry(record).parentId) > 0 && isFolder(record);
}

bool HfsPlusAdapter::searchTestsFile(RecordId record) const {
    return int32_t(entry(record).parentId) > 0 && isFile(record);
}

std::optional<std::u16string> HfsPlusAdapter::searchFolderComponent(RecordId record) const {
    return trimmed(entry(record).name);
}

void HfsPlusAdapter::requestStop() { m_engine.m_bStop = true; }

}  // namespace halvern
