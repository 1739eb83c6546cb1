// Boot sector, FAT, directory walk, linking and the tree's first level of
// the exFAT engine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/message_box.h"
#include "common/text.h"
#include "filesystems/exfat/exfat.h"
#include "image/probe_exfat.h"
#include "image/reader_access.h"

namespace halvern {

using namespace exfat_layout;

namespace {

// FAT lookups read this much of the FAT at a time.
constexpr uint64_t kFatBlockBytes = 4096;
// The status line is written once per this many records of the tree fill
// (and for the last one): a human rate, not one redraw per record.
constexpr size_t kStatusEvery = 1024;

std::u16string fillingText(size_t i) {
    char text[48];
    std::snprintf(text, sizeof text, "filling entry =%d in tree ", int(i));
    return fromAscii(text);
}

}  // namespace

bool ClusterRunSet::contains(uint32_t cluster) const {
    auto it = m_runs.upper_bound(cluster);
    if (it == m_runs.begin()) return false;
    --it;
    return cluster < it->second;
}

bool ClusterRunSet::insert(uint32_t cluster) {
    if (contains(cluster)) return false;
    const uint64_t end = uint64_t(cluster) + 1;
    auto next = m_runs.upper_bound(cluster);
    // Joins the run that ends right before it and the one that starts right after.
    if (next != m_runs.begin()) {
        auto prev = std::prev(next);
        if (prev->second == cluster) {
            prev->second = uint32_t(std::min<uint64_t>(end, UINT32_MAX));
            if (next != m_runs.end() && next->first == prev->second) {
                prev->second = next->second;
                m_runs.erase(next);
            }
            return true;
        }
    }
    if (next != m_runs.end() && uint64_t(next->first) == end) {
        const uint32_t last = next->second;
        m_runs.erase(next);
        m_runs.emplace(cluster, last);
        return true;
    }
    m_runs.emplace(cluster, uint32_t(std::min<uint64_t>(end, UINT32_MAX)));
    return true;
}

Fat64Class::Fat64Class() = default;
Fat64Class::~Fat64Class() = default;

bool Fat64Class::readAt(uint64_t offset, void* buffer, size_t count) const {
    if (!m_pReader || offset > uint64_t(INT64_MAX)) {
        std::memset(buffer, 0, count);
        return false;
    }
    return readBytes(*m_pReader, int64_t(offset), buffer, count);
}

bool Fat64Class::initTreeRoot(readWriteInterface* reader) {
    m_pReader = reader;
    if (reader) {
        std::lock_guard guard(reader->accessMutex);
        const int64_t start = m_volume.startSector;
        reader->baseOffset = (start > 0 && start < (INT64_MAX >> 9)) ? start * 512 : 0;
        reader->seek(0, 0);
    }
    if (m_pTree) m_rootItem = m_pTree->InsertItem(theApp.m_strRootItemText, kIconFolder, kIconFolder, kTreeRoot, 0);
    return true;
}

bool Fat64Class::readBootSector() {
    if (!m_pReader || !readAt(0, m_bootSector.data(), m_bootSector.size())) {
        infoBox(nullptr, u"cant read file");
        return false;
    }
    const auto probe = probeExFat(std::as_bytes(std::span(m_bootSector)));
    if (!probe) return false;
    const ExFatBootSector& b = *probe;
    m_bytesPerSector = b.bytesPerSector;
    m_sectorsPerCluster = b.sectorsPerCluster;
    m_sectorsPerClusterShift = m_bootSector[0x6D];
    m_clusterSize = m_bytesPerSector * m_sectorsPerCluster;
    m_fatOffsetBytes = int64_t(uint64_t(b.fatOffset) * m_bytesPerSector);
    m_clusterHeapOffsetBytes = int64_t(uint64_t(b.clusterHeapOffset) * m_bytesPerSector);
    m_rootDirectoryCluster = b.rootDirectoryCluster;
    m_fatBytes = uint64_t(b.fatLength) * m_bytesPerSector;
    // Heap clusters that lie inside the volume and have a FAT entry.
    const uint64_t volumeBytes = b.volumeLength <= (UINT64_MAX >> 12) ? b.volumeLength * m_bytesPerSector : UINT64_MAX;
    // A boot sector may claim more than the disk holds: the heap ends with
    // what the reader reaches.
    const uint64_t reachable = readableBytes(*m_pReader, volumeBytes);
    const uint64_t inVolume =
        reachable > uint64_t(m_clusterHeapOffsetBytes) ? (reachable - uint64_t(m_clusterHeapOffsetBytes)) / m_clusterSize : 0;
    const uint64_t inFat = m_fatBytes / 4 > kFirstCluster ? m_fatBytes / 4 - kFirstCluster : 0;
    m_heapClusters = std::min<uint64_t>({b.clusterCount, inVolume, inFat});
    m_fatBlock.clear();
    m_fatBlockStart = UINT64_MAX;
    return true;
}

uint64_t Fat64Class::clusterPosition(uint32_t cluster) const {
    return uint64_t(m_clusterHeapOffsetBytes) + (uint64_t(cluster) - kFirstCluster) * m_clusterSize;
}

int64_t Fat64Class::getNextCluster(uint32_t cluster) {
    if (theApp.m_bDriveFormatted || !isHeapCluster(cluster)) return -1;
    const uint64_t at = uint64_t(cluster) * 4;
    const uint64_t block = at / kFatBlockBytes * kFatBlockBytes;
    if (block != m_fatBlockStart) {
        m_fatBlock.assign(size_t(kFatBlockBytes), 0);
        const uint64_t length = std::min<uint64_t>(kFatBlockBytes, m_fatBytes - block);
        if (!readAt(uint64_t(m_fatOffsetBytes) + block, m_fatBlock.data(), size_t(length))) {
            m_fatBlockStart = UINT64_MAX;
            return -1;
        }
        m_fatBlockStart = block;
    }
    const uint32_t next = loadLe32(m_fatBlock.data() + (at - block));
    // The end mark, a bad cluster, a free or reserved entry, or a number
    // outside the heap all end the chain.
    return isHeapCluster(next) ? int64_t(next) : -1;
}

std::vector<uint32_t> Fat64Class::directoryClusters(uint32_t first, bool chained, uint64_t lengthBytes) {
    std::vector<uint32_t> out;
    if (m_clusterSize == 0 || !isHeapCluster(first)) return out;
    const uint64_t cap = std::max<uint64_t>(1, kMaxDirectoryBytes / m_clusterSize);
    // Without a FAT chain: the clusters the length covers, one after
    // another (at least the first).
    const uint64_t wanted =
        std::min(cap, std::max<uint64_t>(1, lengthBytes / m_clusterSize + (lengthBytes % m_clusterSize != 0)));
    uint32_t cluster = first;
    while (out.size() < (chained ? cap : wanted)) {
        if (!isHeapCluster(cluster) || !m_visitedClusters.insert(cluster)) break;
        out.push_back(cluster);
        if (chained) {
            const int64_t next = getNextCluster(cluster);
            if (next < 0) break;
            cluster = uint32_t(next);
        } else {
            if (cluster == UINT32_MAX) break;
            ++cluster;
        }
    }
    return out;
}

std::vector<uint8_t> Fat64Class::readClusters(const std::vector<uint32_t>& clusters) {
    std::vector<uint8_t> bytes;
    if (clusters.empty()) return bytes;
    try {
        bytes.resize(size_t(clusters.size() * m_clusterSize));
    } catch (const std::bad_alloc&) {
        return {};
    }
    size_t done = 0;
    for (size_t i = 0; i < clusters.size();) {
        // Consecutive clusters in one read.
        size_t run = 1;
        while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run) ++run;
        const size_t length = size_t(run * m_clusterSize);
        if (!readAt(clusterPosition(clusters[i]), bytes.data() + done, length)) {
            bytes.resize(done);
            break;
        }
        done += length;
        i += run;
    }
    return bytes;
}

