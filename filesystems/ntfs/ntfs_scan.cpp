// The NTFS scans: the $MFT from the boot sector or by search, the entries,
// their names and links, the orphan folder, the tree's first level, and the
// advanced (MFT candidates) and deep (every FILE record) modes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs_internal.h"
#include "image/reader_access.h"

namespace halvern {

using namespace ntfs_layout;

namespace {

constexpr uint64_t kWindowBytes = 10485760;  // 10 MiB search windows
constexpr uint64_t kCollectChunk = 1u << 20;  // records are read 1 MiB at a time
// Entries are reserved for at most this many records up front; more grow
// with what is read. A run list or size claimed by a damaged image could
// otherwise reserve gigabytes for records that are not there.
constexpr uint64_t kReservedRecords = 1u << 20;
// Collection ends after this many records in a row without a record tag
// ("FILE" or "BAAD"), 256 MiB of them: past the $MFT's real end on a volume
// whose run list claims more.
constexpr uint64_t kMaxUntaggedRun = 1u << 18;
// Status line and progress are refreshed once per this many records.
constexpr uint64_t kStatusEvery = 256;
// The deep mode places at most this many folders beyond the first.
constexpr uint64_t kMaxDeepFolders = 100000;

// A record as the deep scan tells records apart: number and sequence number
// (record numbers in NTFS 3.1 headers are 32 bits; references 48).
uint64_t deepKey(uint64_t record, uint16_t sequence) { return (record << 16) | sequence; }

std::u16string formatted(const char* format, long long value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, value);
    return fromAscii(buf);
}

// A FILE slot: the signature and update-sequence and first-attribute offsets
// inside the first sector.
bool isFileSlot(const uint8_t* p) {
    return std::memcmp(p, "FILE", 4) == 0 && loadLe16(p + kRecUsaOffset) < 512 && loadLe16(p + kRecUsaCount) < 512 &&
           loadLe16(p + kRecFirstAttribute) < 512;
}

bool startsWith(const std::u16string& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

int64_t signExtend48(uint64_t v) {
    v &= 0xFFFFFFFFFFFFull;
    if (v & 0x800000000000ull) v |= 0xFFFF000000000000ull;
    return int64_t(v);
}

}  // namespace

// ---- contract ---------------------------------------------------------------

bool ntfs::initTreeRoot(readWriteInterface* reader) {
    m_lastRecordValid = false;
    if (reader) {
        std::lock_guard guard(reader->accessMutex);
        const int64_t start = m_volume.startSector;
        reader->baseOffset = (start > 0 && start < (INT64_MAX >> 9)) ? start * 512 : 0;
    }
    if (m_pTree) m_rootItem = m_pTree->InsertItem(theApp.m_strRootItemText, kIconFolder, kIconFolder, kTreeRoot, 0);
    return true;
}

void ntfs::resetScanState() {
    m_lastRecordValid = false;
    m_positionByRecord.clear();
    m_positionMapBuilt = false;
    m_extensionNames.clear();
    m_deepLinks.clear();
}

bool ntfs::deriveClusterSize(const ParsedMftRecord& mftRecord) {
    // The $MFT record lies at its own first cluster: offset / first LCN is
    // the cluster size when that is a sound one.
    for (const auto& a : mftRecord.attributeHeaders) {
        if (a.type != kAttrData || !a.nonResident || !a.valid || !a.unnamed() || a.firstVcn != 0) continue;
        std::vector<ClusterRun> runs;
        decodeRunList(runListBytes(mftRecord.bytes, a), 0, a.lastVcn + 1, 0, runs);
        if (runs.empty() || runs[0].sparse || runs[0].lcn <= 0) return false;
        const uint64_t lcn = uint64_t(runs[0].lcn);
        if (mftRecord.recordOffset % lcn != 0) return false;
        const uint64_t c = mftRecord.recordOffset / lcn;
        if (c < 512 || c > kMaxClusterSize || (c & (c - 1)) != 0) return false;
        m_clusterSize = int64_t(c);
        return true;
    }
    return false;
}

std::vector<ClusterRun> ntfs::mftRunsFrom(const ParsedMftRecord& mft, uint64_t* mftBytes) {
    std::vector<ClusterRun> runs;
    *mftBytes = 0;
    if (!mft.isFile() || m_clusterSize <= 0) return runs;
    const uint64_t c = uint64_t(m_clusterSize);
    const uint64_t volClusters = volumeClusters();
    struct Part {
        AttributeHeader attr;
        std::shared_ptr<const ParsedMftRecord> record;
    };
    std::vector<Part> parts;
    auto base = std::make_shared<const ParsedMftRecord>(mft);
    bool hasList = false;
    for (const auto& a : mft.attributeHeaders) {
        hasList |= a.type == kAttrAttributeList;
        if (a.type == kAttrData && a.unnamed() && a.nonResident && a.valid) parts.push_back({a, base});
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& x, const Part& y) { return x.attr.firstVcn < y.attr.firstVcn; });
    auto appendPart = [&](const Part& p, uint64_t& next) {
        if (p.attr.firstVcn != next) return false;
        const uint64_t span = p.attr.lastVcn - p.attr.firstVcn + 1;
        const size_t before = runs.size();
        decodeRunList(runListBytes(p.record->bytes, p.attr), p.attr.firstVcn, span, volClusters, runs);
        uint64_t got = 0;
        for (size_t i = before; i < runs.size(); ++i) got += runs[i].length;
        next = p.attr.firstVcn + got;
        return got == span;
    };
    uint64_t next = 0;
    for (const Part& p : parts)
        if (!appendPart(p, next)) break;
    if (!parts.empty() && parts.front().attr.firstVcn == 0) *mftBytes = parts.front().attr.realSize;
    if (!hasList) return runs;

