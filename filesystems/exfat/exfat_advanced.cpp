// The advanced mode of the exFAT engine: FAT and cluster-heap candidates
// found by scanning the volume, and the rebuild of the records from the
// chosen pair.
//
// A heap is told by what its root directory says of it: the root's up-case
// table entry (type 0x82) names the table's first cluster, its length and
// its checksum, and the table must lie at that cluster of the heap with
// that checksum. The root itself starts at a cluster boundary of the heap.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/exfat/exfat.h"
#include "image/probe_exfat.h"
#include "image/reader_access.h"

namespace halvern {

using namespace exfat_layout;

namespace {

// The finders read the volume in windows of this size.
constexpr uint64_t kWindow = 10 * 1024 * 1024;
constexpr uint64_t kStep = 512;
// Up-case table entry (type 0x82) fields.
constexpr uint8_t kTypeUpcase = 0x82;
constexpr uint8_t kTypeBitmap = 0x81;
constexpr size_t kUpcaseChecksumAt = 0x04;  // 4 bytes
constexpr size_t kUpcaseClusterAt = 0x14;   // 4 bytes
constexpr size_t kUpcaseLengthAt = 0x18;    // 8 bytes
// A table holds at most 65 536 UTF-16 mappings.
constexpr uint64_t kMaxUpcaseBytes = 128 * 1024;
// Every up-case table maps the first characters to themselves.
constexpr uint8_t kUpcaseStart[16] = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0};
// Bounds of what the scan keeps (a volume of random data cannot make it
// grow without end).
constexpr size_t kMaxRoots = 256;
constexpr size_t kMaxUpcaseStarts = 256;
constexpr size_t kMaxEntrySets = 1u << 20;
constexpr uint8_t kOfferedShifts[] = {8, 9, 10, 11};

ExFatEntryRecord orphanFolder() {
    // A folder of its own with no fields of any entry set.
    ExFatEntryRecord r;
    r.entryType = kTypeFile;
    r.attributes = kAttrDirectory;
    r.name = u"ORPHAN ENTRY";
    r.parentIndex = 0;
    r.index = 1;
    return r;
}

}  // namespace

std::vector<int64_t> Fat64Class::findFatEntries(uint64_t max) {
    m_fatCandidates.clear();
    if (m_volumeSizeBytes <= 0 || !m_pReader || max == 0) return m_fatCandidates;
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    std::vector<uint8_t> window;
    try {
        window.resize(size_t(std::min(kWindow, volume)));
    } catch (const std::bad_alloc&) {
        return m_fatCandidates;
    }
    static constexpr uint8_t kSignature[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    sendProgressRange(1000);
    for (uint64_t start = 0; start < volume; start += kWindow) {
        sendProgressPos(start * 1000 / volume);
        std::fill(window.begin(), window.end(), 0);
        const size_t n = size_t(std::min<uint64_t>(window.size(), volume - start));
        readAt(start, window.data(), n);
        for (size_t at = 0; at + 8 <= n && m_fatCandidates.size() < max; at += kStep) {
            if (std::memcmp(window.data() + at, kSignature, 8) != 0) continue;
            m_fatCandidates.push_back(int64_t(start + at));
            setStatus(fromAscii("found fat entry  " + std::to_string(m_fatCandidates.size()) + " "));
        }
        if (m_fatCandidates.size() >= max || stopRequested()) break;
    }
    sendProgressPos(1000);
    return m_fatCandidates;
}

std::optional<uint64_t> Fat64Class::upcaseTableFor(const ScannedRoot& root, uint64_t heap) const {
    // The root starts on one of the heap's cluster boundaries, and its
    // up-case table's cluster lies inside the volume.
    if (m_clusterSize == 0 || root.offset < heap || (root.offset - heap) % m_clusterSize != 0) return std::nullopt;
    if (root.upcaseCluster < kFirstCluster || root.upcaseLength == 0 || root.upcaseLength > kMaxUpcaseBytes)
        return std::nullopt;
    const uint64_t clusters = uint64_t(root.upcaseCluster) - kFirstCluster;
    if (clusters > (uint64_t(INT64_MAX) - heap) / m_clusterSize) return std::nullopt;
    const uint64_t table = heap + clusters * m_clusterSize;
    if (m_volumeSizeBytes <= 0 || table >= uint64_t(m_volumeSizeBytes)) return std::nullopt;
    return table;
}

void Fat64Class::sumUpcaseTables(std::vector<std::pair<uint64_t, uint64_t>> tables) {
    std::erase_if(tables, [&](const auto& t) {
        if (m_upcaseSums.count(t)) return true;
        if (t.second > 0 && t.second <= kMaxUpcaseBytes && t.first <= uint64_t(INT64_MAX) - kMaxUpcaseBytes) return false;
        m_upcaseSums[t] = std::nullopt;
        return true;
    });
    std::sort(tables.begin(), tables.end());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    // The bytes from `held` on, read once: tables that overlap share them.
    std::vector<uint8_t> bytes;
    uint64_t held = 0;
    uint64_t unreadable = UINT64_MAX;  // the first byte that does not read
    for (size_t i = 0; i < tables.size();) {
        const uint64_t at = tables[i].first;
        size_t last = i;
        while (last + 1 < tables.size() && tables[last + 1].first == at) ++last;
        // Keep what is held from `at` on, then read on to the longest table.
        if (at >= held + bytes.size()) {
            bytes.clear();
        } else {
            bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(at - held));
        }
        held = at;
        const uint64_t end = std::min(at + tables[last].second, std::max(unreadable, at));
        if (held + bytes.size() < end) {
            const uint64_t from = held + bytes.size();
            const size_t kept = bytes.size();
            bytes.resize(size_t(end - held));
            if (!readAt(from, bytes.data() + kept, size_t(end - from))) {
                // Find the first sector that does not read; nothing from
                // there on counts as read.
                uint64_t p = from;
                while (p < end) {
                    const uint64_t next = std::min(end, (p / kStep + 1) * kStep);
                    if (!readAt(p, bytes.data() + (p - held), size_t(next - p))) break;
                    p = next;
                }
                if (p < end) {
                    unreadable = p;
                    bytes.resize(size_t(p - held));
                }
            }
        }
        // One pass over the table's bytes gives the sum at every length.
        uint32_t sum = 0;
        size_t summed = 0;
        for (; i <= last; ++i) {
            const size_t length = size_t(tables[i].second);
            if (length > bytes.size()) {
                m_upcaseSums[tables[i]] = std::nullopt;
                continue;
            }
            for (; summed < length; ++summed) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes[summed];
            m_upcaseSums[tables[i]] = sum;
        }
    }
}