bool Fat64Class::readRootCluster() {
    m_clusterSize = m_bytesPerSector * m_sectorsPerCluster;
    m_visitedClusters.clear();
    m_rootClusterBuffer.clear();
    if (m_clusterSize == 0 || !isHeapCluster(m_rootDirectoryCluster)) return false;
    // The root has no stream extension: its FAT chain is its only length
    // (one cluster when the FAT is not followed).
    const auto clusters = directoryClusters(m_rootDirectoryCluster, !theApp.m_bDriveFormatted, m_clusterSize);
    m_rootClusterBuffer = readClusters(clusters);
    return !clusters.empty();
}

void Fat64Class::takeSet(const EntrySet& set, ExFatEntryRecord& r) const {
    r.entryType = set.entryType;
    r.attributes = set.attributes;
    r.createTimestamp = set.createTimestamp;
    r.modifyTimestamp = set.modifyTimestamp;
    r.accessTimestamp = set.accessTimestamp;
    r.create10ms = set.create10ms;
    r.modify10ms = set.modify10ms;
    r.utcOffsets = {set.utcOffsets[0], set.utcOffsets[1], set.utcOffsets[2]};
    r.streamEntryType = set.streamEntryType;
    r.secondaryFlags = set.secondaryFlags;
    r.nameLength = set.nameLength;
    r.validDataLength = set.validDataLength;
    r.firstCluster = set.firstCluster;
    r.dataLength = set.dataLength;
    r.name = set.name;
    r.checksumValid = set.checksumValid;
}

