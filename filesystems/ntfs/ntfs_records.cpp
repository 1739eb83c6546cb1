// FILE records, data descriptions, runs, attribute lists and compression
// units of the NTFS engine.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/endian.h"
#include "filesystems/ntfs/ntfs_internal.h"
#include "image/reader_access.h"

namespace halvern {

using namespace ntfs_layout;

namespace {

// An attribute list is a few dozen bytes per attribute part; 16 MiB holds
// more parts than any MFT record set can.
constexpr uint64_t kMaxAttributeListBytes = 16u << 20;

// Requires `valid` as well, so callers can use the header's offsets and sizes without checking
// them again.
bool isUnnamedData(const AttributeHeader& a) { return a.type == kAttrData && a.unnamed() && a.valid; }

}  // namespace

ntfs::ntfs() = default;

ntfs::~ntfs() { freeEntryNames(); }

// Offset 0 is the volume's start, where the boot sector is read. Without a reader, or with an
// offset that does not fit int64, the buffer is zeroed so the caller never sees stale bytes.
bool ntfs::readAt(uint64_t offset, void* buffer, size_t count) const {
    if (!m_pReader || offset > uint64_t(INT64_MAX)) {
        std::memset(buffer, 0, count);
        return false;
    }
    return readBytes(*m_pReader, int64_t(offset), buffer, count);
}

// Decodes the stored sector anew on each call, so the answer follows `m_bootSector`. `boot` may be
// null when only the verdict is wanted, and it is left untouched on failure.
bool ntfs::bootUsable(BootSector* boot) const {
    if (!m_bHasBootSector) return false;
    const auto probe = decodeBootSector(m_bootSector);
    if (!probe.boot) return false;
    if (boot) *boot = *probe.boot;
    return true;
}

// Answers 0 when the cluster or volume size is not known; decodeRunList takes that 0 as "no volume
// bound". A partial cluster at the end is not counted.
uint64_t ntfs::volumeClusters() const {
    if (m_clusterSize <= 0 || m_volumeSizeBytes <= 0) return 0;
    return uint64_t(m_volumeSizeBytes) / uint64_t(m_clusterSize);
}

// Takes the first source that applies, in the order boot sector, partition length, size text, and
// then cuts the result down. 0 means that none of them gave a size.
int64_t ntfs::measureVolume() const {
    uint64_t bytes = 0;
    BootSector boot;
    if (bootUsable(&boot)) {
        // The volume's real extent; the sector count excludes the backup boot
        // sector at the end.
        bytes = boot.totalSectors > uint64_t(INT64_MAX) / boot.bytesPerSector ? uint64_t(INT64_MAX)
                                                                               : boot.totalSectors * boot.bytesPerSector;
    } else if (m_volume.sectorCount > 0) {
        // The length its partition table entry (or the user) gave.
        bytes = uint64_t(volumeBytes(m_volume));
    } else {
        // The list's size text is whole MB rounded down: the volume ends
        // before the next MB.
        const int64_t text = volumeSizeFromText(m_volume.sizeText);
        if (text > 0) bytes = uint64_t(text) + (1u << 20);
    }
    // Never past its partition, nor past what the disk holds from the
    // volume's start: a boot sector may claim terabytes of a disk of
    // megabytes.
    if (m_volume.sectorCount > 0) bytes = std::min(bytes, uint64_t(volumeBytes(m_volume)));
    if (m_pReader && bytes > 0) bytes = readableBytes(*m_pReader, bytes);
    return int64_t(bytes);
}

// The flag and the sector bytes must be in place before measureVolume, which looks at both through
// bootUsable. The answer tells whether a size was found, not whether the boot sector is usable: a
// partition length alone can make it true.
bool ntfs::readBootSector() {
    m_bHasBootSector = m_pReader != nullptr;
    readAt(0, m_bootSector.data(), m_bootSector.size());
    m_volumeSizeBytes = measureVolume();
    return m_volumeSizeBytes != 0;
}

// Remembers the last record read, already fixed up and parsed, so applyFixups does not run twice
// on the same bytes. `m_nRecordOffset` is updated even when the remembered record is returned.
ParsedMftRecord ntfs::readRecordAt(uint64_t recordOffset) {
    m_nRecordOffset = int64_t(recordOffset);
    // The image never changes under a scan: the same offset holds the same
    // bytes until the volume's start moves (initTreeRoot) or a scan begins.
    if (m_lastRecordValid && m_lastRecord.recordOffset == recordOffset) return m_lastRecord;
    ParsedMftRecord r;
    r.recordOffset = recordOffset;
    r.readOk = readAt(recordOffset, r.bytes.data(), r.bytes.size());
    // A failed read is returned without being remembered, so the next call for this offset tries
    // the disk again.
    if (!r.readOk) return r;
    r.fixupsIntact = applyFixups(r.bytes);
    r.header = decodeRecordHeader(r.bytes);
    // Without the FILE signature the attribute list stays empty, and the loops over it in the
    // other methods simply find nothing.
    if (isFileSignature(r.bytes)) r.attributeHeaders = walkAttributes(r.bytes);
    m_lastRecord = r;
    m_lastRecordValid = true;
    return r;
}

// Does the work of readRecordAt on bytes already in memory, without touching the remembered record
// or `m_nRecordOffset`. `bytes` must hold a whole record as it is on disk; the fix-ups are applied
// to the copy.
ParsedMftRecord ntfs::recordFromBytes(const uint8_t* bytes, uint64_t recordOffset) {
    ParsedMftRecord r;
    r.recordOffset = recordOffset;
    r.readOk = true;
    std::memcpy(r.bytes.data(), bytes, r.bytes.size());
    r.fixupsIntact = applyFixups(r.bytes);
    r.header = decodeRecordHeader(r.bytes);
    if (isFileSignature(r.bytes)) r.attributeHeaders = walkAttributes(r.bytes);
    return r;
}

// `n` is a position in `m_entries`. Besides returning the record, the call sets
// `m_bDataInExtensions` for it; a position out of range clears the flag and gives a default
// record.
ParsedMftRecord ntfs::getMftEntry(int64_t n) {
    m_bDataInExtensions = false;
    if (n < 0 || uint64_t(n) >= m_entries.size()) return ParsedMftRecord{};
    ParsedMftRecord r = readRecordAt(m_entries[size_t(n)].recordOffset);
    bool hasList = false;
    bool completeHere = false;
    for (const auto& a : r.attributeHeaders) {
        if (a.type == kAttrAttributeList) hasList = true;
        if (isUnnamedData(a)) {
            if (!a.nonResident) {
                completeHere = true;
            } else if (a.firstVcn == 0 && m_clusterSize > 0) {
                const uint64_t clusters = (a.allocatedSize + uint64_t(m_clusterSize) - 1) / uint64_t(m_clusterSize);
                // With 4096-byte clusters, an allocation of 40960 bytes needs 10 clusters. A part
                // ending at VCN 9 covers them; one ending at VCN 5 leaves the rest to extension
                // records.
                completeHere = a.lastVcn + 1 >= clusters;
            }
        }
    }
    // The data lies (partly) in extension records: the base record's own
    // unnamed $DATA does not cover the whole file.
    m_bDataInExtensions = hasList && !completeHere;
    return r;
}

// Describes the data from this one record and sets `m_bHasData` on the way. Runs are not decoded
// here; gatherData does that and also follows the attribute list.
DatStruct ntfs::getDatStruct(const ParsedMftRecord& record) {
    m_bHasData = false;
    DatStruct d;
    for (const auto& a : record.attributeHeaders) {
        // The file's data is its unnamed $DATA; named streams are not it.
        if (!isUnnamedData(a)) continue;
        m_bHasData = true;
        const uint16_t f = a.flags;
        if (!a.nonResident) {
            d.valueOffset = a.offset + a.valueOffset;
            d.valueLength = a.valueLength;
            d.kind = 'R';
            d.realSize = a.valueLength;
            d.flags = f;
            d.compressionText = f == 0 ? kTextNormal : (f & 0x0800) ? kTextCompressed : (f & kAttrFlagEncrypted) ? kTextEncrypted : nullptr;
            continue;
        }
        // `m_bHasData` is already set at this point, so a record that holds just a later part
        // reports data while `d` keeps its defaults.
        if (a.firstVcn != 0) continue;  // a later part; the first one describes the file
        // This offset counts from the start of the attribute, while the resident case above counts
        // from the start of the record.
        d.valueOffset = a.runListOffset;
        d.valueLength = a.length - a.runListOffset;
        d.startVcn = a.firstVcn;
        d.lastVcn = a.lastVcn;
        d.compressionUnitExponent = a.compressionUnitExponent;
        d.realSize = a.realSize;
        d.allocatedSize = a.allocatedSize;
        d.initializedSize = a.initializedSize;
        d.flags = f;
        d.kind = 'N';
        d.compressionText = (f & kAttrFlagCompressed) ? kTextCompressed : (f & kAttrFlagEncrypted) ? kTextEncrypted : kTextNormal;
        break;
    }
    return d;
}

// Combines two attributes: the letters come from $FILE_NAME and the times from
// $STANDARD_INFORMATION. When a record has several names, the last one sets the letters.
FileTimeStructure ntfs::getFileTimeStructure(uint64_t recordOffset) {
    FileTimeStructure t;
    const ParsedMftRecord r = readRecordAt(recordOffset);
    if (!r.isFile()) return t;
    for (const auto& a : r.attributeHeaders) {
        if (!a.valid || a.nonResident) continue;
        const auto value = residentValue(r.bytes, a);
        // The size test makes sure both bytes at 0x38 and 0x39 exist. Flags of 0x0021 give "-R-A".
        if (a.type == kAttrFileName && value.size() > 0x39) {
            const uint16_t f = loadLe16(value.data() + 0x38);
            std::u16string letters;
            if (f & 0x0001) letters += u"-R";
            if (f & 0x0002) letters += u"-H";
            if (f & 0x0200) letters += u"-S";
            if (f & 0x0020) letters += u"-A";
            if (f & 0x0800) letters += u"-C";
            if (f & 0x4000) letters += u"-E";
            t.attributeLetters = letters;
        } else if (a.type == kAttrStandardInformation) {
            if (const auto si = decodeStandardInformation(value)) {
                t.creationTime = si->creationTime;
                t.modificationTime = si->modificationTime;
                t.accessTime = si->accessTime;
            }
        }
    }
    return t;
}

// Collects the runs of one attribute type from this record alone; parts in extension records are
// left to gatherData. The name is checked for $DATA only, so named attributes of other types are
// accepted.
std::vector<ClusterRun> ntfs::getRun2(uint64_t recordOffset, uint32_t attributeType) {
    const ParsedMftRecord r = readRecordAt(recordOffset);
    // These pointers refer to headers inside `r`, which therefore has to stay alive and unchanged
    // until the loop ends.
    std::vector<const AttributeHeader*> parts;
    for (const auto& a : r.attributeHeaders)
        if (a.type == attributeType && a.nonResident && a.valid && (attributeType != kAttrData || a.unnamed()))
            parts.push_back(&a);
    std::stable_sort(parts.begin(), parts.end(),
                     [](const AttributeHeader* x, const AttributeHeader* y) { return x->firstVcn < y->firstVcn; });
    std::vector<ClusterRun> runs;
    uint64_t next = 0;
    m_nAttrClusters = 0;
    for (const AttributeHeader* a : parts) {
        if (a->firstVcn != next) break;  // a gap or an overlap: the parts after it are not trusted
        const uint64_t span = a->lastVcn - a->firstVcn + 1;
        decodeRunList(runListBytes(r.bytes, *a), a->firstVcn, span, volumeClusters(), runs);
        // Parts covering VCN 0..9 and 10..14 move `next` to 10 and then to 15. A second part
        // starting at 12 would end the loop at its check.
        next = a->firstVcn + span;
        m_nAttrClusters = next;
        // The status of decodeRunList is not used; instead the last run must end where the part
        // does. If it falls short, later parts would leave a hole in the VCN order, so collecting
        // stops with the runs found so far.
        if (!runs.empty() && runs.back().vcn + runs.back().length != next) break;
    }
    return runs;
}

std::vector<ClusterRun> ntfs::getRun(uint64_t recordOffset) { return getRun2(recordOffset, kAttrData); }

// Uses the first valid list in the record. `damaged` is only ever set to true, so the caller must
// pass a valid pointer to a bool it has set to false. Entries read before the damage are still
// returned.
std::vector<AttributeListEntry> ntfs::readAttributeList(const ParsedMftRecord& record, bool* damaged) {
    for (const auto& a : record.attributeHeaders) {
        if (a.type != kAttrAttributeList || !a.valid) continue;
        if (!a.nonResident) return decodeAttributeList(residentValue(record.bytes, a));
        std::vector<ClusterRun> runs;
        const uint64_t span = a.lastVcn - a.firstVcn + 1;
        if (decodeRunList(runListBytes(record.bytes, a), 0, span, volumeClusters(), runs) == RunListStatus::Damaged)
            *damaged = true;
        const uint64_t c = uint64_t(m_clusterSize);
        // The smallest of the three bounds sets the allocation, so a damaged size field cannot ask
        // for more than 16 MiB.
        const uint64_t size = std::min({a.realSize, kMaxAttributeListBytes, span * c});
        std::vector<uint8_t> bytes(size_t(size), 0);
        uint64_t pos = 0;
        for (const auto& run : runs) {
            if (pos >= size) break;
            const uint64_t take = std::min(run.length * c, size - pos);
            // Sparse runs are not read: their bytes stay zero from the allocation, and
            // decodeAttributeList stops at a zero type.
            if (!run.sparse && !readAt(uint64_t(run.lcn) * c, bytes.data() + pos, size_t(take))) *damaged = true;
            pos += take;
        }
        if (pos < size) {
            *damaged = true;
            bytes.resize(size_t(pos));
        }
        return decodeAttributeList(bytes);
    }
    return {};
}

void ntfs::setAttributListVector(const ParsedMftRecord& record) {
    // Cleared before the early return, so a record without a list does not keep the previous
    // record's numbers.
    m_attrListRecords.clear();
    bool damaged = false;
    bool hasList = false;
    for (const auto& a : record.attributeHeaders) hasList |= a.type == kAttrAttributeList;
    if (!hasList) return;
    m_bHasData = false;
    auto list = readAttributeList(record, &damaged);
    std::vector<std::pair<uint64_t, uint64_t>> parts;  // (start VCN, record)
    for (const auto& e : list)
        if (e.type == kAttrData && e.nameLength == 0) parts.emplace_back(e.startVcn, e.recordNumber);
    std::stable_sort(parts.begin(), parts.end(), [](auto& x, auto& y) { return x.first < y.first; });
    // Sorting brings equal pairs with the same start VCN together for unique to drop. (0, 40),
    // (64, 41), (0, 40) leaves records 40 and 41. A record that holds two different parts stays in
    // twice.
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    for (const auto& p : parts) m_attrListRecords.push_back(p.second);
}

// Translates a record number into a position in `m_entries`, or -1. The short way takes the number
// as the position itself; `byHeader` forces the lookup by the numbers stored in the entries.
int64_t ntfs::positionOfRecord(uint64_t recordNumber, bool byHeader) {
    const uint64_t n = m_entries.size();
    if (!byHeader && m_nMode != 3 && m_bMftFound && recordNumber < n) return int64_t(recordNumber);
    // The map is built on first use and then kept, so code that changes `m_entries` must also
    // reset `m_positionMapBuilt`. When two entries carry the same number, emplace keeps the first.
    if (!m_positionMapBuilt) {
        m_positionByRecord.clear();
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].isFileTag()) m_positionByRecord.emplace(m_entries[i].recordNumber, int64_t(i));
        m_positionMapBuilt = true;
    }
    const auto it = m_positionByRecord.find(recordNumber);
    return it == m_positionByRecord.end() ? -1 : it->second;
}

