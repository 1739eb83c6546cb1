// Decoders of the NTFS layout, and the engine on hand-built damaged records
// (what ntfs-3g never writes): bad fixups, over-long run fields, runs past
// the volume, self-referencing attribute lists, truncated LZNT1 units.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "image/vhdx_reader.h"
#include "tests/ntfs/ntfs_support.h"

namespace halvern::test {
namespace {

using namespace ntfs_layout;

void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// Builds one 1024-byte FILE record attribute by attribute.
class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t number, uint16_t flags = kRecordInUse) : m_bytes(kRecordSize, 0) {
        std::memcpy(m_bytes.data(), "FILE", 4);
        put16(m_bytes, kRecUsaOffset, 0x30);
        put16(m_bytes, kRecUsaCount, 3);
        put16(m_bytes, kRecFirstAttribute, 0x38);
        put16(m_bytes, kRecFlags, flags);
        put32(m_bytes, kRecRecordNumber, number);
        m_end = 0x38;
    }
    RecordBuilder& base(uint64_t baseRecord) {
        put64(m_bytes, kRecBaseReference, baseRecord);
        return *this;
    }
    RecordBuilder& fileName(const std::u16string& name, uint64_t parent, bool folder = false) {
        std::vector<uint8_t> v(kFileNameFixedSize + 2 * name.size(), 0);
        put64(v, 0, parent);
        put32(v, 0x38, folder ? kFileNameDirectoryFlag : 0x20);
        v[0x40] = uint8_t(name.size());
        v[0x41] = 1;
        for (size_t i = 0; i < name.size(); ++i) put16(v, kFileNameFixedSize + 2 * i, name[i]);
        return resident(kAttrFileName, v);
    }
    RecordBuilder& resident(uint32_t type, const std::vector<uint8_t>& value, uint16_t flags = 0) {
        const size_t len = (0x18 + value.size() + 7) & ~size_t(7);
        std::vector<uint8_t> a(len, 0);
        put32(a, 0, type);
        put32(a, 4, uint32_t(len));
        put16(a, 0x0C, flags);
        put32(a, 0x10, uint32_t(value.size()));
        put16(a, 0x14, 0x18);
        std::memcpy(a.data() + 0x18, value.data(), value.size());
        return raw(a);
    }
    RecordBuilder& nonResident(uint32_t type, const std::vector<uint8_t>& runList, uint64_t firstVcn, uint64_t lastVcn,
                               uint64_t realSize, uint16_t flags = 0, uint16_t unitExponent = 0) {
        const size_t len = (0x40 + runList.size() + 7) & ~size_t(7);
        std::vector<uint8_t> a(len, 0);
        put32(a, 0, type);
        put32(a, 4, uint32_t(len));
        a[8] = 1;
        put16(a, 0x0C, flags);
        put64(a, 0x10, firstVcn);
        put64(a, 0x18, lastVcn);
        put16(a, 0x20, 0x40);
        put16(a, 0x22, unitExponent);
        put64(a, 0x28, (realSize + 4095) / 4096 * 4096);
        put64(a, 0x30, realSize);
        put64(a, 0x38, realSize);
        std::memcpy(a.data() + 0x40, runList.data(), runList.size());
        return raw(a);
    }
    RecordBuilder& raw(const std::vector<uint8_t>& a) {
        std::memcpy(m_bytes.data() + m_end, a.data(), std::min(a.size(), kRecordSize - 8 - m_end));
        m_end += a.size();
        return *this;
    }
    // Ends the attributes and protects the sector ends with the fixup.
    std::vector<uint8_t> build(uint16_t sequence = 0x0001) {
        if (m_end + 8 <= kRecordSize) put32(m_bytes, m_end, kAttrEnd);
        put16(m_bytes, 0x30, sequence);
        for (int k = 1; k <= 2; ++k) {
            const size_t end = 512 * size_t(k) - 2;
            m_bytes[0x30 + 2 * k] = m_bytes[end];
            m_bytes[0x31 + 2 * k] = m_bytes[end + 1];
            put16(m_bytes, end, sequence);
        }
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_end;
};

// ---- decoders ------------------------------------------------------------

TEST(NtfsLayout, BootSectorTable) {
    auto sector = [](uint16_t bps, uint8_t spc, uint64_t total, const char* oem = "NTFS    ") {
        std::vector<uint8_t> b(512, 0);
        std::memcpy(b.data() + 3, oem, 8);
        put16(b, 0x0B, bps);
        b[0x0D] = spc;
        put64(b, 0x28, total);
        put64(b, 0x30, 4);
        return b;
    };
    struct Row {
        std::vector<uint8_t> bytes;
        BootRefusal refusal;
        uint64_t clusterSize;
    } rows[] = {
        {sector(512, 8, 1000), BootRefusal::None, 4096},
        {sector(512, 1, 1000), BootRefusal::None, 512},
        {sector(512, 0xF4, 1000), BootRefusal::None, 2u << 20},  // 2^12 sectors
        {sector(512, 0xF3, 1000), BootRefusal::BadSectorsPerCluster, 0},
        {sector(512, 0, 1000), BootRefusal::BadSectorsPerCluster, 0},
        {sector(512, 3, 1000), BootRefusal::BadSectorsPerCluster, 0},
        {sector(500, 8, 1000), BootRefusal::BadBytesPerSector, 0},
        {sector(512, 8, 0), BootRefusal::BadTotalSectors, 0},
        {sector(512, 8, 1000, "MSDOS5.0"), BootRefusal::NotNtfs, 0},
        {std::vector<uint8_t>(100, 0), BootRefusal::Truncated, 0},
    };
    for (const auto& r : rows) {
        const auto p = decodeBootSector(r.bytes);
        EXPECT_EQ(p.refusal, r.refusal);
        if (p.boot) {
            EXPECT_EQ(p.boot->clusterSize, r.clusterSize);
        }
    }
}

TEST(NtfsLayout, FixupsReplaceSectorEndsAndStayInside) {
    auto rec = RecordBuilder(5).build(0x1234);
    EXPECT_EQ(loadLe16(rec.data() + 510), 0x1234);
    EXPECT_TRUE(applyFixups(rec));
    EXPECT_EQ(loadLe16(rec.data() + 510), 0);
    // A torn record (sector end without the sequence number) is told apart.
    auto torn = RecordBuilder(5).build(0x1234);
    put16(torn, 1022, 0x9999);
    EXPECT_FALSE(applyFixups(torn));
    // One word: nothing replaced.
    auto one = RecordBuilder(5).build();
    put16(one, kRecUsaCount, 1);
    const auto before = one;
    EXPECT_TRUE(applyFixups(one));
    EXPECT_EQ(one, before);
    // An array offset at the record's end and a huge count touch nothing outside.
    for (uint16_t usa : {uint16_t(1020), uint16_t(1023), uint16_t(0xFFFF)}) {
        auto bad = RecordBuilder(5).build();
        put16(bad, kRecUsaOffset, usa);
        put16(bad, kRecUsaCount, 0xFFFF);
        applyFixups(bad);  // bounded: the sanitizer build checks the reads
    }
}

TEST(NtfsLayout, RunListTable) {
    struct Row {
        std::vector<uint8_t> bytes;
        uint64_t limit;
        RunListStatus status;
        std::vector<std::pair<int64_t, uint64_t>> runs;  // lcn (-1 sparse), length
    } rows[] = {
        {{0x21, 0x10, 0x00, 0x10, 0x00}, 100, RunListStatus::Complete, {{4096, 16}}},
        {{0x21, 0x10, 0x00, 0x10, 0x11, 0x08, 0xF0, 0x01, 0x04, 0x00},
         100,
         RunListStatus::Complete,
         {{4096, 16}, {4080, 8}, {-1, 4}}},
        {{0x31, 0x01, 0xFF, 0xFF, 0xFF, 0x00}, 10, RunListStatus::Damaged, {}},  // lcn -1
        {{0x31, 0x01, 0x00, 0x00, 0x80, 0x00}, 10, RunListStatus::Damaged, {}},  // -8,388,608
        {{0x21, 0x10, 0x00, 0x10, 0x11, 0x08, 0x10, 0x00}, 20, RunListStatus::Damaged, {{4096, 16}}},  // past VCN span
        {{0x9F}, 100, RunListStatus::Damaged, {}},                                   // 15-byte length field
        {{0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, RunListStatus::Damaged, {}},       // 9-byte length field
        {{0x88, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00}, 100, RunListStatus::Complete, {{1, 1}}},
        {{0x21, 0x10, 0x00}, 100, RunListStatus::Damaged, {}},  // field past the bytes
        {{0x11, 0x04, 0x10}, 100, RunListStatus::Damaged, {{16, 4}}},  // no terminator
        {{0x21, 0x00, 0x10, 0x00, 0x00}, 100, RunListStatus::Damaged, {}},  // zero length
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::vector<ClusterRun> runs;
        EXPECT_EQ(decodeRunList(rows[i].bytes, 0, rows[i].limit, 0, runs), rows[i].status) << "row " << i;
        ASSERT_EQ(runs.size(), rows[i].runs.size()) << "row " << i;
        for (size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].sparse ? -1 : runs[k].lcn, rows[i].runs[k].first) << "row " << i;
            EXPECT_EQ(runs[k].length, rows[i].runs[k].second) << "row " << i;
        }
    }
    // Clusters past the volume are damage; of a run that crosses the
    // volume's end the part inside is kept (it can be read).
    std::vector<ClusterRun> runs;
    EXPECT_EQ(decodeRunList(std::vector<uint8_t>{0x21, 0x10, 0x00, 0x10, 0x00}, 0, 100, 4100, runs),
              RunListStatus::Damaged);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].lcn, 4096);
    EXPECT_EQ(runs[0].length, 4u);
    runs.clear();
    EXPECT_EQ(decodeRunList(std::vector<uint8_t>{0x21, 0x10, 0x04, 0x10, 0x00}, 0, 100, 4100, runs),
              RunListStatus::Damaged);
    EXPECT_TRUE(runs.empty());
}

