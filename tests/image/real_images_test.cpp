// Every reader over real images made by qemu-img (and public images): the
// whole virtual disk read through the reader equals what qemu-img convert
// -O raw (or sleuthkit's img_cat) gives, and the committed raw disk.
#include <gtest/gtest.h>

#include <cstring>

#include "common/app_state.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vhdx_reader.h"
#include "tests/image/image_test_support.h"

namespace halvern::test {
namespace {

struct ImageCase {
    const char* name;      // below tests/fixtures/image/, without ".xz"
    Format format;
    const char* companion;  // extent file that must lie beside it, or null
};

const ImageCase kImages[] = {
    {"dyn-1m.vhdx", Format::vhdx, nullptr},   {"dyn-auto.vhdx", Format::vhdx, nullptr},
    {"dyn-32m.vhdx", Format::vhdx, nullptr},  {"fixed.vhdx", Format::vhdx, nullptr},
    {"dyn.vhd", Format::vhd, nullptr},        {"fixed.vhd", Format::vhd, nullptr},
    {"dyn.vdi", Format::vdi, nullptr},        {"fixed.vdi", Format::vdi, nullptr},
    {"sparse.vmdk", Format::vmdk, nullptr},   {"flat.vmdk", Format::vmdk, "flat-flat.vmdk"},
    {"split.vmdk", Format::vmdk, "split-s001.vmdk"},
};

// The committed raw disk the images were made from.
const std::vector<uint8_t>& rawDisk() {
    static const std::vector<uint8_t> disk = readFileBytes(unpackFixture("image/disk.raw.xz"));
    return disk;
}

class RealImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RealImage, WholeDiskMatchesQemuAndTheRawDisk) {
    const ImageCase& c = GetParam();
    TempFolder folder;
    const std::string path = unpackImage(folder, c.name);
    if (c.companion) unpackImage(folder, c.companion);
    RecordingMessageSink sink;
    theApp.m_nDiskSectorCount = -1;
    auto reader = openReader(c.format, path);
    ASSERT_TRUE(sink.texts().empty()) << sink.texts().front();
    const auto& raw = rawDisk();
    ASSERT_EQ(raw.size(), 21495808u);
    EXPECT_EQ(theApp.m_nDiskSectorCount, int64_t(raw.size() / 512));
    EXPECT_EQ(reader->fileLength, int64_t(readFileBytes(path).size()));

    auto oracle = qemuRaw(folder, path, qemuFormatName(c.format));
    ASSERT_FALSE(oracle.empty()) << "qemu-img cannot convert " << c.name;
    // qemu-img reads a fixed VHD as everything before the end of the file,
    // footer included; the disk is the part in front of the footer.
    if (c.format == Format::vhd && oracle.size() == raw.size() + 512) oracle.resize(raw.size());
    ASSERT_EQ(oracle, raw) << "the oracle itself disagrees with the raw disk";

    EXPECT_EQ(compareWholeDisk(*reader, raw), "");
    EXPECT_EQ(compareRandomReads(*reader, raw, 7, 60), "");

    // What the scans take as the disk's end is the whole disk, from any base.
    EXPECT_EQ(readableBytes(*reader, UINT64_MAX >> 1), raw.size());
    reader->baseOffset = 2048 * 512;
    EXPECT_EQ(readableBytes(*reader, UINT64_MAX >> 1), raw.size() - 2048 * 512);
    reader->baseOffset = 0;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (ch == '.' || ch == '-') ch = '_';
                             return n;
                         });

TEST(RealImages, RawDiskIsTheRecordedOne) {
    const auto sumsBytes = readFileBytes(fixturePath("image/SHA256SUMS"));
    const std::string sums(sumsBytes.begin(), sumsBytes.end());
    const auto& raw = rawDisk();
    const std::string hash = sha256Hex(raw.data(), raw.size());
    EXPECT_NE(sums.find(hash + "  disk.raw"), std::string::npos);
    // The stamps are where the fixture script put them.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 512 * 100, raw.begin() + 512 * 101), stampSector(100));
    EXPECT_EQ(std::vector<uint8_t>(raw.end() - 512, raw.end()), stampSector(raw.size() / 512 - 1));
}