    // A fragmented $MFT keeps the rest of its run list in extension records,
    // which are records of the $MFT itself: each is found through the runs
    // known so far.
    bool damaged = false;
    const auto list = readAttributeList(mft, &damaged);
    std::vector<std::pair<uint64_t, uint64_t>> wanted;
    for (const auto& e : list)
        if (e.type == kAttrData && e.nameLength == 0 && e.recordNumber != mft.header.recordNumber)
            wanted.emplace_back(e.startVcn, e.recordNumber);
    std::stable_sort(wanted.begin(), wanted.end(), [](auto& x, auto& y) { return x.first < y.first; });
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    size_t hint = 0;
    for (const auto& [vcn, recordNumber] : wanted) {
        if (vcn < next) continue;
        if (vcn > next) break;
        const uint64_t byteInMft = recordNumber * kRecordSize;
        if (recordNumber > (UINT64_MAX / kRecordSize)) break;
        const size_t i = findRun(runs, byteInMft / c, hint);
        if (i == runs.size() || runs[i].sparse) break;
        const uint64_t offset = (uint64_t(runs[i].lcn) + (byteInMft / c - runs[i].vcn)) * c + byteInMft % c;
        auto ext = std::make_shared<const ParsedMftRecord>(readRecordAt(offset));
        if (!ext->isFile() || ext->header.baseRecord != mft.header.recordNumber) break;
        bool advanced = false;
        for (const auto& a : ext->attributeHeaders)
            if (a.type == kAttrData && a.unnamed() && a.nonResident && a.valid && a.firstVcn == vcn) {
                if (!appendPart({a, ext}, next)) return runs;
                advanced = true;
                break;
            }
        if (!advanced) break;
    }
    return runs;
}

bool ntfs::ParsingBasedOnMFT() {
    resetScanState();
    BootSector boot;
    if (bootUsable(&boot)) {
        m_clusterSize = int64_t(boot.clusterSize);
        m_bMftFound = true;
        m_runs.clear();
        const uint64_t c = boot.clusterSize;
        if (boot.mftCluster < uint64_t(m_volumeSizeBytes) / c) {
            m_nMftOffset = int64_t(boot.mftCluster * c);
            setStatus(u"boot sector is fine.Getting run of mft entry...");
            m_runs = mftRunsFrom(readRecordAt(uint64_t(m_nMftOffset)), &m_mftDataBytes);
            setStatus(u"Got run...");
        }
        return false;
    }
    m_clusterSize = 4096;
    setStatus(u"boot sector corrupt.Scanning for first mft entry...");
    m_bMftFound = false;
    m_nMftOffset = 0;
    scanWindows(WindowScan::MftSearch, 0);
    return m_bMftFound;
}

