// The FAT walker: boot sector, FAT lookups, the directory walk, linking and
// the first tree level. Extraction and list texts are in fat_extract.cpp.
#include "filesystems/fat/fat_walker.h"

#include <algorithm>
#include <cstring>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/icon_index.h"
#include "common/text.h"
#include "image/reader_access.h"

namespace halvern {

using namespace fat_layout;

namespace {

// FAT pieces are read and kept in units of this size; at most
// kMaxFatChunks of them stay cached (16 MiB), so a FAT32 FAT of any size
// costs bounded memory.
constexpr uint64_t kFatChunkBytes = 64 * 1024;
constexpr size_t kMaxFatChunks = 256;
// Folder levels the walk goes into below the root; deeper folders on a
// damaged volume keep their record but are not read.
constexpr size_t kMaxFolderDepth = 256;
// The status line is written once per this many records.
constexpr uint32_t kStatusEvery = 512;

}  // namespace

// One directory being read: its pieces (the FAT16 root region, or one
// cluster each) and where the walk stands in them.
struct FatWalker::Level {
    struct Piece {
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };
    uint32_t folderIndex = 0;
    std::vector<Piece> pieces;
    size_t piece = 0;
    size_t slot = 0;
    uint32_t slotsSeen = 0;
    bool loaded = false;
    bool ended = false;
    std::vector<uint8_t> buffer;
    // A subdirectory's first slot must be its "." entry (pointing at
    // `selfCluster` when `dotMustPointHere`).
    bool expectDot = false;
    bool dotMustPointHere = false;
    uint32_t selfCluster = 0;
    // Long-name parts met since the last short entry, in slot order.
    std::vector<LongNamePart> longName;
    // First cluster -> record index of the folders recorded in this directory.
    std::unordered_map<uint32_t, uint32_t> folderByCluster;
};

FatWalker::FatWalker(FatKind kind) : m_kind(kind) {}

FatWalker::~FatWalker() = default;

bool FatWalker::readAt(uint64_t offset, void* buffer, size_t count) {
    if (!m_pReader) {
        std::memset(buffer, 0, count);
        return false;
    }
    if (offset > uint64_t(INT64_MAX)) {
        std::memset(buffer, 0, count);
        return false;
    }
    return readBytes(*m_pReader, int64_t(offset), buffer, count);
}

bool FatWalker::initTreeRoot(readWriteInterface* reader) {
    m_pReader = reader;
    if (reader) {
        std::lock_guard guard(reader->accessMutex);
        reader->baseOffset = m_volume.startSector * kSectorSize;
        reader->seek(0, 0);
    }
    if (m_pTree) m_rootItem = m_pTree->InsertItem(theApp.m_strRootItemText, kIconFolder, kIconFolder);
    return true;
}

bool FatWalker::readBootSector() {
    m_bootSectorValid = false;
    m_geometry.reset();
    m_fatChunks.clear();
    m_bootSector.fill(0);
    readAt(0, m_bootSector.data(), m_bootSector.size());
    const auto probe = probeFat(std::as_bytes(std::span(m_bootSector)));
    m_bootRefusal = probe.refusal;
    if (!probe) return false;
    if (probe->kind != m_kind) {
        m_bootRefusal = ProbeRefusal::WrongSignature;
        return false;
    }
    auto geometry = fatGeometry(*probe);
    if (!geometry) {
        m_bootRefusal = ProbeRefusal::BadLayout;
        return false;
    }
    // A volume that claims more than the disk holds: clusters past the
    // disk's end are none of its clusters.
    if (m_pReader) {
        const uint64_t readable = readableBytes(*m_pReader, geometry->totalBytes);
        if (readable < geometry->totalBytes) {
            const uint64_t clusters =
                readable > geometry->dataStart ? (readable - geometry->dataStart) / geometry->clusterBytes : 0;
            geometry->maxCluster = uint32_t(std::min<uint64_t>(geometry->maxCluster, clusters + 1));
        }
    }
    m_geometry = geometry;
    m_sectorsPerCluster = uint8_t(std::min<uint32_t>(probe->sectorsPerCluster, 255));
    m_clusterSize = int64_t(geometry->clusterBytes);
    m_fatOffsetBytes = int64_t(geometry->fatOffset);
    m_fatBytes = int64_t(geometry->fatBytes);
    m_rootDirOffset = int64_t(geometry->rootDirOffset);
    m_rootDirBytes = int64_t(geometry->rootDirBytes);
    m_dataStart = int64_t(geometry->dataStart);
    m_bootSectorValid = true;
    return true;
}

// ---- the FAT ----

std::optional<uint32_t> FatWalker::fatEntry(uint32_t cluster) {
    if (!m_geometry) return std::nullopt;
    const FatGeometry& g = *m_geometry;
    const uint64_t at = uint64_t(cluster) * g.entryBytes();
    if (!fitsIn(g.fatBytes, at, g.entryBytes())) return std::nullopt;
    std::lock_guard lock(m_engineLock);
    const uint64_t chunk = at / kFatChunkBytes;
    auto it = m_fatChunks.find(chunk);
    if (it == m_fatChunks.end()) {
        if (m_fatChunks.size() >= kMaxFatChunks) m_fatChunks.clear();
        const uint64_t start = chunk * kFatChunkBytes;
        std::vector<uint8_t> bytes(size_t(std::min(kFatChunkBytes, g.fatBytes - start)));
        // An unreadable piece reads as zeros: free clusters, chains end.
        readAt(g.fatOffset + start, bytes.data(), bytes.size());
        it = m_fatChunks.emplace(chunk, std::move(bytes)).first;
    }
    const uint8_t* p = it->second.data() + (at - chunk * kFatChunkBytes);
    return g.kind == FatKind::Fat32 ? loadLe32(p) : uint32_t(loadLe16(p));
}

FatValue FatWalker::fatValue(uint32_t cluster) {
    const auto raw = fatEntry(cluster);
    if (!raw) return FatValue::Invalid;
    return classifyFatValue(*raw, *m_geometry);
}

void FatWalker::preloadFat(uint32_t lastCluster) {
    if (!m_geometry) return;
    const uint64_t end = std::min<uint64_t>(uint64_t(lastCluster) + 1, m_geometry->fatEntries);
    const uint64_t perChunk = kFatChunkBytes / m_geometry->entryBytes();
    for (uint64_t c = 0; c < end && m_fatChunks.size() < kMaxFatChunks; c += perChunk) fatEntry(uint32_t(c));
}

uint32_t FatWalker::getNextCluster(uint32_t cluster) {
    const uint32_t end = m_kind == FatKind::Fat32 ? kFat32Mask : 0xFFFF;
    if (theApp.m_bDriveFormatted || !m_geometry || !m_geometry->validCluster(cluster)) return end;
    const auto raw = fatEntry(cluster);
    if (!raw || classifyFatValue(*raw, *m_geometry) != FatValue::Next) return end;
    return maskedFatValue(*raw, m_kind);
}

std::vector<uint32_t> FatWalker::clusterChain(uint32_t first, uint64_t maxClusters,
                                              std::unordered_set<uint32_t>& visited) {
    std::vector<uint32_t> chain;
    if (!m_geometry) return chain;
    uint32_t c = first;
    while (chain.size() < maxClusters && m_geometry->validCluster(c) && visited.insert(c).second) {
        chain.push_back(c);
        const auto raw = fatEntry(c);
        if (!raw || classifyFatValue(*raw, *m_geometry) != FatValue::Next) break;
        c = maskedFatValue(*raw, m_kind);
    }
    return chain;
}

void FatWalker::freeBuffers() {
    std::lock_guard lock(m_engineLock);
    m_fatChunks.clear();
}

uint32_t FatWalker::firstClusterOf(const FatEntryRecord& record) const {
    return m_kind == FatKind::Fat32 ? (uint32_t(record.firstClusterHigh) << 16) | record.firstClusterLow
                                    : record.firstClusterLow;
}

// ---- names ----

std::optional<std::u16string> FatWalker::longNameFor(const std::vector<LongNamePart>& parts, const DirEntry& entry) {
    if (parts.empty() || parts.size() > kMaxLongNameParts) return std::nullopt;
    const uint8_t checksum = parts.front().checksum;
    for (const auto& p : parts)
        if (p.checksum != checksum || p.type != 0) return std::nullopt;
    if (entry.isDeleted()) {
        // The short entry's first byte is lost, so its checksum cannot be
        // checked; a run deleted with it belongs to it.
        for (const auto& p : parts)
            if (!p.deleted()) return std::nullopt;
    } else {
        if (checksum != shortNameChecksum(entry.shortName)) return std::nullopt;
        // Live parts count down to 1 towards the short entry, the first of
        // them marked as the last part.
        const size_t n = parts.size();
        for (size_t k = 0; k < n; ++k) {
            const LongNamePart& p = parts[k];
            if (p.deleted()) continue;
            if (p.number() != n - k || p.isLast() != (k == 0)) return std::nullopt;
        }
    }
    std::u16string name;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += it->text;
    // A 0xFFFF fill without its terminator ends the name too.
    if (const size_t fill = name.find(u'\xFFFF'); fill != std::u16string::npos) name.resize(fill);
    if (name.empty()) return std::nullopt;
    return name;
}

FatEntryRecord FatWalker::recordFromEntry(const DirEntry& entry, const std::u16string* longName) {
    FatEntryRecord r;
    r.attribute = entry.attribute;
    r.createTimeTenths = entry.createTimeTenths;
    r.createTime = entry.createTime;
    r.createDate = entry.createDate;
    r.accessDate = entry.accessDate;
    r.firstClusterHigh = entry.firstClusterHigh;
    r.writeTime = entry.writeTime;
    r.writeDate = entry.writeDate;
    r.firstClusterLow = entry.firstClusterLow;
    r.size = entry.size;
    r.deleted = entry.isDeleted() ? 1 : 0;
    if (longName)
        r.name = *longName;
    else if (isVolumeLabelAttribute(entry.attribute))
        r.name = volumeLabelText(entry);
    else
        r.name = shortNameText(entry);
    return r;
}

// ---- the directory walk ----

const uint8_t* FatWalker::nextSlot(Level& level) {
    for (;;) {
        if (level.ended || level.slotsSeen >= kMaxDirectoryEntries) return nullptr;
        if (!level.loaded) {
            if (level.piece >= level.pieces.size()) return nullptr;
            if (stopRequested()) return nullptr;
            const Level::Piece& piece = level.pieces[level.piece];
            level.buffer.resize(size_t(piece.bytes));
            readAt(piece.offset, level.buffer.data(), level.buffer.size());
            level.loaded = true;
            level.slot = 0;
        }
        if ((level.slot + 1) * kDirEntrySize > level.buffer.size()) {
            level.loaded = false;
            ++level.piece;
            continue;
        }
        const uint8_t* p = level.buffer.data() + level.slot * kDirEntrySize;
        ++level.slot;
        ++level.slotsSeen;
        return p;
    }
}

std::vector<FatEntryRecord> FatWalker::findEntriesRecursively() {
    m_entries.clear();
    m_resultEntries.clear();
    FatEntryRecord root;
    root.attribute = kAttrDirectory;
    root.name = u"DUMMY ENTRY";
    m_entries.push_back(root);
    if (!m_geometry) return m_entries;
    const FatGeometry& g = *m_geometry;
    // The drive-formatted mode follows no FAT: a folder is its first cluster.
    const uint64_t maxDirClusters =
        theApp.m_bDriveFormatted ? 1 : std::max<uint64_t>(1, uint64_t(kMaxDirectoryEntries) * kDirEntrySize / g.clusterBytes);

    std::vector<Level> stack;
    {
        Level top;
        if (m_kind == FatKind::Fat16) {
            if (g.rootDirBytes > 0) top.pieces.push_back({g.rootDirOffset, g.rootDirBytes});
        } else {
            for (uint32_t c : m_rootClusters) top.pieces.push_back({g.clusterOffset(c), g.clusterBytes});
        }
        stack.push_back(std::move(top));
    }

    while (!stack.empty()) {
        Level& level = stack.back();
        const uint8_t* slot = nextSlot(level);
        if (!slot) {
            stack.pop_back();
            continue;
        }
        const auto bytesOfSlot = std::as_bytes(std::span(slot, kDirEntrySize));
        const DirEntry entry = *decodeDirEntry(bytesOfSlot);
        if (entry.isFree()) {
            level.ended = true;  // the end of the directory's entries
            continue;
        }
        if (level.expectDot) {
            level.expectDot = false;
            const bool dot = entry.isDotEntry() && entry.shortName[1] == ' ' && isDirectoryAttribute(entry.attribute);
            if (!dot || (level.dotMustPointHere && entry.firstCluster(m_kind) != level.selfCluster)) {
                // The cluster holds no directory (reused, or garbage): the
                // folder keeps its record and nothing else.
                stack.pop_back();
            }
            continue;
        }
        if (entry.isLongName()) {
            if (auto part = decodeLongNamePart(bytesOfSlot)) {
                if (level.longName.size() >= kMaxLongNameParts) level.longName.erase(level.longName.begin());
                level.longName.push_back(std::move(*part));
            }
            continue;
        }
        if (entry.isDotEntry()) {
            level.longName.clear();
            continue;
        }
        const auto longName = longNameFor(level.longName, entry);
        level.longName.clear();
        FatEntryRecord record = recordFromEntry(entry, longName ? &*longName : nullptr);
        record.parentIndex = level.folderIndex;
        record.index = uint32_t(m_entries.size());
        if (!record.isFolder()) {
            m_entries.push_back(std::move(record));
            continue;
        }

        const uint32_t cluster = entry.firstCluster(m_kind);
        const bool deleted = record.deleted != 0;
        uint32_t index = record.index;
        bool merged = false;
        if (g.validCluster(cluster)) {
            if (auto it = level.folderByCluster.find(cluster); it != level.folderByCluster.end()) {
                // A deleted copy and a live entry of one folder (a rename
                // leaves one behind): one record, the live entry's.
                FatEntryRecord& earlier = m_entries[it->second];
                if (deleted) continue;
                if (earlier.deleted) {
                    record.parentIndex = earlier.parentIndex;
                    record.index = earlier.index;
                    index = earlier.index;
                    earlier = std::move(record);
                    merged = true;
                }
                // Two live entries of one cluster (damage): the later one is
                // recorded; the cluster is not read twice.
            }
        }
        if (!merged) m_entries.push_back(std::move(record));
        if (!g.validCluster(cluster)) continue;
        level.folderByCluster.emplace(cluster, index);
        if (stack.size() > kMaxFolderDepth) continue;

        Level child;
        child.folderIndex = index;
        child.expectDot = true;
        child.selfCluster = cluster;
        if (deleted) {
            // A deleted folder's chain is gone: its first cluster, while it
            // is still free, is all that can be read of it.
            if (fatValue(cluster) != FatValue::Free || !m_visitedClusters.insert(cluster).second) continue;
            child.dotMustPointHere = true;
            child.pieces.push_back({g.clusterOffset(cluster), g.clusterBytes});
        } else {
            for (uint32_t c : clusterChain(cluster, maxDirClusters, m_visitedClusters))
                child.pieces.push_back({g.clusterOffset(c), g.clusterBytes});
            if (child.pieces.empty()) continue;
        }
        stack.push_back(std::move(child));  // `level` is not used after this
    }
    return m_entries;
}

// ---- linking and the first level ----

void FatWalker::maintainTreeStructure() {
    const size_t n = m_entries.size();
    m_lastChild.assign(n, nullptr);
    for (auto& e : m_entries) e.firstChild = e.nextSibling = nullptr;
    const bool progress = m_kind == FatKind::Fat16;
    if (progress) sendProgressRange(1000);
    uint64_t shown = UINT64_MAX;
    for (size_t i = 0; i < n; ++i) {
        if (progress) {
            const uint64_t pos = uint64_t(i) * 1000 / n;
            if (pos != shown) sendProgressPos(shown = pos);
        }
        addChildEntry(uint32_t(i));
    }
    if (progress) sendProgressPos(1000);
    m_lastChild.clear();
    m_lastChild.shrink_to_fit();
}

void FatWalker::addChildEntry(uint32_t i) {
    if (i >= m_entries.size()) return;
    FatEntryRecord& child = m_entries[i];
    const uint32_t p = child.parentIndex;
    // A record that is its own parent (the root record) or points past the
    // records (or forward, which the walk never writes) stays unlinked.
    if (p >= m_entries.size() || p >= i) return;
    if (m_lastChild.size() != m_entries.size()) {
        // Called on its own: find the parent's last child along the chain.
        m_lastChild.assign(m_entries.size(), nullptr);
        for (size_t k = 0; k < m_entries.size(); ++k) {
            FatEntryRecord* last = m_entries[k].firstChild;
            for (size_t steps = 0; last && last->nextSibling && steps < m_entries.size(); ++steps)
                last = last->nextSibling;
            m_lastChild[k] = last;
        }
    }
    FatEntryRecord& parent = m_entries[p];
    FatEntryRecord* last = m_lastChild[p];
    if (last == &child) return;
    if (!last)
        parent.firstChild = &child;
    else
        last->nextSibling = &child;
    m_lastChild[p] = &child;
}

void FatWalker::createTreeStructure() {
    if (m_entries.empty()) return;
    CUseShGetFileInfo icons;
    uint32_t count = 0;
    uint32_t last = 0;
    size_t steps = 0;
    for (FatEntryRecord* r = m_entries[0].firstChild; r && steps < m_entries.size(); r = r->nextSibling, ++steps) {
        last = r->index;
        if (count++ % kStatusEvery == 0) setStatus(fromAscii("filling entry =" + std::to_string(r->index) + " in tree "));
        if (r->isVolumeLabel() || !m_pTree) continue;
        const bool folder = r->isFolder();
        const int32_t image = folder ? icons.GetFolderIconIndex() : icons.GetFileIconIndex(r->name);
        const TreeItem item = m_pTree->InsertItem(r->name, image, image, m_rootItem,
                                                  TreeItemData(reinterpret_cast<uintptr_t>(r)));
        if (r->deleted) m_pTree->SetItemTextColor(item, kDeletedItemColor);
    }
    if (count > 0) setStatus(fromAscii("filling entry =" + std::to_string(last) + " in tree "));
    if (m_pTree && m_rootItem != kNoTreeItem) m_pTree->Expand(m_rootItem, ExpandCode::Expand);
}

}  // namespace halvern
