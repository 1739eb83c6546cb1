#include <gtest/gtest.h>

#include <numeric>

#include "image/reader_access.h"
#include "tests/support/memory_reader.h"

namespace halvern {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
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
    EXPECT_FALSE(readBytes(r, 3584, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, disk.begin() + 3584));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(readBytes(r, -512, buf.data(), buf.size()));
    EXPECT_FALSE(readBytes(r, INT64_MAX - 10, buf.data(), buf.size()));
    EXPECT_TRUE(readBytes(r, 0, buf.data(), 0));
}

TEST(ReadBytes, AtBaseRestoresTheBase) {
    const auto disk = pattern(65536);
    test::MemoryReader r(disk);
    r.baseOffset = 4096;
    uint8_t b[16];
    ASSERT_TRUE(readBytesAtBase(r, 0, 10, b, sizeof b));
    EXPECT_TRUE(std::equal(b, b + 16, disk.begin() + 10));
    EXPECT_EQ(r.baseOffset, 4096);
}

}  // namespace
}  // namespace halvern