void ntfs::scanWindows(WindowScan purpose, int max) {
    uint64_t volume = m_volumeSizeBytes > 0 ? uint64_t(m_volumeSizeBytes) : 0;
    // The windows also end with the disk: a damaged boot sector may claim
    // terabytes of a disk of megabytes.
    if (m_pReader && volume > 0) volume = readableBytes(*m_pReader, volume);
    if (purpose == WindowScan::Candidates && volume == 0) return;
    sendProgressRange(int64_t(volume / kWindowBytes));
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kWindowBytes]);
    if (!window) return;
    const uint64_t limit = purpose == WindowScan::Candidates ? (volume > 1024 ? volume - 1024 : 0) : volume;
    uint64_t position = 0;
    uint64_t windowNumber = 0;
    uint64_t deepShown = 0;
    if (purpose == WindowScan::Candidates) setStatus(u"");
    while (position < limit) {
        if (purpose == WindowScan::Candidates && !m_mftCandidates.empty() && int(m_mftCandidates.size()) >= max)
            break;
        if (stopRequested()) {
            if (purpose == WindowScan::Candidates) m_bStop = false;
            break;
        }
        if (purpose != WindowScan::MftSearch || windowNumber % 100 == 0) sendProgressPos(windowNumber);
        // Windows stop at the volume's end.
        const uint64_t length = std::min(kWindowBytes, volume - position) / 512 * 512;
        if (length == 0) break;
        const bool windowRead = readAt(position, window.get(), size_t(length));
        uint64_t slot = 0;
        bool found = false;
        while (slot < length) {
            if (stopRequested()) break;
            const uint8_t* p = window.get() + slot;
            if (!isFileSlot(p)) {
                slot += 512;
                continue;
            }
            const uint64_t offset = position + slot;
            NtfsEntryRecord e;
            std::memcpy(e.tag.data(), "FILE", 4);
            e.recordOffset = offset;
            e.index = m_entries.size();
            m_entries.push_back(e);
            const int64_t n = int64_t(m_entries.size()) - 1;
            // The record is in the window already (unless its second
            // sector lies past the window's end).
            const ParsedMftRecord record =
                windowRead && slot + kRecordSize <= length ? recordFromBytes(p, offset) : readRecordAt(offset);
            m_nRecordOffset = int64_t(offset);
            fillEntry(record, n, m_entries);
            const std::u16string& name = m_entries.back().name;
            if (purpose == WindowScan::MftSearch) {
                if (name == u"$MFT") {
                    setStatus(u"found mft entry.getting its run ...");
                    if (!deriveClusterSize(record)) m_clusterSize = 4096;
                    m_runs = mftRunsFrom(record, &m_mftDataBytes);
                    setStatus(u"got run ...");
                    if (!m_runs.empty()) {
                        m_bMftFound = true;
                        m_entries.clear();
                        resetScanState();
                        found = true;
                        break;
                    }
                }
            } else if (purpose == WindowScan::Candidates) {
                // Every MFT opens with $MFT as record 0 and $Boot as record 7.
                if (m_entries.size() >= 8 && startsWith(name, u"$Boot")) {
                    const NtfsEntryRecord& mft = m_entries[m_entries.size() - 8];
                    if (mft.name == u"$MFT") {
                        m_mftCandidates.push_back(mft);
                        setStatus(formatted("MFT ENTRY %d Found.Parsing it ...", (long long)m_entries.size()));
                    }
                }
            } else {
                // What linking needs to trust the record's own number and
                // its parent reference: the sequence numbers, and a header
                // long enough to hold the number (the update sequence array
                // follows it on NTFS 3.1).
                const bool numbered = record.header.usaOffset >= kRecordHeaderSize;
                // A base record with an attribute list may keep its names in
                // extension records met later (a folder with a large index).
                bool listed = false;
                if (name.empty() && numbered && record.isFile() && record.header.baseRecord == 0)
                    for (const auto& a : record.attributeHeaders) listed |= a.type == kAttrAttributeList && a.valid;
                if (name.empty() && !listed) {
                    m_entries.pop_back();
                } else {
                    m_entries.back().orphan = 1;
                    if (name.empty()) m_entries.back().flags = record.header.flags;
                    DeepLink link;
                    link.sequence = record.header.sequence;
                    link.numbered = numbered;
                    link.nameless = name.empty();
                    for (const auto& a : record.attributeHeaders) {
                        if (a.type != kAttrFileName || a.nonResident || !a.valid) continue;
                        if (auto f = decodeFileName(residentValue(record.bytes, a))) {
                            link.parentSequence = f->parentSequence;
                            break;
                        }
                    }
                    m_deepLinks.push_back(link);
                    if (++deepShown % 64 == 1)
                        setStatus(formatted("MFT ENTRY %d Found.Parsing it ..", (long long)m_entries.size()));
                }
            }
            slot += 1024;
        }
        if (found) break;
        // A record whose second sector lay past the window was read whole.
        position += std::max(slot, length);
        ++windowNumber;
    }
    sendProgressPos(windowNumber);
}

void ntfs::collectMftEntries() {
    if (!m_bMftFound || stopRequested()) return;
    if (m_clusterSize <= 0) m_clusterSize = 4096;
    m_entries.clear();
    resetScanState();
    const uint64_t c = uint64_t(m_clusterSize);
    m_nRecordsPerCluster = c < kRecordSize ? 1 : int32_t(c / kRecordSize);
    uint64_t runBytes = 0;
    for (const auto& r : m_runs) runBytes += std::min<uint64_t>(r.length, UINT64_MAX / c / 2) * c;
    uint64_t records = runBytes / kRecordSize;
    if (m_mftDataBytes) records = std::min(records, m_mftDataBytes / kRecordSize);
    if (m_volumeSizeBytes > 0) records = std::min(records, uint64_t(m_volumeSizeBytes) / kRecordSize);
    // Nor more records than the disk holds from the volume's start (one
    // entry each, so a damaged run list cannot ask for billions).
    if (m_pReader && records > 0) records = readableBytes(*m_pReader, records * kRecordSize) / kRecordSize;
    // One more for the orphan folder that parseMftEntries appends: growing
    // the vector then would double its capacity.
    m_entries.reserve(size_t(std::min(records, kReservedRecords)) + 1);
    uint64_t untagged = 0;
    auto counted = [&](const NtfsEntryRecord& e) {
        const bool tagged = e.isFileTag() || std::memcmp(e.tag.data(), "BAAD", 4) == 0;
        untagged = tagged ? 0 : untagged + 1;
    };
    std::vector<uint8_t> chunk;
    size_t hint = 0;
    size_t shownRun = SIZE_MAX;
    for (uint64_t k = 0; k < records;) {
        if (stopRequested()) break;
        if (untagged >= kMaxUntaggedRun) {
            // Nothing but empty slots for a long stretch: the records end
            // before them.
            m_entries.resize(m_entries.size() - size_t(untagged));
            break;
        }
        const uint64_t byte = k * kRecordSize;
        const size_t i = findRun(m_runs, byte / c, hint);
        if (i != shownRun && i < m_runs.size()) {
            shownRun = i;
            setStatus(formatted("parsing %d cluster of MFT run.", (long long)int32_t(m_runs[i].lcn)));
        }
        if (i == m_runs.size() || m_runs[i].sparse) {
            // No clusters: a placeholder keeps the later positions.
            NtfsEntryRecord e;
            e.index = m_entries.size();
            counted(e);
            m_entries.push_back(e);
            ++k;
            continue;
        }
        const ClusterRun& run = m_runs[i];
        const uint64_t runEndByte = (run.vcn + run.length) * c;
        const uint64_t offset = (uint64_t(run.lcn) + (byte / c - run.vcn)) * c + byte % c;
        // Records of this run in one read, at most 1 MiB.
        const uint64_t count = std::min({(runEndByte - byte) / kRecordSize, kCollectChunk / kRecordSize, records - k});
        if (count == 0) {  // a record split over two runs: its first part's offset
            NtfsEntryRecord e;
            e.index = m_entries.size();
            e.recordOffset = offset;
            readAt(offset, e.tag.data(), 4);
            counted(e);
            m_entries.push_back(e);
            ++k;
            continue;
        }
        chunk.resize(size_t(count * kRecordSize));
        m_nMftOffset = int64_t(offset);
        const bool ok = readAt(offset, chunk.data(), chunk.size());
        for (uint64_t j = 0; j < count; ++j) {
            NtfsEntryRecord e;
            e.index = m_entries.size();
            e.recordOffset = offset + j * kRecordSize;
            if (ok) std::memcpy(e.tag.data(), chunk.data() + j * kRecordSize, 4);
            else readAt(e.recordOffset, e.tag.data(), 4);
            counted(e);
            m_entries.push_back(e);
        }
        k += count;
    }
}

