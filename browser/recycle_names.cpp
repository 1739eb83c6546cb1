/*
 * Gives deleted files in the recycle bin their former names back. For each bin folder on the
 * tree's first level, and each folder directly inside it, the work runs in two passes: the index
 * files are extracted one by one to a temporary folder and parsed into a map, then the entries
 * whose names match the derived data names are renamed in the engine's records. Reading has to be
 * finished before renaming starts, because the second pass needs the complete map. An index file
 * that cannot be extracted, read or parsed is passed over, and its data entry keeps its "$R" name.
 */
#include "browser/recycle_names.h"

#include <unordered_set>
#include <vector>

#include "browser/walks.h"
#include "common/endian.h"
#include "common/output_name.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace halvern {
namespace {

constexpr size_t kPathOffsetV1 = 0x18;
constexpr size_t kLengthOffsetV2 = 0x18;
constexpr size_t kPathOffsetV2 = 0x1C;

// The search goes on after each hit, so replaced text is not looked at again. `from` must not be
// empty: an empty one would be found at the same place forever.
std::u16string replaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
    std::u16string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::u16string_view::npos; at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::optional<std::u16string> recycleStoredName(std::span<const std::byte> data) {
    if (data.size() >= kMaxRecycleInfoBytes) return std::nullopt;
    size_t start = kPathOffsetV1;
    // The path's room in characters, an odd last byte dropped: 544 bytes leave (544 - 24) / 2 =
    // 260. Data that ends at or before the path's start gives 0 and so, further down, no name.
    size_t units = data.size() > start ? (data.size() - start) / 2 : 0;
    // Only a version of exactly 2 selects the second layout; any other value, or data too short to
    // hold a version, is read with the first.
    if (data.size() >= 8 && loadLe64(data, 0) == 2) {
        if (!fitsIn(data.size(), kLengthOffsetV2, 4)) return std::nullopt;
        start = kPathOffsetV2;
        units = data.size() > start ? (data.size() - start) / 2 : 0;
        // The stored length is not relied on beyond the data: a 48-byte file claiming 1000
        // characters is read for (48 - 28) / 2 = 10.
        units = std::min<size_t>(units, loadLe32(data, kLengthOffsetV2));
    }
    std::u16string path;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(loadLe16(data, start + 2 * i));
        if (c == 0) break;
        path.push_back(c);
    }
    // "C:\docs\a.txt" gives "a.txt"; a path without a backslash is taken whole, and one ending in
    // a backslash leaves an empty name, which is refused.
    const size_t slash = path.rfind(u'\\');
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.size() > kMaxStoredNameUnits) return std::nullopt;
    return name;
}

bool isRecycleFolderItem(const ResultTree& tree, TreeItem item, int32_t folderIconIndex) {
    if (tree.GetItemImage(item) != folderIconIndex) return false;
    const std::u16string text = tree.GetItemText(item);
    return text == u"$RECYCLE.BIN" || text == u"$RECYCLEBIN";
}

void readRecycleInfo(EngineAdapter& engine, RecordId folder, std::map<std::u16string, std::u16string>& names) {
    std::string temp;
    std::unordered_set<uintptr_t> seen{engine.key(folder)};
    forEachChildRecord(engine, folder, seen, [&](RecordId e) {
        const std::u16string name = engine.name(e);
        if (name.rfind(u"$I", 0) != 0 || !engine.isFile(e)) return true;
        // Made at the first index file found, so a folder without any leaves the disk untouched.
        if (temp.empty()) temp = platform::makePrivateTempFolder("recycle");
        if (temp.empty()) return false;
        // The claims start afresh for each file, as the previous copy is already removed and its
        // name is free again.
        OutputPathClaims claims;
        const std::string path = claims.claim(temp, engine.outputName(e, SaveSource::TreeItem), engine.key(e), false);
        if (engine.extract(e, path, claims)) {
            platform::ReadOnlyFile copy;
            if (copy.open(path)) {
                const int64_t size = copy.size();
                // The size is checked before it is used to allocate the buffer; a negative one is
                // refused as well.
                if (size >= 0 && uint64_t(size) < kMaxRecycleInfoBytes) {
                    std::vector<std::byte> content(static_cast<size_t>(size));
                    if (copy.readExact(0, content.data(), content.size())) {
                        if (auto stored = recycleStoredName(content)) names[name] = std::move(*stored);
                    }
                }
            }
        }
        // Also done when extraction failed, since a partial copy may have been left. At most one
        // copy lies in the folder at a time.
        platform::removeFile(path);
        return true;
    });
    if (!temp.empty()) platform::removeTree(temp);
}

void renameRecycledEntries(EngineAdapter& engine, RecordId folder,
                           const std::unordered_map<std::u16string, std::u16string>& storedByDataName) {
    if (storedByDataName.empty()) return;
    const bool exact = engine.row().kind == EngineKind::Ntfs;
    std::unordered_set<uintptr_t> seen{engine.key(folder)};
    forEachChildRecord(engine, folder, seen, [&](RecordId a) {
        const std::u16string name = exact ? engine.name(a) : trimmedRight(engine.name(a));
        // An entry whose name is empty, or blank before trimming, cannot match an index file.
        if (name.empty()) return true;
        if (auto it = storedByDataName.find(name); it != storedByDataName.end()) engine.rename(a, it->second);
        return true;
    });
}

void restoreRecycleBinNames(const ResultTree& tree, EngineAdapter& engine, int32_t folderIconIndex,
                            std::map<std::u16string, std::u16string>& names) {
    const TreeItem root = tree.GetRootItem();
    if (root == kNoTreeItem) return;
    auto restoreIn = [&](RecordId folder) {
        // Cleared for each folder, so an index file in one user's folder cannot rename an entry in
        // another's.
        names.clear();
        readRecycleInfo(engine, folder, names);
        // Each data file is named like its index file with $R for $I.
        std::unordered_map<std::u16string, std::u16string> storedByDataName;
        // An index file "$IA1B2C3.txt" yields the key "$RA1B2C3.txt", mapped to the name stored
        // inside it.
        for (const auto& [indexName, stored] : names) storedByDataName[replaceAll(indexName, u"$I", u"$R")] = stored;
        renameRecycledEntries(engine, folder, storedByDataName);
    };
    std::unordered_set<TreeItem> seenItems;
    for (TreeItem c = tree.GetChildItem(root); c != kNoTreeItem; c = tree.GetNextSiblingItem(c)) {
        if (!seenItems.insert(c).second) break;
        if (!isRecycleFolderItem(tree, c, folderIconIndex)) continue;
        // The item's text and image say nothing about its record, so the record is checked to
        // exist and to be a folder before its children are walked.
        const RecordId bin = engine.recordOf(tree.GetItemData(c));
        if (bin == kNoRecord || !engine.isFolder(bin)) continue;
        // Windows keeps one folder per user inside the bin, on every file
        // system; older FAT volumes hold the pairs in the bin itself.
        restoreIn(bin);
        // A set of its own: the passes inside restoreIn have already marked the bin's children in
        // theirs, and sharing one would end this pass at the first child.
        std::unordered_set<uintptr_t> seen{engine.key(bin)};
        forEachChildRecord(engine, bin, seen, [&](RecordId user) {
            if (engine.isFolder(user)) restoreIn(user);
            return true;
        });
    }
}

}  // namespace halvern