void Fat64Class::parseDirectory(std::span<const uint8_t> bytes, uint32_t parent, bool isRoot,
                                std::vector<uint32_t>& folders) {
    // Folders of this directory by first cluster: a folder's entry set that
    // was deleted and written again appears twice, and gives one record.
    std::map<uint32_t, uint32_t> folderByCluster;
    // Entries are records of at most 2^32 - 1 positions.
    auto room = [&] { return m_entries.size() < size_t(UINT32_MAX); };
    for (size_t p = 0; p + kSlotSize <= bytes.size();) {
        const auto set = decodeEntrySet(bytes, p);
        if (!set) {
            // End-of-directory, bitmap, up-case, label and stray secondary
            // slots: stepped over one at a time (deleted sets lie behind an
            // end mark too).
            p += kSlotSize;
            continue;
        }
        p += set->slotCount * kSlotSize;
        // A set without a name entry names no file.
        if (set->nameEntries == 0 || !room()) continue;
        if (isRoot && m_entries.empty()) {
            // The root record: a copy of the first set's file fields.
            ExFatEntryRecord root;
            takeSet(*set, root);
            root.name = u"DUMMY ENTRY";
            root.parentIndex = 0;
            root.index = 0;
            m_entries.push_back(std::move(root));
        }
        ExFatEntryRecord r;
        takeSet(*set, r);
        r.parentIndex = parent;
        r.index = uint32_t(m_entries.size());
        if (r.isScanFolder() && r.firstCluster != 0) {
            auto [it, added] = folderByCluster.emplace(r.firstCluster, r.index);
            if (!added) {
                // The same folder again: a live set whose checksum holds
                // wins over a stale one; between equals the later one
                // names it.
                ExFatEntryRecord& earlier = m_entries[it->second];
                const bool laterSound = !r.deleted() && r.checksumValid;
                const bool earlierSound = !earlier.deleted() && earlier.checksumValid;
                if (laterSound && !earlierSound) {
                    const uint32_t index = earlier.index, parentIndex = earlier.parentIndex;
                    earlier = r;
                    earlier.index = index;
                    earlier.parentIndex = parentIndex;
                } else if (laterSound == earlierSound) {
                    earlier.name = r.name;
                }
                continue;
            }
            folders.push_back(r.index);
        }
        m_entries.push_back(std::move(r));
    }
}