void ntfs::fillEntry(const ParsedMftRecord& record, int64_t n, std::vector<NtfsEntryRecord>& entries) {
    if (n < 0 || uint64_t(n) >= entries.size() || !record.isFile()) return;
    NtfsEntryRecord& e = entries[size_t(n)];
    e.recordNumber = record.header.recordNumber;
    if (e.recordNumber == 0 && m_nMode != 3 && m_bMftFound) e.recordNumber = uint64_t(n);
    e.baseRecord = record.header.baseRecord;
    const FileNameValue* best = nullptr;
    bool bestIsDos = true;
    std::optional<int64_t> parent;
    bool folder = false;
    std::vector<FileNameValue> names;
    names.reserve(4);
    for (const auto& a : record.attributeHeaders) {
        if (a.type != kAttrFileName || a.nonResident || !a.valid) continue;
        auto f = decodeFileName(residentValue(record.bytes, a));
        if (!f) continue;
        names.push_back(std::move(*f));
    }
    for (const auto& f : names) {
        if (!parent) parent = signExtend48(f.parentRecord);
        folder |= (f.flags & kFileNameDirectoryFlag) != 0;
        // A long name wins over the DOS 8.3 alias; among equals the last.
        const bool dos = f.nameSpace == kNamespaceDos;
        if (!best || !dos || bestIsDos) {
            best = &f;
            bestIsDos = dos;
        }
    }
    if (!best) return;
    if (e.baseRecord != 0) {
        // An extension record is no entry of its own: its names are its base's.
        const uint64_t base = record.header.baseRecord;
        auto& x = m_extensionNames[m_nMode == 3 ? deepKey(base, record.header.baseSequence) : base];
        if (x.name.empty()) x = {best->name, *parent, best->allocatedSize, folder, best->parentSequence};
        return;
    }
    e.name = best->name;
    e.flags = record.header.flags;
    e.size = best->allocatedSize;
    e.parentIndex = *parent;
    if (folder) e.type = 'D';
}

void ntfs::parseEntryAt(uint64_t recordOffset, int64_t n) {
    const ParsedMftRecord record = readRecordAt(recordOffset);
    fillEntry(record, n, m_entries);
}

void ntfs::parseFileNameAttribute(const ParsedMftRecord& record, int64_t n) { fillEntry(record, n, m_entries); }

void ntfs::applyExtensionNames(std::vector<NtfsEntryRecord>& entries) {
    for (const auto& [base, x] : m_extensionNames) {
        const int64_t pos = positionOfRecord(base);
        if (pos < 0 || uint64_t(pos) >= entries.size()) continue;
        NtfsEntryRecord& e = entries[size_t(pos)];
        if (!e.name.empty() || !e.isFileTag() || e.baseRecord != 0) continue;
        const ParsedMftRecord r = readRecordAt(e.recordOffset);
        e.name = x.name;
        e.parentIndex = x.parent;
        e.size = x.size;
        e.flags = r.header.flags;
        if (x.folder) e.type = 'D';
    }
    m_extensionNames.clear();
}