// VHDX over 4 GiB: the marker past 4 GiB lies in a block whose BAT entry
// comes after the first sector-bitmap entry (32 MiB blocks: after 128 payload
// entries; 1 MiB blocks: after 4096).
TEST(RealImages, VhdxPastFourGiBReadsTheMarker) {
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kSize = 4096 * kMiB + 40 * kMiB;
    constexpr uint64_t kMarker = (4096 + 3) * kMiB + 7 * 512;
    for (const char* name : {"big-32m.vhdx", "big-1m.vhdx"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        const std::string path = unpackImage(folder, name);
        RecordingMessageSink sink;
        auto reader = openReader(Format::vhdx, path);
        ASSERT_EQ(theApp.m_nDiskSectorCount, int64_t(kSize / 512));
        ASSERT_EQ(reader->diskBytes(), kSize);
        std::vector<uint8_t> buf(128 * 512);
        ASSERT_TRUE(readBytes(*reader, int64_t(kMarker), buf.data(), buf.size()));
        for (uint64_t s = 0; s < 128; ++s)
            ASSERT_EQ(std::vector<uint8_t>(buf.begin() + s * 512, buf.begin() + (s + 1) * 512),
                      stampSector(kMarker / 512 + s))
                << s;
        // Around it zeros; the start and the last sector stamped.
        std::vector<uint8_t> z(4096);
        ASSERT_TRUE(readBytes(*reader, int64_t(kMarker - 4096), z.data(), z.size()));
        EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](uint8_t b) { return b == 0; }));
        ASSERT_TRUE(readBytes(*reader, 0, buf.data(), 512));
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), stampSector(0));
        // A read that ends at the disk's end succeeds.
        ASSERT_TRUE(readBytes(*reader, int64_t(kSize - 512), buf.data(), 512));
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), stampSector(kSize / 512 - 1));
        {
            std::lock_guard guard(reader->accessMutex);
            ASSERT_TRUE(reader->seek(int64_t(kSize - 1024), 0));
            EXPECT_TRUE(reader->read(buf.data(), 1024));
        }
        EXPECT_FALSE(readBytes(*reader, int64_t(kSize - 512), buf.data(), 1024));
    }
}

// Public images made by other tools. dfvfs-image.vhd carries a wrong footer
// checksum (qemu-img refuses it), so sleuthkit's img_cat is its oracle.
TEST(RealImages, PublicImages) {
    struct P {
        const char* path;
        Format format;
        const char* oracle;  // command prefix reading the image to stdout
    } cases[] = {
        {"public/vhd/dfvfs-ext2.vhd", Format::vhd, nullptr},
        {"public/vhd/dfvfs-image.vhd", Format::vhd, "img_cat -i vhd"},
        {"public/vmdk/dfvfs-ext2.vmdk", Format::vmdk, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempFolder folder;
        const std::string path = fixturePath(c.path);
        std::vector<uint8_t> oracle;
        if (c.oracle) {
            const auto out = commandOutput(std::string(c.oracle) + " '" + path + "'");
            ASSERT_TRUE(out.has_value());
            oracle.assign(out->begin(), out->end());
        } else {
            oracle = qemuRaw(folder, path, qemuFormatName(c.format));
        }
        ASSERT_FALSE(oracle.empty());
        RecordingMessageSink sink;
        auto reader = openReader(c.format, path);
        EXPECT_EQ(theApp.m_nDiskSectorCount, int64_t(oracle.size() / 512));
        EXPECT_EQ(compareWholeDisk(*reader, oracle), "");
        EXPECT_EQ(compareRandomReads(*reader, oracle, 3, 40), "");
    }
}

TEST(RealImages, StreamOptimizedVmdkIsRefused) {
    TempFolder folder;
    const std::string path = unpackImage(folder, "stream.vmdk");
    RecordingMessageSink sink;
    auto reader = makeReader(Format::vmdk);
    theApp.m_nDiskSectorCount = 1234;
    EXPECT_FALSE(reader->open(fromUtf8(path)));
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0], "Compressed VMDK images (streamOptimized) are not supported");
    EXPECT_EQ(theApp.m_nDiskSectorCount, 1234);
    EXPECT_TRUE(reader->blockTable.empty());
    uint8_t b[512];
    EXPECT_FALSE(reader->seek(0, 0));
    EXPECT_FALSE(readBytes(*reader, 0, b, sizeof b));
}

TEST(RealImages, DescriptorWithoutItsExtentIsRefused) {
    TempFolder folder;
    const std::string path = unpackImage(folder, "flat.vmdk");
    RecordingMessageSink sink;
    auto reader = makeReader(Format::vmdk);
    EXPECT_FALSE(reader->open(fromUtf8(path)));
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0], "VMDK extent file not found: flat-flat.vmdk");
}

}  // namespace
}  // namespace halvern::test
