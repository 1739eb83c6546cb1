/*
 * Turns raw NTFS bytes into plain values, without reading the disk or keeping state between calls.
 * A boot sector is decoded on its own. A FILE record must pass through applyFixups before its
 * header and attributes are decoded, because the fix-ups restore the last two bytes of each
 * 512-byte sector, which an attribute may span. The attribute headers then lead residentValue and
 * runListBytes to the byte views that the value decoders and decodeRunList take. Damage comes back
 * as an empty result, a flag or a status, often with the part decoded before it.
 */
#include "filesystems/ntfs/ntfs_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/endian.h"

namespace halvern::ntfs_layout {
namespace {

bool isPow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Little-endian unsigned field of 1..8 bytes.
uint64_t loadUnsigned(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    // The cast to 64 bits must come before the shift: the eighth byte moves up by 56 bits, more
    // than an int can hold.
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Little-endian signed field of 1..8 bytes, sign-extended from its top bit.
int64_t loadSigned(const uint8_t* p, unsigned width) {
    uint64_t v = loadUnsigned(p, width);
    // The width test keeps the shift below 64 bits, where it would be undefined; an 8-byte field
    // already fills the value. The single byte 0xF0 becomes -16.
    if (width < 8 && (p[width - 1] & 0x80)) v |= ~uint64_t(0) << (8 * width);
    return int64_t(v);
}

}  // namespace

bool hasNtfsMarker(std::span<const uint8_t> sector) {
    return sector.size() >= kBootOemOffset + 4 && std::memcmp(sector.data() + kBootOemOffset, "NTFS", 4) == 0;
}

std::optional<uint64_t> decodeSectorsPerCluster(uint8_t code) {
    if (code == 0) return std::nullopt;
    if (code <= 0x80) {
        if (!isPow2(code)) return std::nullopt;
        return code;
    }
    // Large clusters: the byte is the negated shift count.
    const unsigned shift = 256u - code;
    // Codes 0x81 to 0xE0 give shifts of 127 down to 32 and are refused. For example, 0xF4 is 244,
    // so the shift is 12 and the cluster has 4096 sectors.
    if (shift > 31) return std::nullopt;
    return uint64_t(1) << shift;
}

// Checks run in order and the first failure sets the refusal, so `boot` is filled only when every
// check has passed. The buffer must hold the full 512 bytes before a field is read.
BootProbe decodeBootSector(std::span<const uint8_t> sector) {
    BootProbe probe;
    if (sector.size() < kBootSectorSize) {
        probe.refusal = BootRefusal::Truncated;
        return probe;
    }
    if (!hasNtfsMarker(sector)) {
        probe.refusal = BootRefusal::NotNtfs;
        return probe;
    }
    BootSector b;
    b.bytesPerSector = loadLe16(sector.data() + kBootBytesPerSectorOffset);
    if (b.bytesPerSector < 256 || b.bytesPerSector > 4096 || !isPow2(b.bytesPerSector)) {
        probe.refusal = BootRefusal::BadBytesPerSector;
        return probe;
    }
    const auto spc = decodeSectorsPerCluster(sector[kBootSectorsPerClusterOffset]);
    // The product cannot overflow: at most 2^31 sectors times 4096 bytes is 2^43.
    if (!spc || *spc * b.bytesPerSector > kMaxClusterSize) {
        probe.refusal = BootRefusal::BadSectorsPerCluster;
        return probe;
    }
    b.sectorsPerCluster = *spc;
    b.clusterSize = *spc * b.bytesPerSector;
    b.totalSectors = loadLe64(sector.data() + kBootTotalSectorsOffset);
    // Sectors are counted in 64 bits; keep the byte size inside int64.
    if (b.totalSectors == 0 || b.totalSectors > (uint64_t(1) << 50)) {
        probe.refusal = BootRefusal::BadTotalSectors;
        return probe;
    }
    // The two MFT positions are taken as read and are not compared with the volume's size, so
    // passing this probe says nothing about them.
    b.mftCluster = loadLe64(sector.data() + kBootMftClusterOffset);
    b.mftMirrCluster = loadLe64(sector.data() + kBootMftMirrClusterOffset);
    probe.boot = b;
    return probe;
}

RecordHeader decodeRecordHeader(std::span<const uint8_t> r) {
    RecordHeader h;
    // A short buffer gives a header of zeros, which looks like a base record with no flags set.
    if (r.size() < kRecordHeaderSize) return h;
    const uint8_t* p = r.data();
    std::memcpy(h.signature.data(), p, 4);
    h.usaOffset = loadLe16(p + kRecUsaOffset);
    h.usaCount = loadLe16(p + kRecUsaCount);
    h.lsn = loadLe64(p + kRecLsn);
    h.sequence = loadLe16(p + kRecSequence);
    h.linkCount = loadLe16(p + kRecLinkCount);
    h.firstAttributeOffset = loadLe16(p + kRecFirstAttribute);
    h.flags = loadLe16(p + kRecFlags);
    h.bytesUsed = loadLe32(p + kRecBytesUsed);
    h.bytesAllocated = loadLe32(p + kRecBytesAllocated);
    // The reference packs a 48-bit record number below a 16-bit sequence number; the mask drops
    // the sequence, which is read separately from bytes 6 and 7.
    h.baseRecord = loadLe64(p + kRecBaseReference) & 0xFFFFFFFFFFFFull;
    h.baseSequence = loadLe16(p + kRecBaseReference + 6);
    h.nextAttributeId = loadLe16(p + kRecNextAttributeId);
    h.reserved = loadLe16(p + 0x2A);
    h.recordNumber = loadLe32(p + kRecRecordNumber);
    return h;
}

bool isFileSignature(std::span<const uint8_t> r) { return r.size() >= 4 && std::memcmp(r.data(), "FILE", 4) == 0; }

// Meant to run once on bytes as they came from the disk. After a first pass the sector ends hold
// real data instead of the sequence number, so a second pass would normally answer false for a
// good record.
bool applyFixups(std::span<uint8_t> r) {
    if (r.size() < kRecordHeaderSize) return false;
    const size_t usa = loadLe16(r.data() + kRecUsaOffset);
    const size_t count = loadLe16(r.data() + kRecUsaCount);
    // A count of 0 or 1 leaves no replacement words, so there is nothing to restore or to compare.
    if (count < 2) return true;
    if (usa + 2 > r.size()) return false;
    const uint16_t sequence = loadLe16(r.data() + usa);
    bool intact = true;
    for (size_t k = 1; k < count; ++k) {
        // Word k of the array belongs to the end of sector k. For k = 1 the bytes at 510 and 511
        // are replaced from usa + 2; for k = 2 those at 1022 and 1023 from usa + 4.
        const size_t sectorEnd = kFixupSectorSize * k;
        if (sectorEnd > r.size()) break;
        const size_t word = usa + 2 * k;
        if (word + 2 > r.size()) {
            intact = false;
            break;
        }
        // A mismatch is remembered but does not stop the loop, so the caller gets the restored
        // bytes together with the verdict.
        if (loadLe16(r.data() + sectorEnd - 2) != sequence) intact = false;
        r[sectorEnd - 2] = r[word];
        r[sectorEnd - 1] = r[word + 1];
    }
    return intact;
}

std::vector<AttributeHeader> walkAttributes(std::span<const uint8_t> r) {
    std::vector<AttributeHeader> out;
    if (r.size() < kRecordHeaderSize) return out;
    size_t off = loadLe16(r.data() + kRecFirstAttribute);
    // The first test keeps the subtraction from wrapping when the offset lies past the record; the
    // second guarantees the type and length fields can be read.
    while (off < r.size() && r.size() - off >= 8) {
        const uint8_t* p = r.data() + off;
        const uint32_t type = loadLe32(p);
        if (type == kAttrEnd) break;
        const uint32_t length = loadLe32(p + 4);
        // Every attribute has at least the 0x18-byte resident header.
        if (length < 0x18 || length > r.size() - off) break;
        // The length check above makes the reads up to 0x17 stay inside the record, and it also
        // makes the walk advance on each turn.
        AttributeHeader a;
        a.offset = uint32_t(off);
        a.type = type;
        a.length = length;
        a.nonResident = p[8] != 0;
        a.nameLength = p[9];
        a.nameOffset = loadLe16(p + 0x0A);
        a.flags = loadLe16(p + 0x0C);
        a.attributeId = loadLe16(p + 0x0E);
        bool ok = a.nameLength == 0 || fitsIn(length, a.nameOffset, uint64_t(a.nameLength) * 2);
        if (!a.nonResident) {
            a.valueLength = loadLe32(p + 0x10);
            a.valueOffset = loadLe16(p + 0x14);
            ok = ok && fitsIn(length, a.valueOffset, a.valueLength);
        } else if (length >= 0x40) {
            a.firstVcn = loadLe64(p + 0x10);
            a.lastVcn = loadLe64(p + 0x18);
            a.runListOffset = loadLe16(p + 0x20);
            a.compressionUnitExponent = loadLe16(p + 0x22);
            a.allocatedSize = loadLe64(p + 0x28);
            a.realSize = loadLe64(p + 0x30);
            a.initializedSize = loadLe64(p + 0x38);
            // The run-list offset may equal the length, which leaves an empty list. `lastVcn` may
            // be one below `firstVcn`, which describes a span of no clusters; with first VCN 0
            // that is all ones, and the addition wraps to 0.
            ok = ok && a.runListOffset >= 0x40 && a.runListOffset <= length && a.lastVcn + 1 >= a.firstVcn;
        } else {
            ok = false;
        }
        // An attribute with bad inner fields is still returned, since its length is good enough to
        // reach the next one. Callers have to look at `valid` themselves.
        a.valid = ok;
        out.push_back(a);
        off += length;
    }
    return out;
}

// Checks the bounds again rather than relying on `valid`, so a header whose other fields are
// damaged can still give its name.
std::u16string attributeName(std::span<const uint8_t> r, const AttributeHeader& a) {
    std::u16string name;
    if (a.nameLength == 0 || !fitsIn(r.size(), a.offset, a.length) ||
        !fitsIn(a.length, a.nameOffset, uint64_t(a.nameLength) * 2))
        return name;
    const uint8_t* p = r.data() + a.offset + a.nameOffset;
    for (unsigned i = 0; i < a.nameLength; ++i) name.push_back(char16_t(loadLe16(p + 2 * i)));
    return name;
}

std::span<const uint8_t> residentValue(std::span<const uint8_t> r, const AttributeHeader& a) {
    if (a.nonResident || !fitsIn(r.size(), a.offset, a.length) || !fitsIn(a.length, a.valueOffset, a.valueLength))
        return {};
    // This is a view into the record, not a copy: the record's bytes must outlive it.
    return r.subspan(a.offset + a.valueOffset, a.valueLength);
}

std::span<const uint8_t> runListBytes(std::span<const uint8_t> r, const AttributeHeader& a) {
    if (!a.nonResident || !a.valid || !fitsIn(r.size(), a.offset, a.length) || a.runListOffset > a.length) return {};
    // The view runs to the end of the attribute and may include padding after the list;
    // decodeRunList stops at the terminator before reaching it.
    return r.subspan(a.offset + a.runListOffset, a.length - a.runListOffset);
}

std::optional<StandardInformation> decodeStandardInformation(std::span<const uint8_t> v) {
    // 0x24 is the end of the last field read, four bytes at 0x20.
    if (v.size() < 0x24) return std::nullopt;
    StandardInformation s;
    s.creationTime = loadLe64(v.data());
    s.modificationTime = loadLe64(v.data() + 0x08);
    s.changeTime = loadLe64(v.data() + 0x10);
    s.accessTime = loadLe64(v.data() + 0x18);
    s.fileAttributes = loadLe32(v.data() + 0x20);
    return s;
}

std::optional<FileNameValue> decodeFileName(std::span<const uint8_t> v) {
    if (v.size() < kFileNameFixedSize) return std::nullopt;
    const uint8_t length = v[0x40];
    // The length counts UTF-16 units, so a name of 5 units needs 0x42 + 10 bytes. An empty name is
    // refused too.
    if (length == 0 || !fitsIn(v.size(), kFileNameFixedSize, size_t(length) * 2)) return std::nullopt;
    FileNameValue f;
    const uint64_t ref = loadLe64(v.data());
    f.parentRecord = ref & 0xFFFFFFFFFFFFull;
    // For a reference of 0x0003000000000024 the parent record is 0x24 (36) and its sequence is 3.
    f.parentSequence = uint16_t(ref >> 48);
    f.allocatedSize = loadLe64(v.data() + 0x28);
    f.realSize = loadLe64(v.data() + 0x30);
    f.flags = loadLe32(v.data() + 0x38);
    f.nameSpace = v[0x41];
    f.name.reserve(length);
    for (unsigned i = 0; i < length; ++i) f.name.push_back(char16_t(loadLe16(v.data() + kFileNameFixedSize + 2 * i)));
    return f;
}

std::vector<AttributeListEntry> decodeAttributeList(std::span<const uint8_t> bytes) {
    std::vector<AttributeListEntry> out;
    size_t off = 0;
    // `off` grows only by lengths that were checked against the remaining bytes, so it never
    // passes the size and the subtraction cannot wrap.
    while (bytes.size() - off >= kAttrListEntryMinSize) {
        const uint8_t* p = bytes.data() + off;
        AttributeListEntry e;
        e.type = loadLe32(p);
        if (e.type == 0 || e.type == kAttrEnd) break;
        e.length = loadLe16(p + 4);
        if (e.length < kAttrListEntryMinSize || e.length > bytes.size() - off) break;
        e.nameLength = p[6];
        e.nameOffset = p[7];
        e.startVcn = loadLe64(p + 8);
        const uint64_t ref = loadLe64(p + 0x10);
        e.recordNumber = ref & 0xFFFFFFFFFFFFull;
        e.recordSequence = uint16_t(ref >> 48);
        e.attributeId = loadLe16(p + 0x18);
        out.push_back(e);
        off += e.length;
    }
    return out;
}

// Each run starts with a byte whose low half gives the width of the length and whose high half
// that of the offset. With start VCN 0, the bytes 21 08 00 10, 11 04 F0, 01 02, 00 give 8 clusters
// at LCN 4096, then 4 at LCN 4080 (4096 - 16), then 2 sparse ones, at VCNs 0, 8 and 12.
RunListStatus decodeRunList(std::span<const uint8_t> bytes, uint64_t startVcn, uint64_t clusterLimit,
                            uint64_t volumeClusters, std::vector<ClusterRun>& runs) {
    size_t pos = 0;
    int64_t lcn = 0;
    uint64_t total = 0;
    while (pos < bytes.size()) {
        const uint8_t header = bytes[pos];
        const unsigned lengthWidth = header & 0x0F;
        const unsigned offsetWidth = header >> 4;
        // Complete says only that the terminator was reached. The runs may cover fewer clusters
        // than `clusterLimit`, so a caller that needs the full span must add up the lengths.
        if (lengthWidth == 0) return RunListStatus::Complete;
        if (lengthWidth > 8 || offsetWidth > 8) return RunListStatus::Damaged;
        if (bytes.size() - pos - 1 < lengthWidth + offsetWidth) return RunListStatus::Damaged;
        const uint8_t* p = bytes.data() + pos + 1;
        const uint64_t length = loadUnsigned(p, lengthWidth);
        // `total` never exceeds `clusterLimit`, so the subtraction cannot wrap. With a limit of 0
        // the first run is already damage.
        if (length == 0 || length > clusterLimit - total) return RunListStatus::Damaged;
        ClusterRun run;
        run.vcn = startVcn + total;
        run.length = length;
        if (offsetWidth == 0) {
            // A sparse run leaves `lcn` alone: the next stored offset counts from the last run
            // that had clusters.
            run.sparse = true;
        } else {
            const int64_t delta = loadSigned(p + lengthWidth, offsetWidth);
            // Overflow-safe accumulate: both sides are bounded by 2^63.
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
                return RunListStatus::Damaged;
            lcn += delta;
            if (lcn < 0) return RunListStatus::Damaged;
            if (volumeClusters != 0 && uint64_t(lcn) >= volumeClusters) return RunListStatus::Damaged;
            run.lcn = lcn;
            if (volumeClusters != 0 && length > volumeClusters - uint64_t(lcn)) {
                // The part inside the volume is kept; the rest cannot be read.
                run.length = volumeClusters - uint64_t(lcn);
                runs.push_back(run);
                return RunListStatus::Damaged;
            }
        }
        runs.push_back(run);
        total += length;
        pos += 1 + lengthWidth + offsetWidth;
    }
    // The bytes ended without the terminating zero header.
    return RunListStatus::Damaged;
}

Lznt1Result decompressLznt1(std::span<const uint8_t> in, std::span<uint8_t> out) {
    Lznt1Result r;
    size_t p = 0;
    size_t chunkStart = 0;  // output position of the current chunk
    const size_t n = in.size();
    while (n - p >= 2) {
        const uint16_t h = loadLe16(in.data() + p);
        // `produced` keeps the value set after the last finished chunk.
        if ((h & 0x0FFF) == 0) return r;  // end of data
        // The low 12 bits hold the chunk's size less 3. A stored chunk has 0xFFF there: 4095 + 3
        // is 4098, the 2-byte header and 4096 bytes of data.
        const size_t total = size_t(h & 0x0FFF) + 3;  // header included
        if (total > n - p) {
            r.damaged = true;
            return r;
        }
        const size_t end = p + total;
        p += 2;
        if (chunkStart > out.size()) {
            r.damaged = true;
            return r;
        }
        // The check above keeps this subtraction from wrapping; the last chunk may have less than
        // 4096 bytes of room.
        const size_t room = std::min(kLznt1ChunkSize, out.size() - chunkStart);
        size_t q = 0;  // position in this chunk's output
        if ((h & 0x8000) == 0) {
            // Stored chunk: exactly 4096 bytes as they are.
            if (total != kLznt1ChunkSize + 2 || room < kLznt1ChunkSize) {
                r.damaged = true;
                return r;
            }
            std::memcpy(out.data() + chunkStart, in.data() + p, kLznt1ChunkSize);
            q = kLznt1ChunkSize;
            p = end;
        } else {
            uint8_t* dst = out.data() + chunkStart;
            while (p < end) {
                // Each flag byte governs up to eight items, lowest bit first: a clear bit is one
                // literal byte, a set bit a two-byte token. The chunk may end before the eight are
                // used up.
                const uint8_t flags = in[p++];
                for (int bit = 0; bit < 8 && p < end; ++bit) {
                    if ((flags & (1u << bit)) == 0) {
                        if (q >= room) {
                            r.damaged = true;
                            r.produced = chunkStart + q;
                            return r;
                        }
                        dst[q++] = in[p++];
                        continue;
                    }
                    if (end - p < 2) {
                        r.damaged = true;
                        r.produced = chunkStart + q;
                        return r;
                    }
                    const uint16_t t = loadLe16(in.data() + p);
                    p += 2;
                    // The split of the token between displacement and length
                    // depends on how far into the chunk the output is.
                    // The displacement takes as many bits as the position
                    // q - 1 needs, at least 4 (12 at most, at q = 4096).
                    const int width = q <= 1 ? 0 : std::bit_width(q - 1);
                    // At q = 16 the split is 4 bits of displacement and 12 of length. At q = 17, q
                    // - 1 needs 5 bits, so shift is 1 and the split becomes 5 and 11.
                    const unsigned shift = width > 4 ? unsigned(width - 4) : 0;
                    const size_t displacement = size_t(t >> (12 - shift)) + 1;
                    const size_t length = size_t(t & (0x0FFFu >> shift)) + 3;
                    // The displacement is at least 1, so a token at the very start of a chunk (q =
                    // 0) is refused here. This check also keeps references inside their own chunk.
                    if (displacement > q || length > room - q) {
                        r.damaged = true;
                        r.produced = chunkStart + q;
                        return r;
                    }
                    // A reference closer than its length repeats bytes: it is
                    // copied in steps of `displacement` bytes, each step
                    // reading only bytes already written.
                    if (displacement == 1) {
                        std::memset(dst + q, dst[q - 1], length);
                        q += length;
                    } else {
                        for (size_t left = length; left > 0;) {
                            // With "abc" written, displacement 3 and length 7 copy 3, 3 and 1
                            // bytes, giving "abcabcabca". A step never exceeds the displacement,
                            // so source and target do not overlap, as memcpy requires.
                            const size_t step = std::min(left, displacement);
                            std::memcpy(dst + q, dst + q - displacement, step);
                            q += step;
                            left -= step;
                        }
                    }
                }
            }
        }
        r.produced = chunkStart + q;
        // The next chunk begins at the next 4096-byte boundary; a short
        // chunk's remainder stays zero.
        chunkStart += kLznt1ChunkSize;
        if (n - p >= 2 && loadLe16(in.data() + p) != 0 && chunkStart >= out.size()) {
            // More chunks than the unit can hold.
            r.damaged = true;
            return r;
        }
    }
    // Input that runs out at a chunk boundary without an end header is accepted as complete.
    return r;
}

std::optional<UnixTime> fileTimeToUnix(uint64_t fileTime) {
    if (fileTime == 0) return std::nullopt;
    constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 -> 1970 in 100 ns
    // Refusing values above INT64_MAX makes the casts exact and keeps the subtraction below from
    // overflowing.
    if (fileTime > uint64_t(INT64_MAX)) return std::nullopt;
    const int64_t rel = int64_t(fileTime) - int64_t(kEpochDelta);
    int64_t seconds = rel / 10000000;
    int64_t rem = rel % 10000000;
    // Division truncates toward zero, so times before 1970 are moved to the second below. One tick
    // before the epoch gives rel -1, which becomes -1 seconds and 999999900 nanoseconds.
    if (rem < 0) {
        rem += 10000000;
        seconds -= 1;
    }
    return UnixTime{seconds, int32_t(rem * 100)};
}

}  // namespace halvern::ntfs_layout