void ntfs::parseMftEntries(std::vector<NtfsEntryRecord>& entries) {
    const uint64_t count = entries.size();
    if (m_bMftFound && !stopRequested()) {
        sendProgressRange(int64_t(count));
        std::vector<uint8_t> chunk;
        uint64_t chunkStart = 0, chunkLength = 0;
        bool chunkOk = false;
        ParsedMftRecord record;
        for (uint64_t i = 0; i < count; ++i) {
            if (i % kStatusEvery == 0 || i + 1 == count) {
                setStatus(formatted("parsing MFT entry %d...", (long long)i));
                sendProgressPos(i);
            }
            NtfsEntryRecord& e = entries[size_t(i)];
            if (e.isFileTag()) {
                const uint64_t off = e.recordOffset;
                if (!(off >= chunkStart && off - chunkStart + kRecordSize <= chunkLength)) {
                    // One read for this record and the slots that follow it
                    // on the volume, at most 1 MiB: a fragmented $MFT gives
                    // one short read per fragment, not 1 MiB per fragment.
                    chunkStart = off;
                    chunkLength = kRecordSize;
                    for (uint64_t j = i + 1; j < count && chunkLength < kCollectChunk; ++j) {
                        if (entries[size_t(j)].recordOffset != off + chunkLength) break;
                        chunkLength += kRecordSize;
                    }
                    if (m_volumeSizeBytes > 0 && uint64_t(m_volumeSizeBytes) > off)
                        chunkLength = std::min(chunkLength, (uint64_t(m_volumeSizeBytes) - off) / kRecordSize * kRecordSize);
                    if (chunkLength < kRecordSize) chunkLength = kRecordSize;
                    chunk.resize(size_t(chunkLength));
                    // A failed read (the image ends inside it) leaves the
                    // chunk's records to be read one by one, each once.
                    chunkOk = readAt(off, chunk.data(), chunk.size());
                }
                if (chunkOk) {
                    record = ParsedMftRecord{};
                    record.recordOffset = off;
                    record.readOk = true;
                    std::memcpy(record.bytes.data(), chunk.data() + (off - chunkStart), kRecordSize);
                    record.fixupsIntact = applyFixups(record.bytes);
                    record.header = decodeRecordHeader(record.bytes);
                    if (isFileSignature(record.bytes)) record.attributeHeaders = walkAttributes(record.bytes);
                    m_nRecordOffset = int64_t(off);
                } else {
                    record = readRecordAt(off);
                }
                fillEntry(record, int64_t(i), entries);
            }
            if (stopRequested()) break;
        }
        applyExtensionNames(entries);
    }
    // Room for exactly one more (a vector that grows doubles).
    if (entries.size() == entries.capacity()) entries.reserve(entries.size() + 1);
    NtfsEntryRecord orphanFolder;
    std::memcpy(orphanFolder.tag.data(), "FILE", 4);
    orphanFolder.name = u"ORPHAN_ENTRY";
    orphanFolder.type = 'D';
    orphanFolder.flags = kRecordInUse;
    orphanFolder.index = entries.size();
    entries.push_back(orphanFolder);
    m_nOrphanIndex = int64_t(entries.size()) - 1;
    m_nRootIndex = int64_t(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].isFileTag() && entries[i].name == u".") {
            m_nRootIndex = int64_t(i);
            break;
        }
    if (m_nMode != 3) linkStandard(entries);
    linkOrphanEntries(entries);
    createTreeStructure(entries);
}

void ntfs::linkStandard(std::vector<NtfsEntryRecord>& entries) {
    const int64_t n = int64_t(entries.size());
    const int64_t root = m_nRootIndex;
    const int64_t orphanFolder = m_nOrphanIndex;
    const bool positionsAreRecords = m_bMftFound;
    if (!positionsAreRecords) m_positionMapBuilt = false;
    for (auto& e : entries) {
        e.firstChild = 0;
        e.nextSibling = 0;
        e.orphan = 0;
    }
    auto listed = [&](int64_t k) {
        const NtfsEntryRecord& e = entries[size_t(k)];
        return k != orphanFolder && e.isFileTag() && !e.name.empty() && e.baseRecord == 0;
    };
    // The position of an entry's parent, or -1.
    auto parentOf = [&](int64_t k) -> int64_t {
        const int64_t p = entries[size_t(k)].parentIndex;
        if (p < 0) return -1;
        int64_t pos = -1;
        if (positionsAreRecords) {
            pos = p < n ? p : -1;
        } else {
            pos = positionOfRecord(uint64_t(p), true);
        }
        if (pos <= 0 || pos >= n || pos == orphanFolder) return -1;
        const NtfsEntryRecord& pe = entries[size_t(pos)];
        if (!pe.isFileTag() || !pe.isFolder() || pe.name.empty() || pe.baseRecord != 0) return -1;
        return pos;
    };
    // Resolve every entry: attached to its parent (a folder that itself
    // reaches the root), or an orphan. A parent chain that loops is cut at
    // the entry where the loop closes, which becomes an orphan.
    enum : uint8_t { kUnknown, kVisiting, kDone };
    std::vector<uint8_t> state(size_t(n), kUnknown);
    std::vector<int64_t> attachTo(size_t(n), -1);
    std::vector<int64_t> chain;
    for (int64_t k = 0; k < n; ++k) {
        if (!listed(k) || state[size_t(k)] == kDone) continue;
        chain.clear();
        int64_t x = k;
        while (true) {
            if (state[size_t(x)] == kDone) break;
            if (state[size_t(x)] == kVisiting) {
                // A loop: x stays attached to nobody.
                attachTo[size_t(x)] = -1;
                entries[size_t(x)].orphan = 1;
                state[size_t(x)] = kDone;
                break;
            }
            if (x == root) {
                state[size_t(x)] = kDone;
                break;
            }
            state[size_t(x)] = kVisiting;
            chain.push_back(x);
            const int64_t p = parentOf(x);
            if (p < 0 || p == x) {
                entries[size_t(x)].orphan = 1;
                state[size_t(x)] = kDone;
                break;
            }
            attachTo[size_t(x)] = p;
            x = p;
        }
        for (int64_t y : chain) state[size_t(y)] = kDone;
    }
    // Link children in position order: a folder lists them in record order.
    std::vector<int64_t> lastChild(size_t(n), 0);
    for (int64_t k = 1; k < n; ++k) {
        const int64_t p = attachTo[size_t(k)];
        if (p < 0 || entries[size_t(k)].orphan || k == root) continue;
        if (lastChild[size_t(p)] == 0) entries[size_t(p)].firstChild = k;
        else entries[size_t(lastChild[size_t(p)])].nextSibling = k;
        lastChild[size_t(p)] = k;
    }
    // The orphan folder ends the root folder's children.
    if (root > 0 && root < n) {
        NtfsEntryRecord& of = entries[size_t(orphanFolder)];
        of.parentIndex = root;
        of.nextSibling = 0;
        of.index = uint64_t(orphanFolder);
        of.flags = kRecordInUse;
        if (lastChild[size_t(root)] == 0) entries[size_t(root)].firstChild = orphanFolder;
        else entries[size_t(lastChild[size_t(root)])].nextSibling = orphanFolder;
    }
}

