/*
 * Checks the byte-level access functions against two small readers. A patterned memory disk shows
 * that bytes come from the right place at odd offsets and bases, and what happens outside the
 * disk. A reader with an unmapped range shows that a failed read in the middle is kept apart from
 * the end of the disk.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "image/reader_access.h"
#include "image/sector_map_reader.h"
#include "tests/support/memory_reader.h"

namespace halvern {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // 512 * 7 is a multiple of 256, so without i / 512 all sectors would be identical. With it,
    // byte 0 is 0 and byte 512 is 1, and a read from a neighbouring sector is noticed.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + i / 512) & 0xFF);
    return v;
}

TEST(ReadBytes, AnyAlignmentAndBase) {
    const auto disk = pattern(8 * 1024 * 1024 + 3 * 512);
    test::MemoryReader r(disk);
    struct Case {
        int64_t base, offset;
        size_t count;
    };
    // All ranges lie inside the disk, so each read must succeed. {0, 511, 2} takes one byte from
    // each side of a sector boundary.
    const Case cases[] = {{0, 0, 512},       {0, 100, 1},        {0, 511, 2},         {0, 1000, 5000},
                          {1024, 0, 4096},   {1024, 13, 2000000}, {512, 3000000, 1 << 21}, {0, 0, 8 * 1024 * 1024}};
    for (const auto& c : cases) {
        r.baseOffset = c.base;
        std::vector<uint8_t> buf(c.count);
        ASSERT_TRUE(readBytes(r, c.offset, buf.data(), buf.size())) << c.offset;
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), disk.begin() + c.base + c.offset)) << c.offset;
    }
}

TEST(ReadBytes, PastTheEndIsZeroFilledAndFalse) {
    const auto disk = pattern(4096);
    test::MemoryReader r(disk);
    std::vector<uint8_t> buf(1024, 0xAA);
    // Only 512 of the 1024 bytes exist from 3584 on. The 0xAA fill proves that the rest is
    // actively zeroed.
    EXPECT_FALSE(readBytes(r, 3584, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, disk.begin() + 3584));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(readBytes(r, -512, buf.data(), buf.size()));
    // Offset plus count would exceed INT64_MAX here, and the answer must still be false.
    EXPECT_FALSE(readBytes(r, INT64_MAX - 10, buf.data(), buf.size()));
    EXPECT_TRUE(readBytes(r, 0, buf.data(), 0));
}

TEST(ReadBytes, AtBaseRestoresTheBase) {
    const auto disk = pattern(65536);
    test::MemoryReader r(disk);
    r.baseOffset = 4096;
    uint8_t b[16];
    ASSERT_TRUE(readBytesAtBase(r, 0, 10, b, sizeof b));
    // Byte 10 of the disk, not 4106: the base passed in replaces the reader's own during the call.
    EXPECT_TRUE(std::equal(b, b + 16, disk.begin() + 10));
    EXPECT_EQ(r.baseOffset, 4096);
}

// A disk of `sectors` sectors whose tables map nothing in [gapFirst, gapEnd)
// (a lost table, a hole in the map): everything else reads as zeros.
class GapReader : public SectorMapReader {
public:
    GapReader(uint64_t sectors, uint64_t gapFirst, uint64_t gapEnd) : m_gapFirst(gapFirst), m_gapEnd(gapEnd) {
        setDiskBytes(sectors * kSectorSize);
    }
    bool open(const std::u16string&) override { return true; }

protected:
    bool mapOffset(uint64_t diskOffset, DiskRun& run) override {
        const uint64_t sector = diskOffset / kSectorSize;
        if (sector >= m_gapFirst && sector < m_gapEnd) return false;
        run.file = nullptr;
        // A run ends where the gap starts, so that one read cannot pass over it. With gap 2..4,
        // sector 0 gets a run of 1024 bytes, and sector 4 one up to the disk's end.
        run.length = ((sector < m_gapFirst ? m_gapFirst : diskBytes() / kSectorSize) - sector) * kSectorSize;
        return true;
    }

private:
    uint64_t m_gapFirst, m_gapEnd;
};

// Sectors nothing maps are unreadable, not the disk's end: the disk's end
// is where the reader says, whichever sectors in between fail, and one read
// across the gap gives what sector reads give.
TEST(ReadableBytes, UnmappedSectorsInsideTheDiskDoNotEndIt) {
    const struct {
        uint64_t gapFirst, gapEnd;
    } gaps[] = {{1, 2}, {2, 4}, {64, 65536}, {1000, 70000}, {69999, 70000}};
    for (const auto& g : gaps) {
        SCOPED_TRACE(std::to_string(g.gapFirst) + ".." + std::to_string(g.gapEnd));
        GapReader reader(70001, g.gapFirst, g.gapEnd);
        EXPECT_EQ(readableBytes(reader, UINT64_MAX >> 1), 70001u * 512);
        // The limit is answered to the byte, although 12345 is not a multiple of 512.
        EXPECT_EQ(readableBytes(reader, 12345), 12345u);
        reader.baseOffset = 512 * 7;
        EXPECT_EQ(readableBytes(reader, UINT64_MAX >> 1), 69994u * 512);
        reader.baseOffset = 0;
        std::vector<uint8_t> whole(8 * 512, 0xA5), pieces(8 * 512, 0x5A);
        // Starts four sectors before gapEnd, so the fourth sector read is the last of the gap. Gap
        // 1..2 makes the range begin two sectors before the disk, and gaps ending at 70000 make it
        // run three sectors past the end.
        const int64_t at = int64_t(g.gapEnd - 1) * 512 - 3 * 512;
        EXPECT_FALSE(readBytes(reader, at, whole.data(), whole.size()));
        bool all = true;
        // &= does not short-circuit, so the reads after a failed one still fill their part of
        // `pieces`.
        for (size_t s = 0; s < 8; ++s) all &= readBytes(reader, at + int64_t(s) * 512, pieces.data() + s * 512, 512);
        EXPECT_FALSE(all);
        EXPECT_EQ(whole, pieces);
        EXPECT_EQ(whole, std::vector<uint8_t>(whole.size(), 0));
        std::lock_guard guard(reader.accessMutex);
        // Seeking checks the disk's size, not the map: the first gap sector is accepted, the first
        // byte past the disk is not.
        EXPECT_TRUE(reader.seek(int64_t(g.gapFirst) * 512, 0));
        EXPECT_FALSE(reader.seek(70001 * 512, 0));
    }
}

}  // namespace
}  // namespace halvern
