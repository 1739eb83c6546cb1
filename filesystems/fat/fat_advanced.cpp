// The advanced mode of the FAT walker: the FAT-copy search, the geometry of
// a chosen copy and the rebuild of the records from the volume's directory
// clusters.
#include "filesystems/fat/fat_advanced.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/fat/fat_walker.h"
#include "image/reader_access.h"

namespace halvern {

using namespace fat_layout;

namespace fat_advanced {

bool looksLikeFat16Start(std::span<const uint8_t> b) {
    if (b.size() < 4) return false;
    const uint16_t e0 = loadLe16(b.data()), e1 = loadLe16(b.data() + 2);
    const bool media = (e0 & 0xFF00) == 0xFF00 && ((e0 & 0xFF) == 0xF0 || (e0 & 0xFF) >= 0xF8);
    if (!media || (e1 & 0x3FFF) < 0x3FF8) return false;
    return !(e0 == 0xFFFF && e1 == 0xFFFF);
}

bool looksLikeFat32Start(std::span<const uint8_t> b) {
    if (b.size() < 8) return false;
    const uint32_t e0 = loadLe32(b.data()) & kFat32Mask, e1 = loadLe32(b.data() + 4) & kFat32Mask;
    const bool media = (e0 & 0x0FFFFF00) == 0x0FFFFF00 && ((e0 & 0xFF) == 0xF0 || (e0 & 0xFF) >= 0xF8);
    if (!media || (e1 & 0x03FFFFFF) < 0x03FFFFF8) return false;
    return !(e0 == kFat32Mask && e1 == kFat32Mask);
}

bool looksLikeFatSector(std::span<const uint8_t> sector, FatKind kind, uint64_t maxCluster) {
    const bool fat32 = kind == FatKind::Fat32;
    const size_t width = fat32 ? 4 : 2;
    const uint32_t bad = fat32 ? kFat32Bad : kFat16Bad;
    for (size_t at = 0; at + width <= sector.size(); at += width) {
        const uint32_t v = fat32 ? (loadLe32(sector.data() + at) & kFat32Mask) : loadLe16(sector.data() + at);
        if (v == 0 || v >= bad) continue;
        if (v < 2 || v > maxCluster) return false;
    }
    return true;
}

FatCopyFinder::FatCopyFinder(FatKind kind, uint64_t volumeBytes, std::vector<uint64_t> bootCopies,
                             uint64_t bootFatBytes)
    : m_kind(kind), m_volumeBytes(volumeBytes), m_bootCopies(std::move(bootCopies)), m_bootFatBytes(bootFatBytes) {}

bool FatCopyFinder::startsCopy(std::span<const uint8_t> bytes) const {
    return m_kind == FatKind::Fat32 ? looksLikeFat32Start(bytes) : looksLikeFat16Start(bytes);
}

bool FatCopyFinder::sector(uint64_t offset, std::span<const uint8_t> bytes) {
    const bool empty = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    const bool start = startsCopy(bytes);
    if (m_inCopy && offset < m_copyEnd) {
        bool ends = false;
        if (!m_boundKnown) {
            // Clusters of at least one sector each in what follows the copy.
            const uint64_t maxCluster = (m_volumeBytes - m_copyStart) / kCandidateStep + 1;
            ends = !looksLikeFatSector(bytes, m_kind, maxCluster) ||
                   (start && (m_previousEmpty || std::equal(bytes.begin(), bytes.end(), m_copyFirst.begin(),
                                                            m_copyFirst.end())));
        }
        if (!ends) {
            m_previousEmpty = empty;
            return false;
        }
    }
    m_inCopy = false;
    m_previousEmpty = empty;
    if (!start) return false;
    m_inCopy = true;
    m_copyStart = offset;
    m_copyFirst.assign(bytes.begin(), bytes.end());
    m_boundKnown =
        m_bootFatBytes > 0 && std::find(m_bootCopies.begin(), m_bootCopies.end(), offset) != m_bootCopies.end();
    if (m_boundKnown) {
        m_copyEnd = offset + m_bootFatBytes;
    } else {
        // The largest FAT the rest of the volume could need: an entry per
        // sector (FAT16: its 65 536 entries at most), rounded to sectors.
        const unsigned width = m_kind == FatKind::Fat32 ? 4 : 2;
        uint64_t entries = (m_volumeBytes - offset) / kCandidateStep + 2;
        if (m_kind == FatKind::Fat16) entries = std::min<uint64_t>(entries, 65536);
        m_copyEnd = offset + (entries * width + kCandidateStep - 1) / kCandidateStep * kCandidateStep;
    }
    return true;
}

namespace {

// A FAT date: 0 or a month 1..12 and a day 1..31; a time: 0 or an hour
// below 24, minutes below 60, two-second units below 30.
bool plausibleDate(uint16_t d) {
    const unsigned month = (d >> 5) & 0x0F;
    return d == 0 || (month >= 1 && month <= 12 && (d & 0x1F) >= 1);
}
bool plausibleTime(uint16_t t) { return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30; }

// A slot in use as a directory entry could hold it: a long-name part, or a
// short entry with name bytes a formatter writes, a known attribute and
// sound dates.
enum class SlotKind { Free, Entry, Label, Garbage };
SlotKind classifySlot(const uint8_t* s, FatKind kind) {
    if (s[0] == kSlotFree) return SlotKind::Free;
    const uint8_t attribute = s[0x0B];
    if ((attribute & 0x3F) == kAttrLongName) {
        const uint8_t seq = s[0];
        const bool sequence = seq == kSlotDeleted || ((seq & 0xA0) == 0 && (seq & 0x1F) >= 1 && (seq & 0x1F) <= 20);
        return sequence && s[0x0C] == 0 && loadLe16(s + 0x1A) == 0 ? SlotKind::Entry : SlotKind::Garbage;
    }
    if (attribute & 0xC0) return SlotKind::Garbage;
    static constexpr char kForbidden[] = "\"*+,./:;<=>?[\\]|";
    const bool dot = s[0] == '.' && (s[1] == ' ' || (s[1] == '.' && s[2] == ' '));
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t c = s[i];
        if (i == 0 && (c == kSlotKanjiE5 || c == kSlotDeleted || dot)) continue;
        if (i == 1 && dot && c == '.') continue;
        if (c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr(kForbidden, char(c)) != nullptr))
            return SlotKind::Garbage;
        if (i == 0 && c == ' ') return SlotKind::Garbage;
    }
    const uint32_t high = loadLe16(s + 0x14);
    if (kind == FatKind::Fat32 && (high & 0xF000) != 0) return SlotKind::Garbage;
    if (s[0x0D] > 199) return SlotKind::Garbage;
    if (!plausibleTime(loadLe16(s + 0x0E)) || !plausibleTime(loadLe16(s + 0x16))) return SlotKind::Garbage;
    if (!plausibleDate(loadLe16(s + 0x10)) || !plausibleDate(loadLe16(s + 0x12)) || !plausibleDate(loadLe16(s + 0x18)))
        return SlotKind::Garbage;
    if (isDirectoryAttribute(attribute) && loadLe32(s + 0x1C) != 0) return SlotKind::Garbage;
    if (isVolumeLabelAttribute(attribute)) return SlotKind::Label;
    return SlotKind::Entry;
}

}  // namespace