void ntfs::linkOrphanEntries(std::vector<NtfsEntryRecord>& entries) {
    const int64_t n = int64_t(entries.size());
    sendProgressRange(n);
    if (m_nOrphanIndex < 0 || m_nOrphanIndex >= n) return;
    NtfsEntryRecord& folder = entries[size_t(m_nOrphanIndex)];
    if (m_nMode == 3) {
        linkDeepEntries(entries);
        return;
    }
    bool first = true;
    for (int64_t k = 0; k < n; ++k) {
        NtfsEntryRecord& e = entries[size_t(k)];
        if (e.orphan != 1 || k == m_nOrphanIndex) continue;
        e.parentIndex = m_nOrphanIndex;
        // In front of the folder's children: the first orphan ends up last.
        e.nextSibling = first ? -1 : folder.firstChild;
        folder.firstChild = k;
        first = false;
    }
}

void ntfs::linkDeepEntries(std::vector<NtfsEntryRecord>& entries) {
    // Deep mode: an entry goes under the folder its $FILE_NAME names when
    // the scan found that folder (own record number and sequence number as
    // the reference has them); one in the root (which is not shown) goes to
    // the top. Otherwise a folder goes to the top and a file under the
    // folder found before it. Position 0 holds no record.
    const int64_t n = int64_t(entries.size());
    const int64_t top = m_nOrphanIndex;
    NtfsEntryRecord& folder = entries[size_t(top)];
    folder.firstChild = 0;
    const bool linked = m_deepLinks.size() == size_t(top) && top == n - 1;
    // Folders placed as folders: the first and at most kMaxDeepFolders more.
    std::vector<uint8_t> placed(size_t(n), 0);
    std::vector<int64_t> parentRecords(size_t(n), -1);
    uint64_t folders = 0;
    for (int64_t k = 1; k < n; ++k) {
        if (k == top || k == m_nRootIndex) continue;
        NtfsEntryRecord& e = entries[size_t(k)];
        parentRecords[size_t(k)] = e.parentIndex;
        e.firstChild = 0;
        e.parentIndex = 0;
        e.nextSibling = 0;
        if (e.isFolder() && folders <= kMaxDeepFolders) {
            placed[size_t(k)] = 1;
            ++folders;
        }
    }
    // (record number, sequence) -> positions of the numbered folders.
    std::vector<std::pair<uint64_t, int64_t>> byReference;
    if (linked) {
        for (int64_t k = 0; k < top; ++k) {
            if (placed[size_t(k)] && m_deepLinks[size_t(k)].numbered)
                byReference.emplace_back(deepKey(entries[size_t(k)].recordNumber, m_deepLinks[size_t(k)].sequence), k);
        }
        std::sort(byReference.begin(), byReference.end());
    }
    // The root's reference, when the scan found it.
    std::optional<uint64_t> rootKey;
    if (linked && m_nRootIndex > 0 && m_nRootIndex < top && m_deepLinks[size_t(m_nRootIndex)].numbered)
        rootKey = deepKey(entries[size_t(m_nRootIndex)].recordNumber, m_deepLinks[size_t(m_nRootIndex)].sequence);
    // The folder entry k's parent reference leads to (of several copies the
    // nearest), or -1.
    auto parentFolder = [&](int64_t k) -> int64_t {
        if (!linked || k >= top) return -1;
        const int64_t p = parentRecords[size_t(k)];
        // Record numbers in NTFS 3.1 headers are 32 bits.
        if (p < 0 || p > int64_t(UINT32_MAX)) return -1;
        const uint64_t want = deepKey(uint64_t(p), m_deepLinks[size_t(k)].parentSequence);
        if (want == rootKey) return top;
        auto it = std::lower_bound(byReference.begin(), byReference.end(), std::pair<uint64_t, int64_t>(want, INT64_MIN));
        int64_t best = -1;
        for (; it != byReference.end() && it->first == want; ++it) {
            if (it->second == k) continue;
            if (best < 0 || std::llabs(it->second - k) < std::llabs(best - k)) best = it->second;
        }
        return best;
    };
    // Each placed folder's parent; a chain that loops is cut where it closes.
    std::vector<int64_t> up(size_t(n), top);
    for (int64_t k = 0; k < n; ++k)
        if (placed[size_t(k)]) {
            const int64_t p = parentFolder(k);
            if (p >= 0) up[size_t(k)] = p;
        }
    enum : uint8_t { kUnknown, kVisiting, kDone };
    std::vector<uint8_t> state(size_t(n), kUnknown);
    std::vector<int64_t> chain;
    for (int64_t k = 0; k < n; ++k) {
        if (!placed[size_t(k)] || state[size_t(k)] != kUnknown) continue;
        chain.clear();
        int64_t x = k;
        while (x != top && state[size_t(x)] == kUnknown) {
            state[size_t(x)] = kVisiting;
            chain.push_back(x);
            x = up[size_t(x)];
        }
        if (x != top && state[size_t(x)] == kVisiting) up[size_t(chain.back())] = top;
        for (int64_t y : chain) state[size_t(y)] = kDone;
    }
    // New children go in front of a folder's earlier ones.
    auto attach = [&](int64_t parent, int64_t k) {
        NtfsEntryRecord& p = entries[size_t(parent)];
        entries[size_t(k)].nextSibling = p.firstChild > 0 ? p.firstChild : -1;
        p.firstChild = k;
    };
    int64_t current = top;
    for (int64_t k = 1; k < n; ++k) {
        if (k == top || k == m_nRootIndex) continue;
        if (placed[size_t(k)]) {
            entries[size_t(k)].parentIndex = up[size_t(k)];
            attach(up[size_t(k)], k);
            current = k;
            continue;
        }
        const int64_t p = parentFolder(k);
        attach(p >= 0 ? p : current, k);
    }
}

