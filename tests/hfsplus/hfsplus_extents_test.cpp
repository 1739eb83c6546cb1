// B-tree files and data forks in many extents, built from the kit's
// xorriso volume by hand (in memory): the catalog cut into ten pieces of 13
// blocks (its 4096-byte nodes, two blocks each, straddle the pieces) laid
// out backwards behind the volume's end, eight in the volume header and two
// in an extents-overflow record; big.bin's data fork split into eight
// one-block extents in its catalog record and the rest in an overflow
// record, beside a resource-fork record at the same file block that must
// not take its place. The extents file grows to two nodes (header and one
// leaf) behind the volume's end.
#include <gtest/gtest.h>

#include <map>

#include "common/text.h"
#include "tests/hfsplus/hfsplus_support.h"

namespace halvern::test {
namespace {

using namespace hfsplus_layout;
using Bytes = std::vector<uint8_t>;

void putBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void putBe64(Bytes& b, size_t at, uint64_t v) {
    putBe32(b, at, uint32_t(v >> 32));
    putBe32(b, at + 4, uint32_t(v));
}
uint32_t be32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

struct Rebuilt {
    Bytes volume;
    uint32_t bigId = 0;
};

// One extents-overflow leaf record: key (10 bytes after its length) and
// eight extents.
void putExtentsRecord(Bytes& v, size_t at, uint8_t fork, uint32_t fileId, uint32_t startBlock,
                      const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
    putBe16(v, at, 10);
    v[at + 2] = fork;
    v[at + 3] = 0;
    putBe32(v, at + 4, fileId);
    putBe32(v, at + 8, startBlock);
    for (size_t i = 0; i < 8; ++i) {
        putBe32(v, at + 12 + 8 * i, i < extents.size() ? extents[i].first : 0);
        putBe32(v, at + 16 + 8 * i, i < extents.size() ? extents[i].second : 0);
    }
}

Rebuilt build() {
    Rebuilt r;
    Bytes& v = r.volume;
    v = readWholeFile(unpackFixture("hfsplus/hfs_many.img.xz"));
    const size_t H = 1024;
    const uint32_t bs = be32(v, H + kHeaderBlockSizeAt);
    const uint32_t total = be32(v, H + kHeaderTotalBlocksAt);
    // xorriso's ISO data goes on behind the HFS+ volume: the volume ends
    // where its header says.
    EXPECT_LE(uint64_t(total) * bs, v.size());
    v.resize(size_t(uint64_t(total) * bs));
    // The catalog: one extent of c blocks.
    const size_t cat = H + kHeaderCatalogForkAt;
    const uint32_t s = be32(v, cat + 0x10), c = be32(v, cat + 0x14);
    EXPECT_EQ(be32(v, cat + 0x18 + 4), 0u) << "the kit's catalog is one extent";
    EXPECT_EQ(c, 130u);
    const uint32_t piece = 13, pieces = c / piece;
    // New blocks behind the end: the pieces backwards, then the extents file.
    const uint32_t base = total;
    const uint32_t extentsAt = base + c;
    const uint32_t newTotal = extentsAt + 2;
    v.resize(size_t(newTotal) * bs, 0);
    std::vector<uint32_t> placed(pieces);
    for (uint32_t j = 0; j < pieces; ++j) {
        placed[j] = base + (pieces - 1 - j) * piece;
        std::copy_n(v.begin() + std::ptrdiff_t(uint64_t(s + j * piece) * bs), size_t(piece) * bs,
                    v.begin() + std::ptrdiff_t(uint64_t(placed[j]) * bs));
    }
    std::fill_n(v.begin() + std::ptrdiff_t(uint64_t(s) * bs), size_t(c) * bs, uint8_t(0));
    for (uint32_t j = 0; j < 8; ++j) {
        putBe32(v, cat + 0x10 + 8 * j, placed[j]);
        putBe32(v, cat + 0x14 + 8 * j, piece);
    }
    putBe32(v, H + kHeaderTotalBlocksAt, newTotal);

    // big.bin: CNID from a scan of the original volume.
    {
        MemoryReader reader(readWholeFile(unpackFixture("hfsplus/hfs_many.img.xz")));
        auto scan = scanHfs(reader, 1);
        for (const auto& [id, e] : scan->engine.m_catalogMap)
            if (e.name == u"big.bin") r.bigId = id;
        const HfsCatalogEntry& big = scan->engine.m_catalogMap.at(r.bigId);
        EXPECT_EQ(big.extents.size(), 1u);
        // Its record, found in the moved catalog: the node's file offset
        // maps to the piece that now holds it.
        const uint64_t fileByte = big.catalogNode * 4096 + uint64_t(big.recordOffset);
        const uint32_t j = uint32_t(fileByte / bs / piece);
        const uint64_t at = uint64_t(placed[j]) * bs + fileByte - uint64_t(j) * piece * bs;
        const size_t data = size_t(at + 2 + ((v[at] << 8) | v[at + 1]));
        const uint32_t start = big.extents[0].startBlock, count = big.extents[0].blockCount;
        EXPECT_GT(count, 8u);
        for (uint32_t i = 0; i < 8; ++i) {
            putBe32(v, data + kRecDataForkAt + 0x10 + 8 * i, start + i);
            putBe32(v, data + kRecDataForkAt + 0x14 + 8 * i, 1);
        }
        // The extents file: node 0 the header, node 1 one leaf.
        const size_t ext = H + kHeaderExtentsForkAt;
        const uint64_t oldNode0 = uint64_t(be32(v, ext + 0x10)) * bs;
        const size_t n0 = size_t(extentsAt) * bs, n1 = n0 + bs;
        std::copy_n(v.begin() + std::ptrdiff_t(oldNode0), bs, v.begin() + std::ptrdiff_t(n0));
        putBe64(v, ext, 2 * uint64_t(bs));
        putBe32(v, ext + 0x0C, 2);
        putBe32(v, ext + 0x10, extentsAt);
        putBe32(v, ext + 0x14, 2);
        putBe16(v, n0 + 14, 1);       // treeDepth
        putBe32(v, n0 + 16, 1);       // rootNode
        putBe32(v, n0 + 20, 3);       // leafRecords
        putBe32(v, n0 + 24, 1);       // firstLeafNode
        putBe32(v, n0 + 28, 1);       // lastLeafNode
        putBe32(v, n0 + 36, 2);       // totalNodes
        putBe32(v, n0 + 40, 0);       // freeNodes
        const uint16_t map = uint16_t((v[n0 + bs - 6] << 8) | v[n0 + bs - 5]);  // record 2: the map
        v[n0 + map] = 0xC0;           // nodes 0 and 1 in use
        std::fill_n(v.begin() + std::ptrdiff_t(n1), bs, uint8_t(0));
        v[n1 + 8] = 0xFF;             // leaf
        v[n1 + 9] = 1;
        putBe16(v, n1 + 10, 3);
        putExtentsRecord(v, n1 + 14, kForkData, kCatalogFileId, 8 * piece, {{placed[8], piece}, {placed[9], piece}});
        putExtentsRecord(v, n1 + 90, kForkData, r.bigId, 8, {{start + 8, count - 8}});
        // A resource-fork record at the same file block, pointing at other data.
        putExtentsRecord(v, n1 + 166, kForkResource, r.bigId, 8, {{s, count - 8}});
        putBe16(v, n1 + bs - 2, 14);
        putBe16(v, n1 + bs - 4, 90);
        putBe16(v, n1 + bs - 6, 166);
        putBe16(v, n1 + bs - 8, 242);
    }
    return r;
}

const Rebuilt& rebuild() {
    static const Rebuilt r = build();
    return r;
}

TEST(HfsExtents, CatalogAndFileThroughOverflowExtentsEqualTheSource) {
    pinTimeZone("UTC");
    const Rebuilt& r = rebuild();
    MemoryReader reader(r.volume);
    auto s = scanHfs(reader, 1);
    ASSERT_TRUE(s->read);
    EXPECT_EQ(s->engine.m_extentsMap.size(), 3u);
    std::map<std::string, uint32_t> byPath;
    for (const auto& l : listHfs(s->engine)) byPath[l.path] = l.cnid;
    TempFolder out;
    size_t files = 0;
    for (const auto& m : readManifest(fixturePath("hfsplus/hfs_many.manifest"))) {
        if (m.type != 'f' || m.path.find(':') != std::string::npos) continue;
        ASSERT_TRUE(byPath.count(m.path)) << m.path;
        const HfsCatalogEntry& e = *s->engine.entryOf(byPath[m.path]);
        ASSERT_TRUE(s->engine.saveFile(out.file("f"), e)) << m.path;
        EXPECT_EQ(sha256File(out.file("f")), m.sha256) << m.path;
        // The list texts read the record again through the catalog's extents.
        if (m.mtime > 0) {
            EXPECT_EQ(s->engine.getListRow(e).modified, u"03/04/2024  05:06 AM") << m.path;
        }
        ++files;
    }
    EXPECT_GT(files, 300u);
    ASSERT_TRUE(byPath.count("big.bin"));
    EXPECT_EQ(byPath["big.bin"], r.bigId);
    // Eight blocks from the record, the rest from the data fork's overflow record.
    EXPECT_EQ(s->engine.entryOf(r.bigId)->extents.size(), 8u);
}

// The deep mode finds the nodes that lie whole in one piece; none of the
// records it reads is taken from a wrong place.
TEST(HfsExtents, DeepModeReadsWhatLiesWhole) {
    const Rebuilt& r = rebuild();
    MemoryReader reader(r.volume);
    auto s = scanHfs(reader, 3);
    ASSERT_TRUE(s->read);
    EXPECT_GT(s->engine.m_catalogMap.size(), 100u);
    const auto manifest = readManifest(fixturePath("hfsplus/hfs_many.manifest"));
    std::map<std::string, std::string> sha;
    for (const auto& m : manifest) sha[m.path.substr(m.path.rfind('/') + 1)] = m.sha256;
    TempFolder out;
    size_t checked = 0;
    for (const auto& [id, e] : s->engine.m_catalogMap) {
        if (e.recordType != 2 || !sha.count(toUtf8(e.name))) continue;
        s->engine.saveFile(out.file("f"), e);
        EXPECT_EQ(sha256File(out.file("f")), sha[toUtf8(e.name)]) << toUtf8(e.name);
        ++checked;
    }
    EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace halvern::test