TEST(NtfsLayout, Lznt1Table) {
    std::vector<uint8_t> out(8192, 0xEE);
    // "abc" literals then a back-reference (displacement 3, length 6) -> abcabcabc.
    std::vector<uint8_t> in = {0x00, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
    put16(in, 0, uint16_t(0xB000 | (in.size() - 3)));
    auto r = decompressLznt1(in, out);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(r.produced)), "abcabcabc");
    // A back-reference before the chunk's start.
    std::vector<uint8_t> before = {0x00, 0xB0, 0x02, 'a', 0x10, 0x20};
    put16(before, 0, uint16_t(0xB000 | (before.size() - 3)));
    EXPECT_TRUE(decompressLznt1(before, out).damaged);
    // A chunk header announcing more than there is (a truncated unit).
    std::vector<uint8_t> cut = {0x40, 0xB0, 0x00, 'a', 'b'};
    r = decompressLznt1(cut, out);
    EXPECT_TRUE(r.damaged);
    // A stored chunk of 4096 bytes; one of another length is damage.
    std::vector<uint8_t> stored(4098, 'x');
    put16(stored, 0, 0x3FFF);
    r = decompressLznt1(stored, out);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.produced, 4096u);
    stored.resize(100);
    put16(stored, 0, 0x3000 | 97);
    EXPECT_TRUE(decompressLznt1(stored, out).damaged);
    // A chunk decoding to more than 4096 bytes: literal 'a' and a long copy repeated.
    std::vector<uint8_t> big = {0x00, 0xB0};
    for (int g = 0; g < 40; ++g) {
        big.push_back(g == 0 ? 0xFE : 0xFF);
        if (g == 0) big.push_back('a');
        for (int t = 0; t < (g == 0 ? 7 : 8); ++t) {
            big.push_back(0xFF);
            big.push_back(0x0F);  // displacement 1, maximum length for the position
        }
    }
    put16(big, 0, uint16_t(0xB000 | (big.size() - 3)));
    r = decompressLznt1(big, out);
    EXPECT_TRUE(r.damaged);
    EXPECT_LE(r.produced, 4096u);
    // The end marker.
    EXPECT_EQ(decompressLznt1(std::vector<uint8_t>{0, 0, 1, 2}, out).produced, 0u);
}