bool ntfs::createTreeStructure(std::vector<NtfsEntryRecord>& entries) {
    const int64_t n = int64_t(entries.size());
    if (m_nRootIndex < 0 || m_nRootIndex >= n) return false;
    if (!m_pTree) return true;
    auto insert = [&](int64_t k) {
        NtfsEntryRecord& e = entries[size_t(k)];
        const int32_t icon = e.isFolder() ? kIconFolder : fileIconIndex(e.name);
        const TreeItem item = m_pTree->InsertItem(e.name, icon, icon, m_rootItem, TreeItemData(uintptr_t(&e)));
        if (!e.inUse()) m_pTree->SetItemTextColor(item, kDeletedItemColor);
    };
    bool orphanShown = false;
    if (m_nMode != 3) {
        int64_t k = entries[size_t(m_nRootIndex)].firstChild;
        for (int64_t steps = 0; k > 0 && k < n && steps < n; ++steps) {
            insert(k);
            orphanShown |= k == m_nOrphanIndex;
            k = entries[size_t(k)].nextSibling;
        }
    }
    if (!orphanShown && m_nOrphanIndex >= 0 && m_nOrphanIndex < n) insert(m_nOrphanIndex);
    m_pTree->Expand(m_rootItem, ExpandCode::Expand);
    return true;
}

void ntfs::freeEntryNames() {
    for (auto& e : m_entries) e.name.clear();
}

// ---- advanced and deep ------------------------------------------------------

int ntfs::scanForMftCandidates(int max) {
    if (max < 1) max = 3;
    BootSector boot;
    m_clusterSize = bootUsable(&boot) ? int64_t(boot.clusterSize) : 4096;
    m_bMftFound = false;
    m_nMftOffset = 0;
    m_volumeSizeBytes = measureVolume();
    if (m_volumeSizeBytes == 0) return int(m_mftCandidates.size());
    resetScanState();
    scanWindows(WindowScan::Candidates, max);
    return int(m_mftCandidates.size());
}

void ntfs::shiftVolumeStart(int64_t shiftBytes) {
    if (!m_pReader) return;
    std::lock_guard guard(m_pReader->accessMutex);
    const int64_t start = m_volume.startSector;
    const int64_t volumeStart = (start > 0 && start < (INT64_MAX >> 9)) ? start * 512 : 0;
    if (shiftBytes < -volumeStart || shiftBytes > INT64_MAX - volumeStart) return;
    m_pReader->baseOffset = volumeStart + shiftBytes;
}