bool looksLikeDirectoryContinuation(std::span<const uint8_t> cluster, FatKind kind) {
    const size_t slots = cluster.size() / kDirEntrySize;
    if (slots == 0) return false;
    const uint8_t* first = cluster.data();
    if (first[0] == '.' || classifySlot(first, kind) != SlotKind::Entry) return false;
    bool ended = false;
    for (size_t i = 0; i < slots; ++i) {
        const SlotKind k = classifySlot(cluster.data() + i * kDirEntrySize, kind);
        if (k == SlotKind::Free) {
            ended = true;
            continue;
        }
        if (ended || k != SlotKind::Entry) return false;
    }
    return true;
}

bool slotHoldsEntry(std::span<const uint8_t> slot, FatKind kind) {
    if (slot.size() < kDirEntrySize || slot[0] == '.') return false;
    const SlotKind k = classifySlot(slot.data(), kind);
    return k == SlotKind::Entry || k == SlotKind::Label;
}

bool directoryClusterFull(std::span<const uint8_t> cluster) {
    for (size_t at = 0; at + kDirEntrySize <= cluster.size(); at += kDirEntrySize)
        if (cluster[at] == kSlotFree) return false;
    return cluster.size() >= kDirEntrySize;
}

std::optional<DotEntry> decodeDotPair(std::span<const uint8_t> s, uint64_t offset, FatKind kind) {
    if (s.size() < 2 * kDirEntrySize) return std::nullopt;
    // The size check above guarantees two full slots, which is what lets both optionals be
    // dereferenced without a test.
    const auto dot = decodeDirEntry(std::as_bytes(s.subspan(0, kDirEntrySize)));
    const auto dotdot = decodeDirEntry(std::as_bytes(s.subspan(kDirEntrySize, kDirEntrySize)));
    static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (std::memcmp(dot->shortName.data(), kDot, 11) != 0 || std::memcmp(dotdot->shortName.data(), kDotDot, 11) != 0)
        return std::nullopt;
    if (!isDirectoryAttribute(dot->attribute) || !isDirectoryAttribute(dotdot->attribute)) return std::nullopt;
    // Data clusters are numbered from 2, and inferDataStart subtracts 2 from this value unsigned,
    // so smaller numbers must not get through.
    const uint32_t cluster = dot->firstCluster(kind);
    if (cluster < 2) return std::nullopt;
    return DotEntry{offset, cluster, dotdot->firstCluster(kind)};
}