// Back-references of every kind (a run of one byte, copies closer than their
// length, far copies, tokens on both sides of each change of the token's
// split), in two chunks, against a byte-by-byte model of the copy.
TEST(NtfsLayout, Lznt1BackReferencesRepeatAndCopy) {
    std::vector<uint8_t> in, expected;
    const size_t displacements[] = {1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 64, 100, 511, 1000, 2047};
    for (int chunk = 0; chunk < 2; ++chunk) {
        std::vector<uint8_t> body, plain;
        size_t item = 0, flagAt = 0;
        auto nextItem = [&](bool reference) {
            if (item++ % 8 == 0) {
                flagAt = body.size();
                body.push_back(0);
            }
            if (reference) body[flagAt] |= uint8_t(1u << ((item - 1) % 8));
        };
        for (size_t k = 0; plain.size() < 4000; ++k) {
            const size_t q = plain.size();
            const size_t d = displacements[k % std::size(displacements)];
            size_t len = 3 + (k * 7) % (k % 5 == 0 ? 90 : 12);
            if (d > q || q + len > 4096) {
                nextItem(false);
                body.push_back(uint8_t('A' + (k * 13 + q) % 26));
                plain.push_back(body.back());
                continue;
            }
            unsigned shift = 0;
            for (size_t v = q - 1; v > 15; v >>= 1) ++shift;
            len = std::min<size_t>(len, (0x0FFFu >> shift) + 3);
            nextItem(true);
            const uint16_t token = uint16_t(((d - 1) << (12 - shift)) | (len - 3));
            body.push_back(uint8_t(token));
            body.push_back(uint8_t(token >> 8));
            for (size_t i = 0; i < len; ++i) plain.push_back(plain[plain.size() - d]);
        }
        const size_t header = in.size();
        in.resize(header + 2);
        put16(in, header, uint16_t(0xB000 | (body.size() + 2 - 3)));
        in.insert(in.end(), body.begin(), body.end());
        plain.resize(4096, 0);  // a short chunk keeps zeros up to the next one
        expected.insert(expected.end(), plain.begin(), plain.end());
    }
    std::vector<uint8_t> out(16384, 0);
    const auto r = decompressLznt1(in, out);
    EXPECT_FALSE(r.damaged);
    ASSERT_GE(r.produced, 4096u);
    out.resize(8192);
    EXPECT_EQ(out, expected);
}