// Answers false only when the entry is not a FILE record. Damage to the data itself still gives
// true, with `out.damaged` set and zeros standing in for what is lost.
bool ntfs::gatherData(int64_t n, DataExtents& out) {
    out = DataExtents{};
    const ParsedMftRecord base = getMftEntry(n);
    if (!base.isFile()) return false;
    struct Part {
        AttributeHeader attr;
        std::shared_ptr<const ParsedMftRecord> record;
    };
    std::vector<Part> parts;
    // Each part keeps its record alive through a shared pointer, because the run-list bytes are
    // decoded only after all parts are collected, when readRecordAt may have moved on to other
    // records.
    auto baseShared = std::make_shared<const ParsedMftRecord>(base);
    bool hasList = false;
    for (const auto& a : base.attributeHeaders) {
        hasList |= a.type == kAttrAttributeList;
        if (!isUnnamedData(a)) continue;
        if (!a.nonResident) {
            out.kind = 'R';
            const auto v = residentValue(base.bytes, a);
            out.resident.assign(v.begin(), v.end());
            out.realSize = out.allocatedSize = out.initializedSize = v.size();
            out.flags = a.flags;
            // Resident data is complete in itself, so the attribute list is not consulted.
            return true;
        }
        parts.push_back({a, baseShared});
    }
    if (hasList) {
        bool damaged = false;
        auto list = readAttributeList(base, &damaged);
        out.damaged |= damaged;
        std::vector<std::pair<uint64_t, uint64_t>> wanted;
        for (const auto& e : list)
            if (e.type == kAttrData && e.nameLength == 0) wanted.emplace_back(e.startVcn, e.recordNumber);
        std::stable_sort(wanted.begin(), wanted.end(), [](auto& x, auto& y) { return x.first < y.first; });
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        const uint64_t baseNumber = m_entries[size_t(n)].recordNumber;
        for (const auto& [vcn, recordNumber] : wanted) {
            // The base's parts were collected above; taking them again would add them twice. Both
            // its stored number and its position are compared.
            if (recordNumber == baseNumber || recordNumber == uint64_t(n)) continue;  // the base's own parts
            const int64_t pos = positionOfRecord(recordNumber);
            if (pos < 0 || pos == n) {
                out.damaged = true;
                continue;
            }
            auto ext = std::make_shared<const ParsedMftRecord>(readRecordAt(m_entries[size_t(pos)].recordOffset));
            // An extension record names its base; anything else is not part of this file.
            if (!ext->isFile() || ext->header.baseRecord != baseNumber ||
                (ext->header.recordNumber != 0 && ext->header.recordNumber != recordNumber)) {
                out.damaged = true;
                continue;
            }
            bool found = false;
            for (const auto& a : ext->attributeHeaders)
                if (isUnnamedData(a) && a.nonResident && a.firstVcn == vcn) {
                    parts.push_back({a, ext});
                    found = true;
                }
            if (!found) out.damaged = true;
        }
    }
    if (parts.empty()) return true;  // no data: an empty file
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& x, const Part& y) { return x.attr.firstVcn < y.attr.firstVcn; });
    const AttributeHeader& first = parts.front().attr;
    // The sizes, flags and compression unit are taken from the part at VCN 0. Without it nothing
    // can be laid out, so `kind` stays 0.
    if (first.firstVcn != 0) {
        out.damaged = true;
        return true;
    }
    out.kind = 'N';
    out.realSize = first.realSize;
    out.allocatedSize = first.allocatedSize;
    out.initializedSize = std::min(first.initializedSize, first.realSize);
    out.compressionUnitExponent = first.compressionUnitExponent;
    out.flags = first.flags;
    const uint64_t c = uint64_t(m_clusterSize);
    const uint64_t volClusters = volumeClusters();
    // The VCN space of the file: its allocation, never more than the volume.
    uint64_t totalClusters = c ? out.allocatedSize / c + (out.allocatedSize % c != 0 ? 1 : 0) : 0;
    // Compressed data is exempt because its VCN space also counts clusters that take no room on
    // the disk.
    if (volClusters && totalClusters > volClusters && !out.compressed()) totalClusters = volClusters;
    // The data never reaches past its allocation (a real size beyond it is
    // damage): without this bound a damaged size field asks the save for up
    // to 2^64 bytes of zeros.
    if (c && out.realSize / c >= totalClusters && out.realSize > totalClusters * c) {
        // With 4096-byte clusters and an allocation of 8192, a real size of 10000 is cut to 8192.
        // The division is tested first, which keeps the product from overflowing.
        out.realSize = totalClusters * c;
        out.initializedSize = std::min(out.initializedSize, out.realSize);
        out.damaged = true;
    }
    // `next` is the first VCN not yet covered: the runs gathered so far reach from 0 up to it
    // without a gap.
    uint64_t next = 0;
    for (const Part& p : parts) {
        const AttributeHeader& a = p.attr;
        if (a.firstVcn < next || a.firstVcn >= totalClusters) {
            // An empty allocation has no clusters, so its part at VCN 0 is skipped without being
            // called damage.
            if (a.firstVcn != next || a.firstVcn != 0) out.damaged = true;
            continue;
        }
        if (a.firstVcn > next) {
            // If the parts so far end at VCN 10 and the next starts at 16, a sparse run of 6
            // clusters fills the gap and keeps the later data at its proper place.
            out.runs.push_back({next, 0, a.firstVcn - next, true});
            out.damaged = true;
            next = a.firstVcn;
        }
        const uint64_t span = std::min(a.lastVcn - a.firstVcn + 1, totalClusters - a.firstVcn);
        const size_t before = out.runs.size();
        if (decodeRunList(runListBytes(p.record->bytes, a), a.firstVcn, span, volClusters, out.runs) ==
            RunListStatus::Damaged)
            out.damaged = true;
        uint64_t decoded = 0;
        // Only runs added by this part are summed, since decodeRunList appends to the shared
        // vector.
        for (size_t i = before; i < out.runs.size(); ++i) decoded += out.runs[i].length;
        if (decoded < span) {
            // What the run list could not give reads as zeros at its place.
            if (decoded < span && p.attr.lastVcn + 1 - a.firstVcn == span) out.damaged = true;
            // For a span of 10 clusters with 6 decoded, a sparse run of 4 follows at the part's
            // VCN + 6, so the next part again starts where the runs end.
            out.runs.push_back({a.firstVcn + decoded, 0, span - decoded, true});
        }
        next = a.firstVcn + span;
    }
    // A missing tail matters only where file data reaches it. With 4096-byte clusters and `next`
    // at 16, a real size of 60000 ends before byte 65536 and nothing is added; 70000 gets a sparse
    // tail and is marked damaged.
    if (next < totalClusters && next * c < out.realSize) {
        out.runs.push_back({next, 0, totalClusters - next, true});
        out.damaged = true;
    }
    return true;
}