std::optional<uint64_t> Fat64Class::heapFor(const ScannedRoot& root, uint64_t heap) {
    // The heap `heap` with the current cluster size fits `root` when the
    // root starts on one of its cluster boundaries and the up-case table
    // lies at its cluster with its checksum.
    const auto table = upcaseTableFor(root, heap);
    if (!table) return std::nullopt;
    const std::pair<uint64_t, uint64_t> key{*table, root.upcaseLength};
    auto it = m_upcaseSums.find(key);
    if (it == m_upcaseSums.end()) {
        sumUpcaseTables({key});
        it = m_upcaseSums.find(key);
    }
    if (it == m_upcaseSums.end() || it->second != root.upcaseChecksum) return std::nullopt;
    return heap;
}

std::vector<int64_t> Fat64Class::findHeapOffsetEntries(uint64_t max) {
    m_bStop = false;
    m_heapCandidates.clear();
    // The roots and tables are gathered, and the tables summed, with the
    // scan's own pass.
    const uint64_t keptSize = m_clusterSize, keptPerCluster = m_sectorsPerCluster, keptSector = m_bytesPerSector;
    scanDirectoryEntries();
    // Which root's checksum each table start has: the one costly test,
    // made once per pair whatever the cluster size.
    const size_t tables = m_upcaseStarts.size();
    std::vector<bool> agrees(m_scannedRoots.size() * tables);
    for (size_t r = 0; r < m_scannedRoots.size(); ++r)
        for (size_t t = 0; t < tables; ++t) {
            const ScannedRoot& root = m_scannedRoots[r];
            const auto it = m_upcaseSums.find({m_upcaseStarts[t], root.upcaseLength});
            agrees[r * tables + t] = it != m_upcaseSums.end() && it->second == root.upcaseChecksum;
        }
    std::set<int64_t> seen;
    auto offer = [&](uint64_t clusterBytes) {
        m_clusterSize = clusterBytes;
        for (size_t r = 0; r < m_scannedRoots.size(); ++r)
            for (size_t t = 0; t < tables; ++t) {
                if (m_heapCandidates.size() > max || stopRequested()) return;
                if (!agrees[r * tables + t]) continue;
                const ScannedRoot& root = m_scannedRoots[r];
                const uint64_t table = m_upcaseStarts[t];
                const uint64_t before = uint64_t(root.upcaseCluster) - kFirstCluster;
                if (root.upcaseCluster < kFirstCluster || before > table / clusterBytes) continue;
                const auto heap = heapFor(root, table - before * clusterBytes);
                if (heap && seen.insert(int64_t(*heap)).second) m_heapCandidates.push_back(int64_t(*heap));
            }
    };
    if (keptSize > 0) offer(keptSize);
    for (uint8_t shift : kOfferedShifts) offer(uint64_t(512) << shift);
    for (uint8_t shift = 0; shift < 8; ++shift) offer(uint64_t(512) << shift);
    if (m_heapCandidates.size() > max + 1) m_heapCandidates.resize(size_t(max + 1));
    m_clusterSize = keptSize;
    m_sectorsPerCluster = keptPerCluster;
    m_bytesPerSector = keptSector;
    return m_heapCandidates;
}