TEST(NtfsLayout, AttributeWalkStopsAtBadLengths) {
    auto rec = RecordBuilder(30).fileName(u"a.txt", 5).build();
    applyFixups(rec);
    ASSERT_EQ(walkAttributes(rec).size(), 1u);
    put32(rec, 0x38 + 4, 0x10000);  // length past the record
    EXPECT_TRUE(walkAttributes(rec).empty());
    put32(rec, 0x38 + 4, 0);
    EXPECT_TRUE(walkAttributes(rec).empty());
    put16(rec, kRecFirstAttribute, 1020);
    EXPECT_TRUE(walkAttributes(rec).empty());
}

// ---- the engine on hand-built records -------------------------------------

// A small volume in memory: 4 KiB clusters, records placed at chosen
// offsets, entries made by hand.
struct BuiltVolume {
    MemoryReader reader{std::vector<uint8_t>(1u << 20, 0)};
    ntfs engine;
    BuiltVolume() {
        engine.m_pReader = &reader;
        engine.m_clusterSize = 4096;
        engine.m_volumeSizeBytes = 1 << 20;
        engine.m_bMftFound = true;
        engine.m_nMode = 1;
    }
    // Record n lives at 64 KiB + n * 1024.
    void place(uint32_t n, const std::vector<uint8_t>& record) {
        const size_t off = 65536 + size_t(n) * kRecordSize;
        std::memcpy(reader.disk().data() + off, record.data(), record.size());
        if (engine.m_entries.size() <= n) engine.m_entries.resize(n + 1);
        auto& e = engine.m_entries[n];
        std::memcpy(e.tag.data(), record.data(), 4);
        e.recordOffset = off;
        e.index = n;
        e.recordNumber = n;
        e.name = u"f" + fromAscii(std::to_string(n));
    }
    std::vector<uint8_t> save(uint32_t n, bool* ok, NtfsSaveReport* report) {
        TempFolder out;
        *ok = engine.saveFile(std::to_string(n), out.path(), report);
        return report->path.empty() ? std::vector<uint8_t>{} : readWholeFile(report->path);
    }
    void fill(uint64_t cluster, uint8_t value, size_t count = 4096) {
        std::memset(reader.disk().data() + cluster * 4096, value, count);
    }
};