bool ntfs::selectMftCandidate(int n) {
    m_bMftFound = false;
    m_runs.clear();
    if (n < 0 || size_t(n) >= m_mftCandidates.size()) return false;
    // Candidates were found relative to the volume's own start.
    shiftVolumeStart(0);
    const uint64_t recordOffset = m_mftCandidates[size_t(n)].recordOffset;
    const ParsedMftRecord record = readRecordAt(recordOffset);
    const int64_t saved = m_clusterSize;
    if (!deriveClusterSize(record) && saved <= 0) m_clusterSize = 4096;
    m_runs = mftRunsFrom(record, &m_mftDataBytes);
    m_bMftFound = !m_runs.empty();
    // An MFT left by an older volume that started elsewhere in the same
    // space (a reformat with another offset) counts its clusters from that
    // volume's start: its record 0 is the first cluster of its first run.
    // Reads then go relative to that start.
    if (m_bMftFound && !m_runs[0].sparse && m_clusterSize > 0 && m_runs[0].lcn >= 0 &&
        m_runs[0].lcn <= INT64_MAX / m_clusterSize) {
        const int64_t mftStart = m_runs[0].lcn * m_clusterSize;
        const int64_t shift = int64_t(recordOffset) - mftStart;
        if (shift != 0 && shift % 512 == 0) shiftVolumeStart(shift);
    }
    return m_bMftFound;
}

void ntfs::scanAllFileRecords() {
    BootSector boot;
    m_clusterSize = bootUsable(&boot) ? int64_t(boot.clusterSize) : 4096;
    m_bMftFound = false;
    m_nMftOffset = 0;
    resetScanState();
    const bool bootOk = bootUsable(&boot);
    scanWindows(WindowScan::Deep, 0);
    nameFromExtensions();
    dropMirrorRecords(bootOk ? &boot : nullptr);
    // Position 0 ends every list of children: a placeholder no list reaches
    // holds it, so the first record found is listed like the others.
    if (!m_entries.empty()) {
        m_entries.insert(m_entries.begin(), NtfsEntryRecord{});
        m_deepLinks.insert(m_deepLinks.begin(), DeepLink{});
        for (size_t k = 0; k < m_entries.size(); ++k) m_entries[k].index = k;
    }
    // The entries were found one by one: no room kept beyond them.
    m_entries.shrink_to_fit();
    m_deepLinks.shrink_to_fit();
}

template <typename Keep>
void ntfs::keepDeepEntries(Keep keep) {
    size_t kept = 0;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        if (!keep(k)) continue;
        if (kept != k) {
            m_entries[kept] = std::move(m_entries[k]);
            m_deepLinks[kept] = m_deepLinks[k];
        }
        m_entries[kept].index = kept;
        ++kept;
    }
    m_entries.resize(kept);
    m_deepLinks.resize(kept);
}

void ntfs::nameFromExtensions() {
    if (m_deepLinks.size() != m_entries.size()) return;
    bool nameless = false;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        DeepLink& link = m_deepLinks[k];
        if (!link.nameless) continue;
        NtfsEntryRecord& e = m_entries[k];
        auto it = m_extensionNames.find(deepKey(e.recordNumber, link.sequence));
        if (it == m_extensionNames.end() || it->second.name.empty()) {
            nameless = true;
            continue;
        }
        const ExtensionName& x = it->second;
        e.name = x.name;
        e.parentIndex = x.parent;
        e.size = x.size;
        if (x.folder) e.type = 'D';
        link.parentSequence = x.parentSequence;
        link.nameless = false;
    }
    m_extensionNames.clear();
    if (nameless) keepDeepEntries([&](size_t k) { return !m_deepLinks[k].nameless; });
}

void ntfs::dropMirrorRecords(const BootSector* boot) {
    if (m_deepLinks.size() != m_entries.size() || m_clusterSize <= 0) return;
    const uint64_t c = uint64_t(m_clusterSize);
    // The mirror holds the first four records, in one cluster at least.
    const uint64_t mirrorBytes = std::max<uint64_t>(4 * kRecordSize, c);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [first, end) bytes
    auto addRange = [&](uint64_t lcn) {
        if (lcn == 0 || lcn > UINT64_MAX / c - mirrorBytes) return;
        ranges.emplace_back(lcn * c, lcn * c + mirrorBytes);
    };
    for (size_t k = 0; k < m_entries.size(); ++k) {
        const NtfsEntryRecord& e = m_entries[k];
        if (e.recordNumber != 1 || !m_deepLinks[k].numbered || e.name != u"$MFTMirr") continue;
        const ParsedMftRecord r = readRecordAt(e.recordOffset);
        for (const auto& a : r.attributeHeaders) {
            if (a.type != kAttrData || !a.nonResident || !a.valid || !a.unnamed() || a.firstVcn != 0) continue;
            std::vector<ClusterRun> runs;
            decodeRunList(runListBytes(r.bytes, a), 0, a.lastVcn + 1, volumeClusters(), runs);
            if (!runs.empty() && !runs[0].sparse && runs[0].lcn > 0) addRange(uint64_t(runs[0].lcn));
            break;
        }
    }
    if (ranges.empty() && boot) addRange(boot->mftMirrCluster);
    if (ranges.empty()) return;
    keepDeepEntries([&](size_t k) {
        const uint64_t off = m_entries[k].recordOffset;
        for (const auto& [first, end] : ranges)
            if (off >= first && off < end) return false;
        return true;
    });
}

}  // namespace halvern