std::vector<ExFatEntryRecord> Fat64Class::findEntriesRecursively() {
    m_entries.clear();
    m_currentEntry = ExFatEntryRecord{};
    std::vector<uint32_t> found;
    parseDirectory(m_rootClusterBuffer, 0, true, found);
    m_rootClusterBuffer.clear();
    m_rootClusterBuffer.shrink_to_fit();

    // Depth first, without recursion: live folders before deleted ones, so
    // that a deleted folder whose clusters a live one took over never takes
    // the live folder's entries. Folders below a deleted folder count as
    // deleted.
    std::vector<uint32_t> live, gone;
    auto queue = [&](std::vector<uint32_t>& folders, bool belowDeleted) {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            (belowDeleted || m_entries[*it].deleted() ? gone : live).push_back(*it);
        folders.clear();
    };
    queue(found, false);
    while (!live.empty() || !gone.empty()) {
        if (stopRequested()) break;
        const bool fromGone = live.empty();
        std::vector<uint32_t>& stack = fromGone ? gone : live;
        const uint32_t d = stack.back();
        stack.pop_back();
        const ExFatEntryRecord& folder = m_entries[d];
        const bool chained = (folder.secondaryFlags & (kFlagAllocationPossible | kFlagNoFatChain)) ==
                                 kFlagAllocationPossible &&
                             !theApp.m_bDriveFormatted;
        const uint64_t length = std::max(folder.dataLength, folder.validDataLength);
        const auto clusters = directoryClusters(folder.firstCluster, chained, length);
        const std::vector<uint8_t> bytes = readClusters(clusters);
        parseDirectory(bytes, d, false, found);
        queue(found, fromGone);
    }
    m_visitedClusters.clear();
    return m_entries;
}

void Fat64Class::maintainTreeStructure() {
    const size_t n = m_entries.size();
    for (auto& e : m_entries) {
        e.firstChild = nullptr;
        e.nextSibling = nullptr;
    }
    // Each record's last child so far: children keep the order of m_entries.
    std::vector<ExFatEntryRecord*> last(n, nullptr);
    for (size_t i = 1; i < n; ++i) {
        ExFatEntryRecord& e = m_entries[i];
        const size_t p = e.parentIndex;
        if (p >= n || p == i) continue;
        if (!last[p])
            m_entries[p].firstChild = &e;
        else
            last[p]->nextSibling = &e;
        last[p] = &e;
    }
}

void Fat64Class::addChildEntry(uint32_t index) {
    // Hangs one record below its parent, after the children it has, unless
    // it is the root record or already there.
    if (index == 0 || index >= m_entries.size()) return;
    ExFatEntryRecord& e = m_entries[index];
    if (e.parentIndex >= m_entries.size() || e.parentIndex == index) return;
    ExFatEntryRecord& parent = m_entries[e.parentIndex];
    if (!parent.firstChild) {
        parent.firstChild = &e;
        return;
    }
    ExFatEntryRecord* c = parent.firstChild;
    for (size_t steps = 0; steps < m_entries.size(); ++steps) {
        if (c == &e) return;
        if (!c->nextSibling) {
            c->nextSibling = &e;
            return;
        }
        c = c->nextSibling;
    }
}

void Fat64Class::createTreeStructure() {
    const size_t n = m_entries.size();
    for (size_t i = 0; i < n; ++i) {
        if (i % kStatusEvery == 0 || i + 1 == n) setStatus(fillingText(i));
        ExFatEntryRecord& e = m_entries[i];
        if (i == 0 || e.parentIndex != 0 || !m_pTree) continue;
        const int32_t icon = e.isFolder() ? kIconFolder : fileIconIndex(e.name);
        const TreeItem item = m_pTree->InsertItem(e.name, icon, icon, m_rootItem, TreeItemData(uintptr_t(&e)));
        if (e.deleted()) m_pTree->SetItemTextColor(item, kDeletedItemColor);
    }
    if (m_pTree && m_rootItem != kNoTreeItem) m_pTree->Expand(m_rootItem, ExpandCode::Expand);
}

}  // namespace halvern
