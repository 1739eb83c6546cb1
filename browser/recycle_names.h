#pragma once
// Recycle-bin names: at the end of a scan, the "$R" data entries of the
// volume's recycle-bin folder get back the names their files had before
// deletion, read from the matching "$I" index files.
//
// Index-file layouts (both little-endian, UTF-16 path):
//   version 1: 0x00 u64 version (1), 0x08 u64 file size, 0x10 u64 deletion
//              time, 0x18 the path, up to its first zero character;
//   version 2: the same header, 0x18 u32 the path's length in characters
//              (its terminating zero included), 0x1C the path.
// The stored name is the part of the path after its last "\".
//
// Thread: the scan worker, after the placeholder step and before the
// worker's ending; the interface thread keeps tree actions away from the
// records until then.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "browser/engine_adapter.h"
#include "common/tree_sink.h"

namespace halvern {

// Index files of this size or more are not read.
constexpr size_t kMaxRecycleInfoBytes = 2048;
// A stored name longer than one Windows path component renames nothing.
constexpr size_t kMaxStoredNameUnits = 255;

// The stored name of an index file's bytes; nullopt for a file too large,
// a name that is empty or too long.
std::optional<std::u16string> recycleStoredName(std::span<const std::byte> indexFile);

// A first-level folder item whose text is exactly "$RECYCLE.BIN" or
// "$RECYCLEBIN" and whose image is the folder image.
bool isRecycleFolderItem(const ResultTree& tree, TreeItem item, int32_t folderIconIndex);

// Reads the index files directly inside `folder` (through the engine's own
// extraction into a private temporary folder, removed afterwards) into
// `names` (index-file name -> stored name).
void readRecycleInfo(EngineAdapter& engine, RecordId folder, std::map<std::u16string, std::u16string>& names);

// Renames, in one pass over `folder`, each child named like a key of
// `storedByDataName` (white space at the end ignored except on NTFS) to
// that key's stored name.
void renameRecycledEntries(EngineAdapter& engine, RecordId folder,
                           const std::unordered_map<std::u16string, std::u16string>& storedByDataName);

// The whole step over the tree's first level: the index files directly
// inside each recycle folder and one folder level inside it (Windows keeps a
// folder per user there). `names` keeps the last folder's pairs.
void restoreRecycleBinNames(const ResultTree& tree, EngineAdapter& engine, int32_t folderIconIndex,
                            std::map<std::u16string, std::u16string>& names);

}  // namespace halvern