void Fat64Class::setClusterShift(uint8_t shift) {
    ++m_advancedLayout;
    m_bytesPerSector = 512;
    m_sectorsPerCluster = uint64_t(1) << std::min<uint8_t>(shift, 16);
    m_clusterSize = m_bytesPerSector * m_sectorsPerCluster;
}

void Fat64Class::scanDirectoryEntries() {
    m_scannedRoots.clear();
    m_upcaseStarts.clear();
    m_upcaseSums.clear();
    m_scannedEntrySets.clear();
    m_rootRegionStart = 0;
    if (m_volumeSizeBytes <= 0 || !m_pReader) return;
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    constexpr uint64_t kChunk = 1 << 20;
    // One chunk and the longest entry set after it, so that a set across
    // the chunk's end is seen whole.
    constexpr size_t kTail = (2 + kMaxNameEntries) * kSlotSize;
    std::vector<uint8_t> buffer(size_t(kChunk + kTail));
    sendProgressRange(1000);
    for (uint64_t start = 0; start < volume; start += kChunk) {
        if (stopRequested()) break;
        sendProgressPos(start * 1000 / volume);
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), volume - start));
        readAt(start, buffer.data(), n);
        const size_t own = size_t(std::min<uint64_t>(kChunk, volume - start));
        const std::span<const uint8_t> bytes(buffer.data(), n);
        for (size_t at = 0; at + kSlotSize <= own; at += kSlotSize) {
            const uint8_t* s = buffer.data() + at;
            if (at % kStep == 0 && m_upcaseStarts.size() < kMaxUpcaseStarts &&
                std::memcmp(s, kUpcaseStart, sizeof kUpcaseStart) == 0)
                m_upcaseStarts.push_back(start + at);
            if (s[0] == kTypeBitmap && at + 2 * kSlotSize <= n && m_scannedRoots.size() < kMaxRoots) {
                // A root directory begins with its bitmap and up-case entries
                // (a volume label may come first: then the slot before).
                for (size_t k = 1; k <= 2 && at + (k + 1) * kSlotSize <= n; ++k) {
                    const uint8_t* u = s + k * kSlotSize;
                    if (u[0] != kTypeUpcase) continue;
                    const uint64_t rootAt = (at >= kSlotSize && s[-int(kSlotSize)] == 0x83) ? start + at - kSlotSize : start + at;
                    m_scannedRoots.push_back(
                        {rootAt, loadLe32(u + kUpcaseClusterAt), loadLe64(u + kUpcaseLengthAt), loadLe32(u + kUpcaseChecksumAt)});
                    break;
                }
            }
            if (isFileEntryType(s[0]) && m_scannedEntrySets.size() < kMaxEntrySets) {
                const auto set = decodeEntrySet(bytes, at);
                if (set && set->checksumValid && set->nameEntries > 0) {
                    m_scannedEntrySets.push_back(int64_t(start + at));
                    at += (set->slotCount - 1) * kSlotSize;
                }
            }
        }
    }
    // Every table start with every length a root names.
    std::set<uint64_t> lengths;
    for (const ScannedRoot& root : m_scannedRoots) lengths.insert(root.upcaseLength);
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    for (uint64_t table : m_upcaseStarts)
        for (uint64_t length : lengths) tables.push_back({table, length});
    if (!stopRequested()) sumUpcaseTables(std::move(tables));
    setStatus(fromAscii("found Entry " + std::to_string(m_scannedEntrySets.size()) + " "));
    sendProgressPos(1000);
}