std::optional<uint64_t> inferDataStart(const std::vector<DotEntry>& dots, uint64_t fatOffset, uint64_t clusterBytes,
                                       uint64_t maxFatSpan) {
    if (clusterBytes == 0) return std::nullopt;
    std::map<uint64_t, size_t> votes;
    for (const DotEntry& d : dots) {
        const uint64_t before = uint64_t(d.cluster - 2);
        if (before > d.offset / clusterBytes) continue;
        const uint64_t start = d.offset - before * clusterBytes;
        if (start <= fatOffset || start - fatOffset > maxFatSpan) continue;
        ++votes[start];
    }
    std::optional<uint64_t> best;
    size_t most = 0;
    for (const auto& [start, count] : votes)
        if (count > most) {
            best = start;
            most = count;
        }
    return best;
}

// With no boot size, a text size of 100 MiB and 100.5 MiB readable, the claim is 101 MiB and the
// result 100.5 MiB. When both sizes are 0 the readable size is used as it is.
uint64_t advancedVolumeBytes(uint64_t bootBytes, uint64_t textBytes, uint64_t readable) {
    const uint64_t claimed = bootBytes > 0 ? bootBytes : (textBytes > 0 ? textBytes + (1u << 20) : readable);
    return std::min(claimed, readable);
}

}  // namespace fat_advanced

using namespace fat_advanced;

namespace {

// The records of the rebuild that stand for the root and for the entries
// whose folder was not found.
constexpr uint32_t kRootRecord = 0;
constexpr uint32_t kOrphanRecord = 1;
// Folder levels the rebuild goes into; deeper folders keep their record.
constexpr size_t kMaxDepth = 256;

// A parent index of 0 places the orphan folder directly below the root record, while the root
// record names itself as its parent.
FatEntryRecord syntheticRecord(const char16_t* name, uint8_t attribute, uint32_t index) {
    FatEntryRecord r;
    r.attribute = attribute;
    r.name = name;
    r.parentIndex = 0;
    r.index = index;
    return r;
}

// Every 512-byte sector of [from, to) holds FAT entries only.
bool fatSectors(readWriteInterface& reader, FatKind kind, uint64_t from, uint64_t to, uint64_t maxCluster) {
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = from; at < to;) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), to - at));
        std::fill(buffer.begin(), buffer.end(), 0);
        readBytes(reader, int64_t(at), buffer.data(), n);
        for (size_t i = 0; i + kCandidateStep <= n; i += kCandidateStep)
            if (!looksLikeFatSector(std::span<const uint8_t>(buffer.data() + i, kCandidateStep), kind, maxCluster))
                return false;
        at += n;
    }
    return true;
}

// Where the FAT copies that the chosen one belongs to end: the FAT16 root,
// or the FAT32 data area (cluster 2), begins there.
struct CopiesEnd {
    uint64_t offset = 0;
    // Pinned by the candidates (copies at one FAT's spacing) or by a
    // directory entry in the sector that follows the copies.
    bool pinned = false;
};

// The copies of one volume are equally long and adjacent: the candidate
// after the chosen one (or else the one before it), at most one FAT of the
// volume's clusters (rounded up to whole clusters) away with FAT entries
// all the way, gives one FAT's length, and the run of candidates (then of
// sectors beginning like a copy, past the page's maximum) at that spacing
// ends with the last copy. Without such a neighbour, the copy's sectors run
// while they hold FAT entries, at most as far as two such FATs reach: the
// sector that ends them is the end, pinned when it begins with a directory
// entry.
std::optional<CopiesEnd> findCopiesEnd(readWriteInterface& reader, FatKind kind, const std::vector<int64_t>& candidates,
                                       uint64_t fatOffset, uint64_t volume, uint64_t clusterBytes) {
    if (fatOffset % kCandidateStep != 0 || fatOffset >= volume || clusterBytes == 0) return std::nullopt;
    const unsigned width = kind == FatKind::Fat32 ? 4 : 2;
    const uint64_t clusters = (volume - fatOffset) / clusterBytes;
    uint64_t entries = clusters + 2;
    if (kind == FatKind::Fat16) entries = std::min<uint64_t>(entries, 65536);
    // Formatters round a FAT up to whole clusters (mkfs.fat aligns the data
    // area so).
    const uint64_t fatCap = (entries * width + clusterBytes - 1) / clusterBytes * clusterBytes;
    const uint64_t maxCluster = clusters + 1;
    const auto copyAt = [&](uint64_t at, uint64_t length) {
        return length > 0 && length % kCandidateStep == 0 && length <= fatCap && at <= volume &&
               length <= volume - at && fatSectors(reader, kind, at, at + length, maxCluster);
    };
    const auto it = std::find(candidates.begin(), candidates.end(), int64_t(fatOffset));
    if (it != candidates.end()) {
        const size_t i = size_t(it - candidates.begin());
        uint64_t spacing = 0;
        if (i + 1 < candidates.size() && uint64_t(candidates[i + 1]) > fatOffset &&
            copyAt(fatOffset, uint64_t(candidates[i + 1]) - fatOffset)) {
            spacing = uint64_t(candidates[i + 1]) - fatOffset;
        } else if (i > 0 && candidates[i - 1] >= 0 && uint64_t(candidates[i - 1]) < fatOffset) {
            const uint64_t before = fatOffset - uint64_t(candidates[i - 1]);
            if (copyAt(uint64_t(candidates[i - 1]), before) && copyAt(fatOffset, before)) spacing = before;
        }
        if (spacing > 0) {
            uint64_t last = fatOffset;
            for (size_t j = i; j + 1 < candidates.size() && uint64_t(candidates[j + 1]) == last + spacing &&
                               copyAt(last + spacing, spacing);
                 ++j)
                last += spacing;
            std::array<uint8_t, kCandidateStep> first{};
            for (int more = 0; more < 4; ++more) {
                const uint64_t next = last + spacing;
                if (next >= volume) break;
                std::fill(first.begin(), first.end(), 0);
                readBytes(reader, int64_t(next), first.data(), first.size());
                const bool starts = kind == FatKind::Fat32 ? looksLikeFat32Start(first) : looksLikeFat16Start(first);
                if (!starts || !copyAt(next, spacing)) break;
                last = next;
            }
            if (last + spacing < volume) return CopiesEnd{last + spacing, true};
            return std::nullopt;
        }
    }
    const uint64_t limit = std::min(volume, fatOffset + 2 * fatCap + kCandidateStep);
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = fatOffset + kCandidateStep; at < limit;) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), limit - at));
        std::fill(buffer.begin(), buffer.end(), 0);
        readBytes(reader, int64_t(at), buffer.data(), n);
        for (size_t k = 0; k + kCandidateStep <= n; k += kCandidateStep) {
            const auto sector = std::span<const uint8_t>(buffer.data() + k, kCandidateStep);
            if (slotHoldsEntry(sector.first(kDirEntrySize), kind)) return CopiesEnd{at + k, true};
            if (!looksLikeFatSector(sector, kind, maxCluster)) return CopiesEnd{at + k, false};
        }
        at += n;
    }
    return std::nullopt;
}

