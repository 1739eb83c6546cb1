// HFS+ decoders from bytes: node record offsets, the deep scan's leaf test,
// catalog records, dates, modes and decmpfs data; and decmpfs end to end on
// the macOS-made volume whose attributes B-tree leaf is replaced in memory
// by one holding two files' "com.apple.decmpfs" attributes (zlib, and LZVN
// which this program does not inflate).
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "common/endian.h"
#include "common/list_texts.h"
#include "common/text.h"
#include "platform/clock.h"
#include "tests/hfsplus/hfsplus_support.h"

namespace halvern::test {
namespace {

using namespace hfsplus_layout;
using Bytes = std::vector<uint8_t>;

// HFS+ keeps its on-disk integers big-endian, so node descriptors, offset tables and catalog or
// attribute records go through this helper and putBe32. Neither helper checks bounds; the caller
// makes sure the field fits.
void putBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// The decmpfs header and the block table of a kind 4 resource fork are little-endian, unlike the
// HFS+ structures around them. Mixing up the two families of helpers would give absurd kinds,
// sizes and offsets.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putLe64(Bytes& b, size_t at, uint64_t v) {
    putLe32(b, at, uint32_t(v));
    putLe32(b, at + 4, uint32_t(v >> 32));
}

// A node of `size` bytes with `records` offsets (record i at 14 + 16 i).
Bytes node(size_t size, int8_t kind, uint8_t height, uint16_t records) {
    Bytes n(size, 0);
    // Descriptor fields set here: kind at byte 8, height at 9, record count at 10. The descriptor
    // takes 14 bytes, so the first record starts at 14. The offset table grows backwards from the
    // node's end, with record i's offset at size - 2 * (i + 1).
    n[8] = uint8_t(kind);
    n[9] = height;
    putBe16(n, 10, records);
    // Records 16 bytes apart; a node full of offsets has them all at 14.
    for (uint16_t i = 0; i < records; ++i)
        putBe16(n, size - 2 * (i + 1), uint16_t(records > 20 ? 14 : 14 + 16 * (i % 10)));
    return n;
}

// An offset must be at least 14 and lie below the table's start, which is 512 - 2 * records here.
// With 3 records the table starts at 506, so 505 passes and 506 does not. With 248 it starts at
// 496, above the shared offset 14; with 249 it starts at 14 and leaves no room. Equal offsets are
// accepted, as the 248 case shows.
TEST(HfsLayout, RecordOffsetsAreBoundedByTheNode) {
    struct Case {
        const char* what;
        uint16_t records;
        int patchIndex;  // -1: none
        uint16_t patchValue;
        bool ok;
    } cases[] = {
        {"one record", 1, -1, 0, true},
        {"no records", 0, -1, 0, false},
        {"the most a 512-byte node holds", 248, -1, 0, true},
        {"one more: no room for a record", 249, -1, 0, false},
        {"more offsets than the node holds", 250, -1, 0, false},
        {"an offset inside the descriptor", 3, 1, 13, false},
        {"an offset inside the offset table", 3, 2, 510, false},
        {"an offset at the table's start", 3, 2, 506, false},
        {"an offset just before it", 3, 2, 505, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes n = node(512, kNodeLeaf, 1, c.records);
        // Record i's entry sits i + 1 slots from the end, so patching index 2 overwrites bytes 506
        // and 507.
        if (c.patchIndex >= 0) putBe16(n, 512 - 2 * (size_t(c.patchIndex) + 1), c.patchValue);
        const auto o = decodeRecordOffsets(n, c.records);
        EXPECT_EQ(o.has_value(), c.ok);
        if (o) {
            EXPECT_EQ(o->size(), c.records);
        }
    }
}

// The nodes carry just the four values the cases vary, and all other bytes stay zero. A node is
// therefore taken although the offsets of its later records are zero: this is a quick filter, and
// the full offset check is decodeRecordOffsets.
TEST(HfsLayout, DeepScanLeafTest) {
    struct Case {
        const char* what;
        int8_t kind;
        uint8_t height;
        uint16_t records;
        // Goes into the node's last two bytes, which hold the offset of record 0; 14 is the one
        // value that puts it directly behind the descriptor.
        uint16_t last;
        bool taken;
    } cases[] = {
        {"a leaf", -1, 1, 5, 14, true},
        {"height 0", -1, 0, 5, 14, false},
        {"record 0 not after the descriptor", -1, 1, 5, 15, false},
        {"no records", -1, 1, 0, 14, false},
        {"999 records", -1, 1, 999, 14, true},
        {"1000 records", -1, 1, 1000, 14, false},
        {"an index node", 0, 1, 5, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes n(4096, 0);
        n[8] = uint8_t(c.kind);
        n[9] = c.height;
        putBe16(n, 10, c.records);
        putBe16(n, 4094, c.last);
        EXPECT_EQ(looksLikeCatalogLeaf(n), c.taken);
    }
}

// A catalog leaf node holding one file record named "a" at offset 14.
Bytes catalogNode(uint16_t nameLength, int16_t type, size_t nodeSize = 512) {
    Bytes n = node(nodeSize, kNodeLeaf, 1, 1);
    // The key length does not count its own two bytes: 4 for the parent ID, 2 for the name length
    // and 2 for each UTF-16 unit. A one-unit name gives 8.
    putBe16(n, 14, uint16_t(6 + 2 * nameLength));
    putBe32(n, 16, 2);
    putBe16(n, 20, nameLength);
    // The record data follows the key at 22 + 2 * nameLength, so at 24 for a one-unit name, with
    // the CNID 8 bytes further in.
    const size_t data = 14 + 2 + 6 + 2 * size_t(nameLength);
    // A name of 255 units puts the data at 532, past a 512-byte node. The guards skip these writes
    // so that the refusal cases can be built without writing outside the buffer.
    if (data + 2 <= n.size()) putBe16(n, data, uint16_t(type));
    if (data + 12 <= n.size()) putBe32(n, data + 8, 77);
    return n;
}

// Each refusal case breaks one rule while the earlier ones hold, so the expected reason also pins
// the order of the checks. With 125 units the name ends inside the node and the data starts at
// 272, but a file record takes 248 bytes and would end at 520, past 512.
TEST(HfsLayout, CatalogRecordsRefusedWhereTheyDoNotFit) {
    struct Case {
        const char* what;
        uint16_t nameLength;
        int16_t type;
        size_t nodeSize;
        CatalogRefusal refusal;
    } cases[] = {
        {"a file", 1, 2, 512, CatalogRefusal::None},
        {"a folder", 3, 1, 512, CatalogRefusal::None},
        {"a name of length 0", 0, 2, 512, CatalogRefusal::NameLength},
        {"a name of length 256", 256, 2, 4096, CatalogRefusal::NameLength},
        {"a name running past the node", 255, 2, 512, CatalogRefusal::NameOutside},
        {"a thread record", 1, 3, 512, CatalogRefusal::NotFolderOrFile},
        {"a file record not ending in the node", 125, 2, 512, CatalogRefusal::DataOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes n = catalogNode(c.nameLength, c.type, c.nodeSize);
        const CatalogDecode d = decodeCatalogRecord(n, 14);
        EXPECT_EQ(d.refusal, c.refusal);
        if (c.refusal == CatalogRefusal::None) {
            ASSERT_TRUE(d.record);
            EXPECT_EQ(d.record->id, 77u);
            EXPECT_EQ(d.record->parentId, 2u);
        }
    }
    // A record offset at the node's very end.
    const Bytes n = catalogNode(1, 2);
    // Just two bytes are left at 510, room for a key length but not for the parent ID and name
    // length behind it.
    EXPECT_EQ(decodeCatalogRecord(n, 510).refusal, CatalogRefusal::KeyOutside);
}

TEST(HfsLayout, DatesAndModes) {
    // unixToLocal depends on the time zone, so the zone must be pinned before the date text below
    // can be compared.
    pinTimeZone("UTC");
    // Only the zero date is none; the rest count from 1904, before 1970 too.
    EXPECT_FALSE(hfsDateToUnix(0));
    // HFS+ counts seconds from 1904, which is 2082844800 seconds before the Unix epoch, so 1
    // becomes 1 - 2082844800.
    EXPECT_EQ(hfsDateToUnix(1), -2082844799);
    EXPECT_EQ(hfsDateToUnix(2082844799), -1);  // 1969-12-31 23:59:59
    EXPECT_EQ(hfsDateToUnix(2082844800), 0);
    EXPECT_EQ(hfsDateToUnix(UINT32_MAX), int64_t(UINT32_MAX) - 2082844800);  // 2040-02-06
    // This date is above 2^31, so it would turn negative if it passed through a signed 32-bit
    // integer. Less 2082844800 it is 1406816128, which is 14:15:28 UTC on 2014-07-31; the text
    // drops the seconds.
    ASSERT_TRUE(hfsDateToUnix(3489660928u));
    const auto t = platform::unixToLocal(*hfsDateToUnix(3489660928u));
    ASSERT_TRUE(t);
    EXPECT_EQ(dateText(t->year, t->month, t->day, t->hour, t->minute), u"07/31/2014  02:15 PM");
    // The low nine bits of 0x81ED are octal 755: all three owner rights, and read and execute for
    // the two other classes. The file-type bit above them adds no part to the text.
    EXPECT_EQ(hfsModeText(0x81ED), u"-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR");
    EXPECT_EQ(hfsModeText(0), u"");
}

Bytes zlibOf(const Bytes& data) {
    // compressBound gives the worst-case size; compress2 then sets n to the bytes really written,
    // and the buffer is cut to that so no padding follows the stream.
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), uLong(data.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

// The 16-byte header in front of every decmpfs attribute: the magic, the kind at 4 and the
// uncompressed size at 8. Kinds that store data in the attribute have it from byte 16 on.
Bytes decmpfsHeader(uint32_t kind, uint64_t size) {
    Bytes a(16, 0);
    a[0] = 'f';
    a[1] = 'p';
    a[2] = 'm';
    a[3] = 'c';
    putLe32(a, 4, kind);
    putLe64(a, 8, size);
    return a;
}

Bytes text(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t("decmpfs test data\n"[i % 18]);
    return b;
}

TEST(HfsLayout, DecmpfsInflates) {
    const Bytes plain = text(1000);
    // Kind 3: zlib in the attribute; with a 0xFF first byte, stored as it is.
    Bytes a3 = decmpfsHeader(3, plain.size());
    const Bytes z = zlibOf(plain);
    a3.insert(a3.end(), z.begin(), z.end());
    EXPECT_EQ(decmpfsInflate(a3, {}), plain);
    Bytes raw = decmpfsHeader(3, plain.size());
    // A zlib stream cannot begin with 0xFF, since the low four bits of its first byte name the
    // method and are 8 for deflate. The marker is therefore unambiguous, and it is not part of the
    // file's data.
    raw.push_back(0xFF);
    raw.insert(raw.end(), plain.begin(), plain.end());
    EXPECT_EQ(decmpfsInflate(raw, {}), plain);
    // Kind 1: stored in the attribute.
    Bytes a1 = decmpfsHeader(1, plain.size());
    a1.insert(a1.end(), plain.begin(), plain.end());
    EXPECT_EQ(decmpfsInflate(a1, {}), plain);

    // Kind 4: two blocks in the resource fork, one zlib, one stored.
    const Bytes big = text(65536 + 300);
    // Each block but the last stands for 65536 uncompressed bytes, so the second one holds the
    // remaining 300.
    const Bytes b0 = zlibOf(Bytes(big.begin(), big.begin() + 65536));
    Bytes b1{0xFF};
    b1.insert(b1.end(), big.begin() + 65536, big.end());
    Bytes rsrc(256 + 4 + 4 + 16, 0);
    // The big-endian word at 0 says the resource data starts at 256. Its length field there stays
    // zero; the block count follows at 260.
    putBe32(rsrc, 0, 256);
    putLe32(rsrc, 260, 2);
    // Block offsets count from the block count at 260, not from the fork's start. The first is 4 +
    // 2 * 8 = 20, so block 0 lies at 280, exactly where the appends below begin.
    putLe32(rsrc, 264, 4 + 16);
    putLe32(rsrc, 268, uint32_t(b0.size()));
    putLe32(rsrc, 272, uint32_t(4 + 16 + b0.size()));
    putLe32(rsrc, 276, uint32_t(b1.size()));
    rsrc.insert(rsrc.end(), b0.begin(), b0.end());
    rsrc.insert(rsrc.end(), b1.begin(), b1.end());
    const Bytes a4 = decmpfsHeader(4, big.size());
    EXPECT_TRUE(decmpfsUsesResourceFork(decmpfsKind(a4)));
    EXPECT_EQ(decmpfsInflate(a4, rsrc), big);

    // Refused: another compression, a damaged stream, a size too large, no header.
    Bytes lzvn = decmpfsHeader(7, plain.size());
    lzvn.insert(lzvn.end(), 20, 0x06);
    EXPECT_FALSE(decmpfsInflate(lzvn, {}));
    Bytes damaged = a3;
    // Byte 21 of the attribute is the sixth of the zlib stream, behind both the decmpfs header and
    // the two-byte zlib header, so the damage hits the compressed data itself.
    damaged[16 + 5] ^= 0x55;
    EXPECT_FALSE(decmpfsInflate(damaged, {}));
    EXPECT_FALSE(decmpfsInflate(decmpfsHeader(3, uint64_t(1) << 40), {}));
    EXPECT_FALSE(decmpfsInflate(Bytes(10, 0), {}));
    // Long enough for a header but without the magic, which reads as kind 0.
    EXPECT_EQ(decmpfsKind(Bytes(16, 0)), 0u);
    // A block table that claims more blocks than the fork holds.
    Bytes short4 = rsrc;
    // At 8 bytes an entry the table would need 800000 bytes, far more than this fork has.
    putLe32(short4, 260, 100000);
    EXPECT_FALSE(decmpfsInflate(a4, short4));
}

// The public volume with xattr1 (CNID 34) compressed by zlib and
// large_xattr (CNID 30) by LZVN: the first saves its inflated bytes and
// shows their size; the second is reported and leaves no file.
TEST(HfsDecmpfs, CompressedFilesOfAVolume) {
    Bytes v = readWholeFile(fixturePath("public/hfsplus/keramics-hfsplus.hfs"));
    const uint32_t bs = loadBe32(v.data() + 1024 + kHeaderBlockSizeAt);
    const ForkData attrs = decodeForkData(v.data() + 1024 + kHeaderAttributesForkAt);
    ASSERT_GT(attrs.extents[0].blockCount, 0u);
    const size_t tree = size_t(attrs.extents[0].startBlock) * bs;
    const auto header = decodeHeaderRecord(std::span<const uint8_t>(v.data() + tree, 512));
    ASSERT_TRUE(header);
    const size_t nodeSize = header->nodeSize;
    const size_t leaf = tree + size_t(header->firstLeafNode) * nodeSize;
    // The leaf's place was computed as if the tree were contiguous, which holds just within the
    // first extent; a leaf beyond it would make the copy below overwrite unrelated blocks.
    ASSERT_LE(leaf + nodeSize, size_t(attrs.extents[0].startBlock + attrs.extents[0].blockCount) * bs);

    const Bytes plain = text(5000);
    Bytes zlibAttr = decmpfsHeader(3, plain.size());
    const Bytes z = zlibOf(plain);
    zlibAttr.insert(zlibAttr.end(), z.begin(), z.end());
    Bytes lzvnAttr = decmpfsHeader(7, 100);
    lzvnAttr.insert(lzvnAttr.end(), 30, 0x06);

    // The leaf: two inline attribute records, sorted by file ID.
    Bytes n(nodeSize, 0);
    n[8] = 0xFF;
    n[9] = 1;
    putBe16(n, 10, 2);
    const std::u16string name = u"com.apple.decmpfs";
    size_t at = 14;
    std::vector<uint16_t> offsets;
    // Attribute keys are ordered by file ID, so 30 must come before 34. The key is its length,
    // padding, file ID, start block (left 0) and name; inline data follows with its type at 0,
    // size at 12 and bytes at 16. For ID 30 the key runs from 14 to 62 and the data to 62 + 16 +
    // 46 = 124, where the second record starts.
    for (const auto& [id, data] : {std::pair<uint32_t, const Bytes*>{30, &lzvnAttr}, {34, &zlibAttr}}) {
        offsets.push_back(uint16_t(at));
        putBe16(n, at, uint16_t(12 + 2 * name.size()));
        putBe32(n, at + 4, id);
        putBe16(n, at + 12, uint16_t(name.size()));
        for (size_t i = 0; i < name.size(); ++i) putBe16(n, at + 14 + 2 * i, name[i]);
        at += 14 + 2 * name.size();
        putBe32(n, at, kAttrInlineData);
        putBe32(n, at + 12, uint32_t(data->size()));
        std::copy(data->begin(), data->end(), n.begin() + std::ptrdiff_t(at + 16));
        at += 16 + data->size();
        // Records start on even offsets, so an odd-sized attribute is followed by one padding
        // byte.
        at += at % 2;
    }
    putBe16(n, nodeSize - 2, offsets[0]);
    putBe16(n, nodeSize - 4, offsets[1]);
    // The table has one entry more than there are records: the last gives the start of free space,
    // which also marks where the second record ends.
    putBe16(n, nodeSize - 6, uint16_t(at));
    std::copy(n.begin(), n.end(), v.begin() + std::ptrdiff_t(leaf));

    // Mark both files compressed in their catalog records.
    MemoryReader first(v);
    // This scan serves to locate the two catalog records; its entries were read before the flag
    // was set, so the checks below need a second scan.
    auto before = scanHfs(first, 1);
    for (const uint32_t id : {30u, 34u}) {
        const HfsCatalogEntry* e = before->engine.entryOf(id);
        ASSERT_NE(e, nullptr);
        const size_t rec = size_t(e->nodeOffsetBytes) + size_t(e->recordOffset);
        // Skips the two-byte key length and the key to reach the record data. The flag is ORed in
        // so the other owner flags keep their values.
        v[rec + 2 + loadBe16(v.data() + rec) + kRecOwnerFlagsAt] |= kOwnerFlagCompressed;
    }
    MemoryReader reader(v);
    auto s = scanHfs(reader, 1);
    const HfsCatalogEntry& zipped = *s->engine.entryOf(34);
    const HfsCatalogEntry& lzvn = *s->engine.entryOf(30);
    EXPECT_TRUE(zipped.compressed);
    // 5000 / 1024 is 4.88, so the size shown comes from the decmpfs header and not from the length
    // of the data fork.
    EXPECT_EQ(s->engine.getFileSizeString(zipped), u"4.88 KB");
    TempFolder out;
    HfsSaveReport report;
    EXPECT_TRUE(s->engine.saveFile(out.file("xattr1"), zipped, &report));
    EXPECT_EQ(readWholeFile(out.file("xattr1")), plain);
    EXPECT_FALSE(s->engine.saveFile(out.file("large_xattr"), lzvn, &report));
    EXPECT_TRUE(report.compressedUnreadable);
    EXPECT_FALSE(std::filesystem::exists(out.file("large_xattr")));
}

}  // namespace
}  // namespace halvern::test