std::vector<ExFatEntryRecord> Fat64Class::buildScannedEntries(int64_t heapOffset, int64_t fatOffset) {
    m_entries.clear();
    const uint64_t volume = m_volumeSizeBytes > 0 ? uint64_t(m_volumeSizeBytes) : 0;
    const uint64_t fat = fatOffset > 0 ? uint64_t(fatOffset) : 0;
    // The heap: the chosen one when a root directory after the FAT agrees
    // with it, else the first heap after the FAT that one agrees with.
    std::optional<uint64_t> heap;
    const ScannedRoot* root = nullptr;
    if (heapOffset > 0 && uint64_t(heapOffset) > fat) {
        std::vector<std::pair<uint64_t, uint64_t>> tables;
        for (const ScannedRoot& r : m_scannedRoots)
            if (const auto table = upcaseTableFor(r, uint64_t(heapOffset))) tables.push_back({*table, r.upcaseLength});
        sumUpcaseTables(std::move(tables));
    }
    if (heapOffset > 0 && uint64_t(heapOffset) > fat)
        for (const ScannedRoot& r : m_scannedRoots)
            if (r.offset > fat && heapFor(r, uint64_t(heapOffset))) {
                heap = uint64_t(heapOffset);
                root = &r;
                break;
            }
    if (!heap) {
        for (const ScannedRoot& r : m_scannedRoots) {
            if (r.offset <= fat || r.upcaseCluster < kFirstCluster || m_clusterSize == 0) continue;
            const uint64_t before = uint64_t(r.upcaseCluster) - kFirstCluster;
            for (uint64_t table : m_upcaseStarts) {
                if (before > table / m_clusterSize) continue;
                const uint64_t h = table - before * m_clusterSize;
                if (h <= fat || (heap && h >= *heap) || !heapFor(r, h)) continue;
                heap = h;
                root = &r;
            }
        }
    }
    if (!heap && heapOffset > 0) heap = uint64_t(heapOffset);
    m_advancedHeapOffset = heap ? int64_t(*heap) : 0;
    m_fatOffsetBytes = int64_t(fat);

    if (heap && *heap < volume && m_clusterSize > 0) {
        m_clusterHeapOffsetBytes = int64_t(*heap);
        // The FAT runs up to the heap; the heap to the end of the volume.
        m_fatBytes = *heap > fat ? *heap - fat : 0;
        const uint64_t inFat = m_fatBytes / 4 > kFirstCluster ? m_fatBytes / 4 - kFirstCluster : 0;
        m_heapClusters = std::min<uint64_t>({(volume - *heap) / m_clusterSize, inFat, uint64_t(UINT32_MAX) - kFirstCluster});
        m_fatBlock.clear();
        m_fatBlockStart = UINT64_MAX;
        if (root) {
            m_rootDirectoryCluster = uint32_t((root->offset - *heap) / m_clusterSize + kFirstCluster);
            m_rootRegionStart = int64_t(root->offset);
            if (readRootCluster()) findEntriesRecursively();
        }
    }
    // The root record and the orphan folder come first.
    if (m_entries.empty()) {
        ExFatEntryRecord dummy;
        dummy.name = u"DUMMY ENTRY";
        m_entries.push_back(std::move(dummy));
    }
    m_entries.insert(m_entries.begin() + 1, orphanFolder());
    for (size_t i = 2; i < m_entries.size(); ++i) {
        ExFatEntryRecord& e = m_entries[i];
        e.index = uint32_t(i);
        if (e.parentIndex >= 1) ++e.parentIndex;
    }

    // Entry sets no folder reached: below the orphan folder (folders with
    // what they hold). A set is known by its first cluster and name.
    if (m_clusterSize > 0 && m_advancedHeapOffset > 0) {
        std::set<std::pair<uint32_t, std::u16string>> known;
        for (size_t i = 2; i < m_entries.size(); ++i) known.insert({m_entries[i].firstCluster, m_entries[i].name});
        std::vector<uint8_t> bytes(size_t((2 + kMaxNameEntries) * kSlotSize));
        for (int64_t at : m_scannedEntrySets) {
            if (stopRequested() || m_entries.size() >= size_t(UINT32_MAX)) break;
            if (at < m_advancedHeapOffset) continue;  // another volume's, before this heap
            std::fill(bytes.begin(), bytes.end(), 0);
            readAt(uint64_t(at), bytes.data(), bytes.size());
            const auto set = decodeEntrySet(bytes, 0);
            if (!set || !set->checksumValid || set->nameEntries == 0) continue;
            if (!known.insert({set->firstCluster, set->name}).second) continue;
            ExFatEntryRecord r;
            takeSet(*set, r);
            r.parentIndex = 1;
            r.index = uint32_t(m_entries.size());
            const bool folder = r.isScanFolder();
            m_entries.push_back(std::move(r));
            if (!folder) continue;
            // What the folder holds, one level at a time.
            std::vector<uint32_t> pending{uint32_t(m_entries.size() - 1)};
            while (!pending.empty() && !stopRequested()) {
                const uint32_t d = pending.back();
                pending.pop_back();
                const ExFatEntryRecord& f = m_entries[d];
                const bool chained = (f.secondaryFlags & (kFlagAllocationPossible | kFlagNoFatChain)) == kFlagAllocationPossible;
                const size_t before = m_entries.size();
                std::vector<uint32_t> found;
                parseDirectory(readClusters(directoryClusters(f.firstCluster, chained, std::max(f.dataLength, f.validDataLength))),
                               d, false, found);
                for (size_t k = before; k < m_entries.size(); ++k) known.insert({m_entries[k].firstCluster, m_entries[k].name});
                pending.insert(pending.end(), found.begin(), found.end());
            }
        }
    }
    m_visitedClusters.clear();
    m_scannedEntrySets.clear();
    return m_entries;
}

}  // namespace halvern