// Must run before each ntfs_uncompress_compunit. `output` needs room for a whole unit, for example
// 16 * 4096 = 65536 bytes, and both buffers remain the caller's.
bool ntfs::ntfs_uncompress_setup(CompressionUnitBuffer* buffer, uint32_t, const uint8_t* input, uint8_t* output) {
    buffer->bufferSize = uint64_t(m_nCompressionUnit) * uint64_t(m_clusterSize);
    buffer->output = output;
    buffer->input = input;
    if (!output || !input) {
        buffer->bufferSize = 0;
        return false;
    }
    // decompressLznt1 skips the unused end of a short chunk without writing it, so old bytes would
    // show through if the buffer were not cleared.
    std::memset(output, 0, size_t(buffer->bufferSize));
    buffer->outputLength = 0;
    // The caller fills in the input length after this call; left at 0, the unit decompresses to
    // nothing.
    buffer->inputLength = 0;
    return true;
}

int ntfs::ntfs_uncompress_compunit(CompressionUnitBuffer* buffer) {
    const auto r = decompressLznt1({buffer->input, size_t(buffer->inputLength)},
                                   {buffer->output, size_t(buffer->bufferSize)});
    // Set in the damaged case too, so the caller can still use the bytes produced before the
    // damage. The answer is 0 for success and 1 for damage.
    buffer->outputLength = r.produced;
    return r.damaged ? 1 : 0;
}

}  // namespace halvern
