#include "browser/engine_adapter.h"

namespace halvern {
namespace {

using enum ScanWorker;
using enum FolderChildRule;

// One row per engine, in the order the file-system names are compared.
// Columns: kind, label, file-system names, status before the engine is made,
// workers (standard, advanced, deep), new children take the folder's check,
// double click replaces the placeholder, expanding skips empty names,
// expanding empties the list, placeholder step expands the root, dump shows
// the path, recycle names, folder-child rule, file counted before written.
constexpr EngineRow kEngineRows[] = {
    {EngineKind::Ntfs, u"NTFS", {u"ntfs", u""}, u"ntfs partition selected....", Ntfs, NtfsAdvanced, Ntfs,
     true, true, true, false, false, false, true, CreateUnlessEmptyEnterUnlessDot, true},
    {EngineKind::Fat32, u"FAT32", {u"fat32", u""}, u"", Fat32, Fat32Advanced, None,
     false, false, false, true, false, false, true, CreateUnlessEmptyAlwaysEnter, true},
    {EngineKind::Fat16, u"FAT16", {u"fat16", u"fat"}, u"", Fat16, Fat16Advanced, None,
     false, false, false, true, false, false, false, CreateUnlessEmptyAlwaysEnter, true},
    {EngineKind::Ext, u"ext2/3/4", {u"extX", u""}, u"", Ext, None, None,
     false, false, false, false, true, true, false, AlwaysCreateAndEnter, false},
    {EngineKind::ExFat, u"exFAT", {u"fat64", u"exFat"}, u"", ExFat, ExFatAdvanced, None,
     false, false, false, true, false, true, true, CreateUnlessEmptyAlwaysEnter, true},
    {EngineKind::HfsPlus, u"HFS+", {u"HFS+", u""}, u"HFS+ partition selected....", HfsPlus, HfsPlus, HfsPlus,
     false, false, false, true, false, true, false, AlwaysCreateAndEnter, false},
};

char16_t upperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

}  // namespace

const EngineRow& engineRow(EngineKind kind) {
    for (const auto& row : kEngineRows) {
        if (row.kind == kind) return row;
    }
    return kEngineRows[0];
}

bool sameFileSystemName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    }
    return true;
}

const EngineRow* engineRowForFileSystem(std::u16string_view fileSystemName) {
    for (const auto& row : kEngineRows) {
        for (auto name : row.fileSystemNames) {
            if (!name.empty() && sameFileSystemName(fileSystemName, name)) return &row;
        }
    }
    return nullptr;
}

ScanWorker workerFor(const EngineRow& row, int32_t scanMode) {
    switch (scanMode) {
        case kScanStandard: return row.standardWorker;
        case kScanAdvanced: return row.advancedWorker;
        case kScanDeep: return row.deepWorker;
        default: return ScanWorker::None;
    }
}

}  // namespace halvern