// The length of a FAT16 root at `root`: 512 entries, or, with clusters
// larger than that, a whole cluster (mkfs.fat aligns the data area so)
// unless the sector after 512 entries holds neither entries nor free slots.
uint64_t fat16RootBytes(readWriteInterface& reader, uint64_t root, uint64_t clusterBytes) {
    if (clusterBytes <= kFat16RootBytes) return kFat16RootBytes;
    std::array<uint8_t, kCandidateStep> sector{};
    readBytes(reader, int64_t(root + kFat16RootBytes), sector.data(), sector.size());
    const bool free = std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; });
    return free || slotHoldsEntry(std::span<const uint8_t>(sector).first(kDirEntrySize), FatKind::Fat16)
               ? clusterBytes
               : kFat16RootBytes;
}

}  // namespace

std::vector<int64_t> FatWalker::findFatEntries(uint64_t maxCount) {
    m_fatCandidates.clear();
    if (m_volumeSizeBytes <= 0 || !m_pReader || maxCount == 0) return m_fatCandidates;
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    std::vector<uint8_t> window;
    try {
        window.resize(size_t(std::min<uint64_t>(kSearchWindow, volume)));
    } catch (const std::bad_alloc&) {
        return m_fatCandidates;
    }
    sendProgressRange(1000);
    const bool fat32 = m_kind == FatKind::Fat32;
    // The copies an accepted boot sector places, and how long each is.
    std::vector<uint64_t> bootCopies;
    uint64_t bootFatBytes = 0;
    if (m_geometry && m_geometry->fatBytes > 0) {
        const FatGeometry& g = *m_geometry;
        const uint64_t fatsEnd = m_kind == FatKind::Fat16 ? g.rootDirOffset : g.dataStart;
        for (uint64_t at = g.fatOffset; at + g.fatBytes <= fatsEnd && bootCopies.size() < 256; at += g.fatBytes)
            bootCopies.push_back(at);
        bootFatBytes = g.fatBytes;
    }
    FatCopyFinder finder(m_kind, volume, std::move(bootCopies), bootFatBytes);
    for (uint64_t start = 0; start < volume; start += kSearchWindow) {
        sendProgressPos(start * 1000 / volume);
        if (fat32)
            setStatus(fromAscii("Parsing Disk Currently at position " + std::to_string(double(start)) +
                                " of the disk of size " + std::to_string(double(volume))));
        const size_t n = size_t(std::min<uint64_t>(window.size(), volume - start));
        std::fill(window.begin(), window.end(), 0);
        readBytes(*m_pReader, int64_t(start), window.data(), n);
        for (size_t at = 0; at + 8 <= n && m_fatCandidates.size() < maxCount; at += kCandidateStep) {
            const size_t length = size_t(std::min<uint64_t>(kCandidateStep, n - at));
            const auto bytes = std::span<const uint8_t>(window.data() + at, length);
            if (!finder.sector(start + at, bytes)) continue;
            m_fatCandidates.push_back(int64_t(start + at));
            setStatus(fromAscii("found fat entry  " + std::to_string(m_fatCandidates.size()) + " "));
        }
        if (m_fatCandidates.size() >= maxCount || stopRequested()) break;
    }
    sendProgressPos(1000);
    return m_fatCandidates;
}