TEST(NtfsBuilt, BadFixupsAndBadAttributesNeverReadOutside) {
    BuiltVolume v;
    auto rec = RecordBuilder(30).fileName(u"x", 5).resident(kAttrData, {1, 2, 3}).build();
    put16(rec, kRecUsaOffset, 1022);
    put16(rec, kRecUsaCount, 40);
    v.place(30, rec);
    auto rec2 = RecordBuilder(31).resident(kAttrData, {1, 2, 3}).build();
    put16(rec2, 0x38 + 0x14, 0xFFF0);  // value offset past the attribute
    v.place(31, rec2);
    bool ok;
    NtfsSaveReport report;
    v.save(30, &ok, &report);
    const auto data = v.save(31, &ok, &report);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(v.engine.getFileSizeString(31), u"0 Bytes");
}

TEST(NtfsBuilt, OverLongRunFieldsAndRunsPastTheVolumeAreDamage) {
    BuiltVolume v;
    v.fill(20, 'A');
    // One good run of 1 cluster at 20, then a 9-byte length field.
    v.place(40, RecordBuilder(40).nonResident(kAttrData, {0x11, 0x01, 20, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 0, 1, 8192).build());
    // A run far past the 1 MiB volume.
    v.place(41, RecordBuilder(41).nonResident(kAttrData, {0x41, 0x01, 0, 0, 0, 0x40, 0}, 0, 0, 4096).build());
    bool ok;
    NtfsSaveReport report;
    auto data = v.save(40, &ok, &report);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(report.dataDamaged);
    ASSERT_EQ(data.size(), 8192u);  // the damaged part stays in place as zeros
    EXPECT_EQ(data[0], 'A');
    EXPECT_EQ(data[4096], 0);
    data = v.save(41, &ok, &report);
    EXPECT_TRUE(report.dataDamaged);
    EXPECT_EQ(data.size(), 4096u);
}

TEST(NtfsBuilt, DataInExtensionRecordsIsGatheredInVcnOrder) {
    BuiltVolume v;
    v.fill(20, 'A');
    v.fill(21, 'B');
    v.fill(22, 'C', 100);
    // Base 50: attribute list naming VCN 0 in record 52 and VCN 2 in record 51
    // (out of order), a named stream's part in 51, and a self-reference.
    auto entry = [](uint32_t type, uint64_t vcn, uint64_t record, uint8_t nameLength = 0) {
        std::vector<uint8_t> e(0x20, 0);
        put32(e, 0, type);
        put16(e, 4, 0x20);
        e[6] = nameLength;
        e[7] = 0x1A;
        put64(e, 8, vcn);
        put64(e, 0x10, record);
        return e;
    };
    std::vector<uint8_t> list;
    for (auto& e : {entry(kAttrFileName, 0, 50), entry(kAttrData, 2, 51), entry(kAttrData, 0, 52),
                    entry(kAttrData, 0, 51, 4), entry(kAttrData, 0, 50), entry(kAttrData, 5, 50)})
        list.insert(list.end(), e.begin(), e.end());
    v.place(50, RecordBuilder(50).resident(kAttrAttributeList, list).fileName(u"big.bin", 5).build());
    v.place(51, RecordBuilder(51).base(50).nonResident(kAttrData, {0x11, 0x01, 22, 0}, 2, 2, 0).build());
    v.place(52, RecordBuilder(52).base(50).nonResident(kAttrData, {0x11, 0x02, 20, 0}, 0, 1, 8292).build());
    bool ok;
    NtfsSaveReport report;
    const auto data = v.save(50, &ok, &report);
    ASSERT_EQ(data.size(), 8292u);
    EXPECT_EQ(data[0], 'A');
    EXPECT_EQ(data[4096], 'B');
    EXPECT_EQ(data[8192], 'C');
    EXPECT_EQ(v.engine.getFileSizeString(50), u"8.10 KB");
    // An extension record that names another base is not this file's.
    v.place(52, RecordBuilder(52).base(49).nonResident(kAttrData, {0x11, 0x02, 20, 0}, 0, 1, 8292).build());
    v.save(50, &ok, &report);
    EXPECT_TRUE(report.dataDamaged);
}

TEST(NtfsBuilt, TruncatedCompressedUnitLeavesZerosInPlace) {
    BuiltVolume v;
    // Unit 0: compressed into one cluster (a chunk header announcing more
    // bytes than the cluster holds); unit 1: 16 stored clusters of 'S'.
    std::vector<uint8_t> unit0(4096, 0);
    put16(unit0, 0, 0xB000 | 0x0FFF);
    unit0[2] = 0;
    unit0[3] = 'z';
    std::memcpy(v.reader.disk().data() + 100 * 4096, unit0.data(), unit0.size());
    for (int k = 0; k < 16; ++k) v.fill(120 + uint64_t(k), 'S');
    const uint64_t size = 2 * 65536;
    // Runs: 1 cluster at 100, 15 sparse, 16 at 120.
    v.place(60, RecordBuilder(60)
                    .nonResident(kAttrData, {0x11, 0x01, 100, 0x01, 0x0F, 0x11, 0x10, 20, 0}, 0, 31, size,
                                 kAttrFlagCompressed, 4)
                    .build());
    bool ok;
    NtfsSaveReport report;
    const auto data = v.save(60, &ok, &report);
    ASSERT_EQ(data.size(), size);
    EXPECT_TRUE(report.dataDamaged);
    EXPECT_EQ(data[65535], 0);
    EXPECT_EQ(data[65536], 'S');  // the next unit did not shift
    EXPECT_EQ(data[size - 1], 'S');
}

TEST(NtfsBuilt, LinksNeverLoopAndFileParentsOrphan) {
    BuiltVolume v;
    v.place(5, RecordBuilder(5).fileName(u".", 5, true).build());
    v.place(30, RecordBuilder(30).fileName(u"A", 31, true).build());  // A and B each other's parent
    v.place(31, RecordBuilder(31).fileName(u"B", 30, true).build());
    v.place(32, RecordBuilder(32).fileName(u"plain", 5).build());
    v.place(33, RecordBuilder(33).fileName(u"child-of-file", 32).build());
    v.place(34, RecordBuilder(34).fileName(u"self", 34, true).build());
    v.place(35, RecordBuilder(35).fileName(u"far", 900000).build());
    v.place(36, RecordBuilder(36).fileName(std::u16string(255, u'n'), 5).build());
    for (auto& e : v.engine.m_entries) e.name.clear();
    v.engine.parseMftEntries(v.engine.m_entries);
    std::set<std::string> paths;
    for (const auto& l : listEntries(v.engine)) paths.insert(l.path);
    EXPECT_TRUE(paths.count("plain"));
    EXPECT_TRUE(paths.count("ORPHAN_ENTRY/child-of-file"));
    EXPECT_TRUE(paths.count("ORPHAN_ENTRY/self"));
    EXPECT_TRUE(paths.count("ORPHAN_ENTRY/far"));
    EXPECT_TRUE(paths.count(std::string(255, 'n')));
    // The loop is cut once: one of A/B under the orphan folder, the other below it.
    EXPECT_TRUE(paths.count("ORPHAN_ENTRY/A/B") || paths.count("ORPHAN_ENTRY/B/A"));
}

TEST(NtfsBuilt, DeepModeHangsFilesOfUnknownFoldersUnderTheFolderFoundBefore) {
    // FILE slots in order: the root, A, F1, B, F2, C, D. B and C name
    // folders the scan never finds; the others are in the root.
    MemoryReader reader(std::vector<uint8_t>(1u << 20, 0));
    const std::tuple<const char16_t*, bool, uint64_t> slots[] = {
        {u".", true, 5}, {u"A", false, 5}, {u"F1", true, 5}, {u"B", false, 77},
        {u"F2", true, 5}, {u"C", false, 78}, {u"D", false, 5}};
    uint32_t n = 5;
    for (const auto& [name, folder, parent] : slots) {
        const auto rec = RecordBuilder(n).fileName(name, parent, folder).build();
        std::memcpy(reader.disk().data() + 8192 + (n - 5) * 1024, rec.data(), rec.size());
        ++n;
    }
    ntfs e;
    RecordingTree tree;
    e.m_pReader = &reader;
    e.m_pTree = &tree;
    e.m_volume.sizeText = u"1 MB";
    runScan(e, reader, 3);
    std::vector<std::string> order;
    for (const auto& l : listEntries(e, true)) order.push_back(l.path);
    // listEntries walks folders last-pushed first; compare as sets of paths.
    std::set<std::string> paths(order.begin(), order.end());
    EXPECT_EQ(paths, (std::set<std::string>{"F2", "F1", "A", "D", "F1/B", "F2/C"}));
    const auto& of = e.m_entries[size_t(e.m_nOrphanIndex)];
    EXPECT_EQ(e.m_entries[size_t(of.firstChild)].name, u"D");
    ASSERT_EQ(tree.children(e.m_rootItem).size(), 1u);
}

// The same volume inside a VHDX lists and extracts as the raw one.
TEST(NtfsVhdx, ScanThroughVhdxReader) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const std::string raw = unpackFixture("ntfs/ntfs_512.img.xz");
    TempFolder tmp;
    const std::string vhdx = tmp.file("ntfs.vhdx");
    ASSERT_EQ(runCommand("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + vhdx + "'"), 0);
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    auto flat = openVolume(raw);
    standardScan(*flat);
    ntfs e;
    RecordingTree tree;
    e.m_pReader = &reader;
    e.m_pTree = &tree;
    e.m_volume.sizeText = u"12 MB";
    e.initTreeRoot(&reader);
    e.readBootSector();
    e.m_nMode = 1;
    e.ParsingBasedOnMFT();
    e.collectMftEntries();
    e.parseMftEntries(e.m_entries);
    const auto a = listEntries(e);
    const auto b = listEntries(*flat->engine);
    ASSERT_EQ(a.size(), b.size());
    TempFolder out;
    for (const auto& m : readManifest(fixturePath("ntfs/ntfs_512.manifest"))) {
        if (m.type != 'f') continue;
        for (const auto& l : a)
            if (l.path == m.path) {
                NtfsSaveReport report;
                ASSERT_TRUE(e.saveFile(std::to_string(l.position), out.path(), &report));
                EXPECT_EQ(sha256File(report.path), m.sha256) << m.path;
            }
    }
}

}  // namespace
}  // namespace halvern::test

