// Damage the engine must take in its stride, each as a small edit of a real
// volume: a stale copy of a catalog leaf in a free node before the live one
// (the node in use wins; a stale record adds only a CNID nothing else
// holds), a volume cut inside a file (the lost blocks are zeros in place),
// and a node found by the deep scan whose record claims a CNID the volume
// never gave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/endian.h"
#include "common/text.h"
#include "tests/hfsplus/hfsplus_support.h"

namespace halvern::test {
namespace {

using namespace hfsplus_layout;
using Bytes = std::vector<uint8_t>;

void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

size_t recordData(const Bytes& v, const HfsCatalogEntry& e) {
    const size_t rec = size_t(e.nodeOffsetBytes) + size_t(e.recordOffset);
    return rec + 2 + loadBe16(v.data() + rec);
}

TEST(HfsDamage, LiveNodesWinOverStaleCopiesInFreeNodes) {
    Bytes v = readWholeFile(fixturePath("public/hfsplus/keramics-hfsplus.hfs"));
    MemoryReader first(v);
    auto before = scanHfs(first, 1);
    const HfsCatalogEntry empty = *before->engine.entryOf(20);  // "emptyfile"
    ASSERT_EQ(empty.name, u"emptyfile");
    // The live leaf moves to a free node behind it (the allocation map says
    // so); its old place, now free and ahead of it, gets the stale copy.
    const uint64_t nodeSize = before->engine.m_nodeSize;
    const uint64_t catalog = uint64_t(before->engine.m_header.catalogFile.extents[0].startBlock) * before->engine.m_blockSize;
    std::set<uint64_t> used;
    for (const auto& d : before->engine.m_catalogNodes)
        if (d.inUse) used.insert(d.nodeNumber);
    const uint64_t oldNode = empty.catalogNode;
    uint64_t newNode = 0;
    for (uint64_t n = oldNode + 1; n < 20; ++n)
        if (!used.count(n)) {
            newNode = n;
            break;
        }
    ASSERT_NE(newNode, 0u);
    const size_t live = size_t(catalog + newNode * nodeSize), stale = size_t(catalog + oldNode * nodeSize);
    std::copy_n(v.begin() + std::ptrdiff_t(stale), nodeSize, v.begin() + std::ptrdiff_t(live));
    const size_t header = size_t(catalog);
    const size_t map = header + loadBe16(v.data() + header + nodeSize - 6);
    v[map + oldNode / 8] &= uint8_t(~(0x80u >> (oldNode % 8)));
    v[map + newNode / 8] |= uint8_t(0x80u >> (newNode % 8));
    // The stale copy: "emptyfile" renamed, another file of the leaf under a new CNID.
    const size_t nameAt = stale + size_t(empty.recordOffset) + 8;
    v[nameAt + 1] = 'E';  // "Emptyfile"
    const HfsCatalogEntry* other = nullptr;
    for (const auto& [id, e] : before->engine.m_catalogMap)
        if (id != 20 && e.recordType == 2 && e.catalogNode == empty.catalogNode) other = &e;
    ASSERT_NE(other, nullptr);
    const std::u16string otherName = other->name;
    putBe32(v, recordData(v, *other) + kRecIdAt, 36);

    MemoryReader reader(v);
    auto s = scanHfs(reader, 1);
    ASSERT_TRUE(s->read);
    const HfsCatalogEntry* e20 = s->engine.entryOf(20);
    ASSERT_NE(e20, nullptr);
    EXPECT_EQ(e20->name, u"emptyfile");
    EXPECT_TRUE(e20->fromUsedNode);
    const HfsCatalogEntry* e36 = s->engine.entryOf(36);
    ASSERT_NE(e36, nullptr) << "a stale record of a CNID nothing else holds is kept";
    EXPECT_FALSE(e36->fromUsedNode);
    EXPECT_EQ(e36->name, otherName);
    EXPECT_EQ(s->engine.entryOf(other->id)->name, otherName);
    EXPECT_EQ(s->engine.entryOf(other->id)->catalogNode, newNode);
}

// big.bin of the kit volume with the volume cut in the middle of it: the
// saved file keeps its size, the part that is there equals the source and
// the rest is zeros; the save says the data is damaged.
TEST(HfsDamage, AVolumeCutInsideAFileGivesZerosInPlace) {
    const Bytes whole = readWholeFile(unpackFixture("hfsplus/hfs_many.img.xz"));
    MemoryReader full(whole);
    auto s0 = scanHfs(full, 1);
    const HfsCatalogEntry* big = nullptr;
    for (const auto& [id, e] : s0->engine.m_catalogMap)
        if (e.name == u"big.bin") big = &e;
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->extents.size(), 1u);
    const uint64_t start = uint64_t(big->extents[0].startBlock) * s0->engine.m_blockSize;
    const uint64_t cut = start + 100352;  // 196 sectors into the file
    TempFolder out;
    ASSERT_TRUE(s0->engine.saveFile(out.file("whole"), *big));
    const Bytes source = readWholeFile(out.file("whole"));
    ASSERT_EQ(source.size(), 300000u);

    MemoryReader reader(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
    auto s = scanHfs(reader, 1);
    ASSERT_TRUE(s->read);
    HfsSaveReport report;
    EXPECT_FALSE(s->engine.saveFile(out.file("cut"), *s->engine.entryOf(big->id), &report));
    EXPECT_TRUE(report.dataDamaged);
    const Bytes saved = readWholeFile(out.file("cut"));
    ASSERT_EQ(saved.size(), source.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 100352, source.begin()));
    EXPECT_TRUE(std::all_of(saved.begin() + 100352, saved.end(), [](uint8_t b) { return b == 0; }));
}

// The deep scan takes no CNID at or above the header's nextCatalogID, nor
// one of 2^31 and more; the standard scan reads the records as they are.
TEST(HfsDamage, DeepScanRefusesCnidsNeverGivenOut) {
    Bytes v = readWholeFile(fixturePath("public/hfsplus/keramics-hfsplus.hfs"));
    MemoryReader first(v);
    auto before = scanHfs(first, 1);
    putBe32(v, recordData(v, *before->engine.entryOf(20)) + kRecIdAt, 36);           // nextCatalogID
    putBe32(v, recordData(v, *before->engine.entryOf(18)) + kRecIdAt, 0x80000001u);  // above 2^31
    MemoryReader reader(v);
    auto deep = scanHfs(reader, 3);
    ASSERT_TRUE(deep->read);
    EXPECT_EQ(deep->engine.entryOf(36), nullptr);
    EXPECT_EQ(deep->engine.entryOf(0x80000001u), nullptr);
    EXPECT_NE(deep->engine.entryOf(21), nullptr);
    auto standard = scanHfs(reader, 1);
    EXPECT_NE(standard->engine.entryOf(36), nullptr);
}

// A size text of 0 no longer stops the deep scan: the header's block
// count, capped by the disk, says how far to look.
TEST(HfsDamage, DeepScanTakesTheVolumeSizeFromItsHeader) {
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(fixturePath("public/hfsplus/dfvfs-hfsplus.raw")));
    auto s = scanHfs(reader, 3, 0);
    ASSERT_TRUE(s->read);
    EXPECT_GT(s->engine.m_catalogMap.size(), 10u);
}

}  // namespace
}  // namespace halvern::test