void FatWalker::loadFatAtOffset(int64_t offset, uint32_t sectorsPerCluster) {
    m_advancedLayout = 1;
    m_advancedBytesPerSector = 512;
    m_advancedSectorsPerCluster = uint8_t(std::clamp<uint32_t>(sectorsPerCluster, 1, 128));
    m_advancedFatOffset = offset < 0 ? 0 : offset;
    m_fatOffsetBytes = m_advancedFatOffset;
    m_dotEntries.clear();
    m_labelOffsets.clear();
    m_dirSectorOffsets.clear();
}

void FatWalker::scanDirectoryEntries() {
    m_dotEntries.clear();
    m_labelOffsets.clear();
    m_dirSectorOffsets.clear();
    if (m_volumeSizeBytes <= 0 || !m_pReader) return;
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    constexpr uint64_t kChunk = 1 << 20;
    // Each chunk is read with one slot more, so that a "." and ".." pair
    // across the chunk's end is seen.
    std::vector<uint8_t> buffer(size_t(kChunk + kDirEntrySize));
    sendProgressRange(1000);
    // Bounded by the volume: a slot per 32 bytes at most, but only cluster
    // starts are kept, and labels up to a fixed number.
    constexpr size_t kMaxLabels = 4096;
    // 32 MiB of offsets: a sector in eight of a 2 GiB volume.
    constexpr size_t kMaxDirSectors = size_t(1) << 22;
    const uint64_t clusterBytes = uint64_t(m_advancedBytesPerSector) * m_advancedSectorsPerCluster;
    for (uint64_t start = 0; start < volume; start += kChunk) {
        if (stopRequested()) break;
        sendProgressPos(start * 1000 / volume);
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), volume - start));
        std::fill(buffer.begin(), buffer.end(), 0);
        readBytes(*m_pReader, int64_t(start), buffer.data(), n);
        const size_t own = size_t(std::min<uint64_t>(kChunk, volume - start));
        for (size_t at = 0; at + kDirEntrySize <= own; at += kDirEntrySize) {
            const uint8_t* s = buffer.data() + at;
            if (s[0] == '.' && at % 512 == 0 && at + 2 * kDirEntrySize <= n) {
                if (auto dot = decodeDotPair(std::span(s, 2 * kDirEntrySize), start + at, m_kind)) {
                    // Clusters start on sector bounds; a cluster holds one "." pair.
                    if (clusterBytes > 0) m_dotEntries.push_back(*dot);
                }
            } else if (s[11] == kAttrVolumeLabel && s[0] > 0x20 && s[0] != kSlotDeleted && m_labelOffsets.size() < kMaxLabels) {
                m_labelOffsets.push_back(start + at);
            }
            // Sectors that begin with a directory entry: the later clusters
            // of folders are among them.
            if (at % 512 == 0 && m_dirSectorOffsets.size() < kMaxDirSectors &&
                slotHoldsEntry(std::span(s, kDirEntrySize), m_kind))
                m_dirSectorOffsets.push_back(start + at);
        }
    }
    setStatus(fromAscii("found file or directory =  " + std::to_string(m_dotEntries.size()) + " "));
    sendProgressPos(1000);
}