namespace halvern::test {
namespace {

// Without a usable boot sector the volume's size is the record's sector
// count where it has one (not the size text's whole MiB), else the text and
// the MiB it rounded away; the disk's end bounds both.
TEST(NtfsVolumeSize, WithoutABootSectorTheRecordsLengthServes) {
    const struct {
        int64_t sectorCount;
        const char16_t* sizeText;
        int64_t bytes;
    } cases[] = {
        {4500, u"2 MB", 4500 * 512},      // 2.2 MiB: the text would drop 0.2 MiB
        {0, u"2 MB", 3 << 20},            // text + 1 MiB
        {0, u"5 MB", 4 << 20},            // past the disk
        {100000, u"48 MB", 4 << 20},      // past the disk
        {0, u"0", 0},
    };
    MemoryReader reader(std::vector<uint8_t>(4 << 20, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectorCount);
        ntfs e;
        e.m_pReader = &reader;
        e.m_volume.sizeText = c.sizeText;
        e.m_volume.sectorCount = c.sectorCount;
        e.initTreeRoot(&reader);
        EXPECT_EQ(e.readBootSector(), c.bytes != 0);
        EXPECT_EQ(e.m_volumeSizeBytes, c.bytes);
    }
}

// A boot sector's length holds within its partition: one claiming more than
// the table entry gives ends with the entry.
TEST(NtfsVolumeSize, TheBootSectorsLengthEndsWithThePartition) {
    const std::string image = unpackFixture("ntfs/ntfs_4k.img.xz");
    const struct {
        int64_t sectorCount;
        int64_t bytes;
    } cases[] = {{0, (24 << 20) - 512}, {49152, (24 << 20) - 512}, {40000, 40000 * 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectorCount);
        auto v = openVolume(image);
        v->engine->m_volume.sectorCount = c.sectorCount;
        v->engine->initTreeRoot(&v->reader);
        ASSERT_TRUE(v->engine->readBootSector());
        EXPECT_EQ(v->engine->m_volumeSizeBytes, c.bytes);
    }
}

}  // namespace
}  // namespace halvern::test