std::vector<FatEntryRecord> FatWalker::buildScannedEntries() {
    m_entries.clear();
    m_resultEntries.clear();
    m_visitedClusters.clear();
    m_entries.push_back(syntheticRecord(u"DUMMY ENTRY", kAttrLongName, kRootRecord));
    m_entries.push_back(syntheticRecord(u"ORPHAN ENTRY", kAttrDirectory, kOrphanRecord));
    if (m_volumeSizeBytes <= 0 || m_advancedSectorsPerCluster == 0) return m_entries;

    // The geometry of the chosen copy. A FAT maps at most the volume's
    // clusters; its copies and the FAT16 root lie between it and cluster 2.
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    const uint64_t clusterBytes = uint64_t(m_advancedBytesPerSector) * m_advancedSectorsPerCluster;
    const uint64_t fatOffset = uint64_t(m_advancedFatOffset);
    const unsigned entryBytes = m_kind == FatKind::Fat32 ? 4 : 2;
    const uint64_t rootBytes = m_kind == FatKind::Fat16 ? kFat16RootBytes : 0;
    // Where cluster 2 may lie: after the chosen copy and the copies that
    // may follow it, each as long as a FAT of 512-byte clusters would be
    // (formatters align FATs and the data area to clusters), and the root.
    const uint64_t largestFat = std::min<uint64_t>((volume / 512 + 2) * entryBytes,
                                                   m_kind == FatKind::Fat16 ? 65536 * 2 : UINT64_MAX);
    const uint64_t maxSpan = 2 * ((largestFat + 511) / 512 * 512) + rootBytes + clusterBytes;
    uint64_t dataStart = 0;
    // The FAT16 root where the copies' end gives it.
    std::optional<uint64_t> rootStart;
    if (auto inferred = inferDataStart(m_dotEntries, fatOffset, clusterBytes, maxSpan)) {
        dataStart = *inferred;
    } else {
        // No subdirectory to tell: the data area (FAT32) or the root (FAT16)
        // begins where the chosen copy's run of copies ends. A FAT32 root
        // holds the volume label: where the copies' end is not pinned, the
        // label's sector is cluster 2. Nothing trustworthy: nothing is
        // rebuilt rather than files with wrong bytes.
        const auto end = findCopiesEnd(*m_pReader, m_kind, m_fatOffsetList, fatOffset, volume, clusterBytes);
        if (end && end->pinned) {
            dataStart = end->offset;
        } else if (m_kind == FatKind::Fat32) {
            dataStart = volume;
            for (uint64_t label : m_labelOffsets)
                if (label > fatOffset && (!end || label >= end->offset)) {
                    dataStart = label / 512 * 512;
                    break;
                }
        } else {
            dataStart = volume;
        }
        if (m_kind == FatKind::Fat16 && dataStart < volume) {
            rootStart = dataStart;
            dataStart += fat16RootBytes(*m_pReader, dataStart, clusterBytes);
        }
    }
    if (dataStart >= volume) return m_entries;

    FatGeometry g;
    g.kind = m_kind;
    g.bytesPerSector = m_advancedBytesPerSector;
    g.sectorsPerCluster = m_advancedSectorsPerCluster;
    g.clusterBytes = clusterBytes;
    g.fatOffset = fatOffset;
    const uint64_t fatsEnd = rootStart ? *rootStart : dataStart - std::min(dataStart, rootBytes);
    const uint64_t fatRoom = fatsEnd > fatOffset ? fatsEnd - fatOffset : 0;
    g.fatEntries = std::min<uint64_t>((volume - dataStart) / clusterBytes + 2, fatRoom / entryBytes);
    g.fatBytes = g.fatEntries * entryBytes;
    g.rootDirOffset = m_kind == FatKind::Fat16 && dataStart >= rootBytes ? dataStart - rootBytes : 0;
    g.rootDirBytes = m_kind == FatKind::Fat16 ? rootBytes : 0;
    if (rootStart) {
        g.rootDirOffset = *rootStart;
        g.rootDirBytes = dataStart - *rootStart;
    } else if (m_kind == FatKind::Fat16) {
        // Formatters size the root to align the data area (mkfs.fat gives
        // 32 KiB clusters 1024 root entries): the root begins at the first
        // sector before cluster 2 that holds an entry (its label, mostly),
        // at most 256 KiB before it; 512 entries when it holds none.
        constexpr uint64_t kMaxRootBytes = 256 * 1024;
        uint64_t from = dataStart > kMaxRootBytes ? dataStart - kMaxRootBytes : 0;
        from = std::max<uint64_t>(from, fatOffset + 512) / 512 * 512;
        std::array<uint8_t, kDirEntrySize> slot{};
        for (uint64_t at = from; at < dataStart; at += 512) {
            readBytes(*m_pReader, int64_t(at), slot.data(), slot.size());
            if (slotHoldsEntry(slot, m_kind)) {
                g.rootDirOffset = at;
                g.rootDirBytes = dataStart - at;
                break;
            }
        }
    }
    g.dataStart = dataStart;
    const uint64_t variantMax = m_kind == FatKind::Fat32 ? kFat32Bad - 1 : kFat16Bad - 1;
    g.maxCluster = uint32_t(std::min<uint64_t>({(volume - dataStart) / clusterBytes + 1,
                                                g.fatEntries > 0 ? g.fatEntries - 1 : 1, variantMax}));
    g.totalBytes = volume;
    g.rootCluster = 2;
    if (m_kind == FatKind::Fat32) {
        for (uint64_t label : m_labelOffsets)
            if (label >= dataStart) {
                g.rootCluster = uint32_t(std::min<uint64_t>((label - dataStart) / clusterBytes + 2, UINT32_MAX));
                break;
            }
    }
    {
        std::lock_guard lock(m_engineLock);
        m_fatChunks.clear();
        m_geometry = g;
    }
    m_clusterSize = int64_t(clusterBytes);
    m_fatOffsetBytes = int64_t(fatOffset);
    m_fatBytes = int64_t(g.fatBytes);
    m_rootDirOffset = int64_t(g.rootDirOffset);
    m_rootDirBytes = int64_t(g.rootDirBytes);
    m_dataStart = int64_t(dataStart);

    // The walk: the root first, then every subdirectory the root did not
    // lead to, its entries below "ORPHAN ENTRY" (the tops of orphaned
    // subtrees first, so that their subfolders come under them), then the
    // directory clusters that no folder reached.
    const uint64_t maxDirClusters = std::max<uint64_t>(1, uint64_t(kMaxDirectoryEntries) * kDirEntrySize / clusterBytes);
    // First clusters of the subdirectories this layout places.
    std::unordered_set<uint32_t> dotClusters;
    for (const DotEntry& d : m_dotEntries)
        if (g.validCluster(d.cluster) && g.clusterOffset(d.cluster) == d.offset) dotClusters.insert(d.cluster);
    // The lowest first cluster of a folder whose clusters are full where the
    // FAT stopped naming them: its entries go on somewhere.
    uint32_t overflowFrom = UINT32_MAX;
    std::vector<uint8_t> held(static_cast<size_t>(clusterBytes));
    // A folder's clusters from `first`: along the FAT, or, where the FAT no
    // longer gives its chain (the entry free, as after a reformat or a
    // delete), on into the clusters that follow while each one before is
    // full and the next holds directory entries, is free in the FAT and is
    // no other folder's first.
    // The clusters after `first` that its folder runs on into: while the
    // cluster before is full, the next is free in the FAT, no other
    // folder's first, not read yet and holds directory entries. `commit`
    // takes them (read) and notes an overflow where the run stops at a full
    // cluster.
    auto runOn = [&](uint32_t first, size_t room, bool commit) {
        std::vector<uint32_t> run;
        readBytes(*m_pReader, int64_t(g.clusterOffset(first)), held.data(), held.size());
        for (uint32_t cur = first; directoryClusterFull(held); ++cur) {
            const uint32_t next = cur + 1;
            bool goesOn = run.size() < room && g.validCluster(next) && !m_visitedClusters.count(next) &&
                          !dotClusters.count(next) && fatValue(next) == FatValue::Free;
            if (goesOn) {
                readBytes(*m_pReader, int64_t(g.clusterOffset(next)), held.data(), held.size());
                goesOn = looksLikeDirectoryContinuation(held, m_kind);
            }
            if (!goesOn) {
                if (commit) overflowFrom = std::min(overflowFrom, first);
                break;
            }
            if (commit) m_visitedClusters.insert(next);
            run.push_back(next);
        }
        return run;
    };
    // A folder's clusters from `first`: along the FAT, or, where the FAT no
    // longer gives its chain (the entry free, as after a reformat or a
    // delete), the first and those it runs on into.
    auto folderClusters = [&](uint32_t first, bool deleted) {
        std::vector<uint32_t> clusters;
        if (!g.validCluster(first)) return clusters;
        const bool lost = fatValue(first) == FatValue::Free;
        if (deleted || lost) {
            if (!m_visitedClusters.insert(first).second) return clusters;
            clusters.push_back(first);
        } else {
            clusters = clusterChain(first, maxDirClusters, m_visitedClusters);
        }
        if (!lost || clusters.empty()) return clusters;
        for (uint32_t k : runOn(first, size_t(maxDirClusters - 1), true)) clusters.push_back(k);
        return clusters;
    };
    struct Dir {
        uint32_t folderIndex;
        std::vector<std::pair<uint64_t, uint64_t>> pieces;  // offset, bytes
        bool expectDot;
        size_t depth;
    };
    auto walk = [&](Dir top) {
        std::vector<Dir> stack{std::move(top)};
        std::vector<uint8_t> buffer;
        while (!stack.empty() && !stopRequested()) {
            Dir dir = std::move(stack.back());
            stack.pop_back();
            std::vector<LongNamePart> run;
            bool first = true, ended = false;
            for (const auto& [offset, bytes] : dir.pieces) {
                if (ended) break;
                buffer.assign(size_t(bytes), 0);
                readBytes(*m_pReader, int64_t(offset), buffer.data(), buffer.size());
                for (size_t at = 0; at + kDirEntrySize <= buffer.size(); at += kDirEntrySize) {
                    const auto slot = std::as_bytes(std::span(buffer.data() + at, kDirEntrySize));
                    const DirEntry e = *decodeDirEntry(slot);
                    if (first && dir.expectDot) {
                        first = false;
                        if (!e.isDotEntry()) {
                            ended = true;  // the cluster holds no directory
                            break;
                        }
                    }
                    first = false;
                    if (e.isFree()) {
                        ended = true;
                        break;
                    }
                    if (e.isLongName()) {
                        if (auto part = decodeLongNamePart(slot)) {
                            if (run.size() >= kMaxLongNameParts) run.erase(run.begin());
                            run.push_back(std::move(*part));
                        }
                        continue;
                    }
                    // A run names only the short entry right after it.
                    std::vector<LongNamePart> parts;
                    parts.swap(run);
                    if (e.isDotEntry()) continue;
                    const auto longName = longNameFor(parts, e);
                    FatEntryRecord r = recordFromEntry(e, longName ? &*longName : nullptr);
                    r.parentIndex = dir.folderIndex;
                    r.index = uint32_t(m_entries.size());
                    if (m_entries.size() >= UINT32_MAX - 1) return;
                    const bool folder = r.isFolder();
                    const bool deleted = r.deleted != 0;
                    m_entries.push_back(std::move(r));
                    if (!folder || dir.depth >= kMaxDepth) continue;
                    const uint32_t c = e.firstCluster(m_kind);
                    if (!g.validCluster(c)) continue;
                    Dir child{uint32_t(m_entries.size() - 1), {}, true, dir.depth + 1};
                    for (uint32_t k : folderClusters(c, deleted))
                        child.pieces.push_back({g.clusterOffset(k), clusterBytes});
                    if (!child.pieces.empty()) stack.push_back(std::move(child));
                }
            }
        }
    };

    Dir root{kRootRecord, {}, false, 0};
    if (m_kind == FatKind::Fat16) {
        if (g.rootDirOffset > fatOffset) root.pieces.push_back({g.rootDirOffset, g.rootDirBytes});
    } else {
        for (uint32_t k : folderClusters(g.rootCluster, false))
            root.pieces.push_back({g.clusterOffset(k), clusterBytes});
    }
    walk(std::move(root));

    std::unordered_set<uint32_t> unreached;
    std::vector<DotEntry> orphans;
    for (const DotEntry& d : m_dotEntries)
        if (g.validCluster(d.cluster) && g.clusterOffset(d.cluster) == d.offset && !m_visitedClusters.count(d.cluster)) {
            orphans.push_back(d);
            unreached.insert(d.cluster);
        }

    // Directory clusters no folder reached: the later clusters of folders
    // whose chain the FAT no longer gives, free in it. Only where this
    // layout is known to hold folders the FAT lost, so that the directories
    // of another volume's layout in the same space (a reformat elsewhere)
    // are not read with this one's: anywhere when folders of this layout
    // were found that nothing reaches (a reformat in place), else beyond
    // the first cluster of a folder that overflowed where its chain was
    // lost. A cluster whose subfolders mostly lie where this layout has no
    // folder is another layout's.
    auto otherLayout = [&](std::span<const uint8_t> cluster) {
        size_t here = 0, elsewhere = 0;
        for (size_t at = 0; at + kDirEntrySize <= cluster.size(); at += kDirEntrySize) {
            const DirEntry e = *decodeDirEntry(std::as_bytes(cluster.subspan(at, kDirEntrySize)));
            if (e.isFree()) break;
            if (e.isLongName() || e.isDotEntry() || e.isDeleted() || !isDirectoryAttribute(e.attribute)) continue;
            ++(dotClusters.count(e.firstCluster(m_kind)) ? here : elsewhere);
        }
        return elsewhere > here;
    };
    // The clusters the orphaned folders run on into are theirs, not loose.
    std::unordered_set<uint32_t> runsOfOrphans;
    for (const DotEntry& d : orphans)
        if (fatValue(d.cluster) == FatValue::Free)
            for (uint32_t k : runOn(d.cluster, size_t(maxDirClusters - 1), false)) runsOfOrphans.insert(k);
    // Walks the loose clusters above `lower` and up to `upper`, from the
    // first directory sector past cluster `lower` (the sectors are in volume
    // order): the walks of the lowered bounds below, each up to where the
    // one before began, read every sector once between them.
    auto looseClusters = [&](uint32_t lower, uint32_t upper) {
        const uint64_t from = dataStart + uint64_t(std::max<uint32_t>(lower, 1) - 1) * clusterBytes;
        for (auto it = std::lower_bound(m_dirSectorOffsets.begin(), m_dirSectorOffsets.end(), from);
             it != m_dirSectorOffsets.end(); ++it) {
            const uint64_t offset = *it;
            if (stopRequested()) break;
            if (offset < dataStart || (offset - dataStart) % clusterBytes != 0) continue;
            const uint64_t number = (offset - dataStart) / clusterBytes + 2;
            if (number > g.maxCluster || number > upper) break;
            const uint32_t c = uint32_t(number);
            if (c <= lower || m_visitedClusters.count(c) || dotClusters.count(c) || runsOfOrphans.count(c)) continue;
            if (fatValue(c) != FatValue::Free) continue;
            readBytes(*m_pReader, int64_t(offset), held.data(), held.size());
            if (!looksLikeDirectoryContinuation(held, m_kind) || otherLayout(held)) continue;
            Dir dir{kOrphanRecord, {}, false, 1};
            for (uint32_t k : folderClusters(c, true)) dir.pieces.push_back({g.clusterOffset(k), clusterBytes});
            if (dir.pieces.empty()) continue;
            walk(std::move(dir));
        }
    };
    // Before the orphaned folders, so that a subfolder whose entry lies in
    // a loose cluster comes under its name.
    if (!orphans.empty()) looseClusters(1, UINT32_MAX);

    for (int pass = 0; pass < 2; ++pass) {
        for (const DotEntry& d : orphans) {
            const bool topOfSubtree = !unreached.count(d.parentCluster);
            if ((pass == 0) != topOfSubtree || m_visitedClusters.count(d.cluster)) continue;
            Dir dir{kOrphanRecord, {}, true, 1};
            for (uint32_t k : folderClusters(d.cluster, false))
                dir.pieces.push_back({g.clusterOffset(k), clusterBytes});
            walk(std::move(dir));
        }
    }

    // Beyond the folders that overflowed; a cluster walked may lead to
    // folders that overflow from lower clusters: the clusters between are
    // tried in a further pass, so that each is tried once.
    runsOfOrphans.clear();
    for (uint32_t upper = UINT32_MAX, lower = overflowFrom; lower < upper && !stopRequested();) {
        looseClusters(lower, upper);
        upper = lower;
        lower = std::min(lower, overflowFrom);
    }
    return m_entries;
}

}  // namespace halvern
