// The seek-and-read contract on real images: sector positioning, blocks with
// and without data, the disk's end, remainders, names, overrides and two
// threads sharing one reader.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "common/app_state.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vdi_reader.h"
#include "image/vhd_reader.h"
#include "image/vhdx_reader.h"
#include "image/vmdk_reader.h"
#include "tests/image/image_test_support.h"

namespace halvern::test {
namespace {

// Opens disk images unpacked from fixtures and checks what seek and read deliver against the raw
// disk. A seek works on offset plus baseOffset and leaves position and currentBlockAllocated on
// the reader for the read that follows, so the tests hold accessMutex across the pair. rawDisk and
// slice supply the expected bytes, stampSector the expected content of one sector. The readers
// also share the global theApp: open takes user overrides from it and stores the sector count
// there, so overrides must be set before open and cleared afterwards.
constexpr int64_t kMiB = 1 << 20;

// The function-local static is unpacked once, on first use, and C++ makes that initialisation
// thread-safe, so the worker threads below may call this too.
const std::vector<uint8_t>& rawDisk() {
    static const std::vector<uint8_t> disk = readFileBytes(unpackFixture("image/disk.raw.xz"));
    return disk;
}

// Copies bytes [at, at + n) of the raw disk. Nothing is range-checked, so callers must keep at + n
// within the disk's 21495808 bytes.
std::vector<uint8_t> slice(int64_t at, size_t n) {
    return std::vector<uint8_t>(rawDisk().begin() + at, rawDisk().begin() + at + int64_t(n));
}

// Sets the global overrides for one scope; 0 leaves the image's own value in force. The destructor
// puts the zeros back even when an ASSERT leaves the test early, so later tests do not inherit
// them. Create it before calling open.
struct UserOverrides {
    UserOverrides(int64_t size, int32_t block, int32_t sector) {
        theApp.m_nUserDiskSize = size;
        theApp.m_nUserBlockSize = block;
        theApp.m_nUserLogicalSectorSize = sector;
    }
    ~UserOverrides() {
        theApp.m_nUserDiskSize = 0;
        theApp.m_nUserBlockSize = 0;
        theApp.m_nUserLogicalSectorSize = 0;
    }
};

class VhdxContract : public ::testing::Test {
protected:
    void SetUp() override {
        path = unpackImage(folder, "dyn-1m.vhdx");
        reader.open(fromUtf8(path));
        // The half block at the end needs an entry of its own, so 20.5 rounds up to 21.
        ASSERT_EQ(reader.blockTable.size(), 21u);  // 20.5 MiB in 1 MiB blocks
    }
    // Members are destroyed in reverse order, so the folder object outlives the reader that has a
    // file in it open.
    TempFolder folder;
    RecordingMessageSink sink;
    std::string path;
    FileReadSeekVHDX reader;
};

// Block 2 ([2, 3) MiB) has data, block 3 has none.
TEST_F(VhdxContract, ReadAcrossBlocksWithAndWithoutData) {
    EXPECT_NE(reader.blockTable[2], 0u);
    EXPECT_EQ(reader.blockTable[3], 0u);
    std::lock_guard guard(reader.accessMutex);
    // The 0xEE fill shows that the zeros expected for block 3 were written by read and were not
    // there before.
    std::vector<uint8_t> buf(1024, 0xEE);
    // Sector 6143 is the last of block 2 (3 * 2048 - 1), so the 1024 bytes take one sector from
    // each side of the boundary.
    ASSERT_TRUE(reader.seek(3 * kMiB - 512, 0));
    EXPECT_TRUE(reader.currentBlockAllocated);
    ASSERT_TRUE(reader.read(buf.data(), 1024));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), stampSector(3 * kMiB / 512 - 1));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(reader.currentBlockAllocated);  // the next sector is in block 3
    EXPECT_EQ(reader.position, 3 * kMiB + 512);
    // Two blocks with data: each sector from its own block.
    ASSERT_TRUE(reader.seek(kMiB - 512, 0));
    // Covers sectors 2047 and 2048, the last of block 0 and the first of block 1.
    ASSERT_TRUE(reader.read(buf.data(), 1024));
    EXPECT_EQ(buf, slice(kMiB - 512, 1024));
}

TEST_F(VhdxContract, SeekDropsTheOffsetWithinItsSector) {
    std::lock_guard guard(reader.accessMutex);
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(reader.seek(512 * 40 + 100, 0));
    // position keeps the requested 20580, yet the read starts at 20480, the first byte of sector
    // 40.
    EXPECT_EQ(reader.position, 512 * 40 + 100);
    ASSERT_TRUE(reader.read(buf.data(), 512));
    EXPECT_EQ(buf, stampSector(40));
    // With a base offset the sector is that of offset + base.
    reader.baseOffset = 512 * 1000;
    // The base counts at seek time, so it has to be set first: sector 3 plus 1000 base sectors
    // gives 1003.
    ASSERT_TRUE(reader.seek(512 * 3, 0));
    ASSERT_TRUE(reader.read(buf.data(), 512));
    EXPECT_EQ(buf, stampSector(1003));
    reader.baseOffset = 0;
}

TEST_F(VhdxContract, RemainderIsDeliveredButDoesNotAdvance) {
    std::lock_guard guard(reader.accessMutex);
    std::vector<uint8_t> buf(700);
    ASSERT_TRUE(reader.seek(512 * 10, 0));
    // 700 bytes are one whole sector and 188 bytes of the next.
    ASSERT_TRUE(reader.read(buf.data(), 700));
    EXPECT_EQ(buf, slice(512 * 10, 700));
    // Only the whole sector moves the position, so the following read delivers sector 11 from its
    // start, including the 188 bytes already handed out.
    EXPECT_EQ(reader.position, 512 * 11);
    std::vector<uint8_t> next(512);
    ASSERT_TRUE(reader.read(next.data(), 512));
    EXPECT_EQ(next, stampSector(11));
    // A zero-length read succeeds.
    EXPECT_TRUE(reader.read(buf.data(), 0));
}

TEST_F(VhdxContract, TheDisksEnd) {
    const int64_t size = int64_t(rawDisk().size());
    std::vector<uint8_t> buf(2048, 0xEE);
    std::lock_guard guard(reader.accessMutex);
    // Filling the buffer up to the last byte answers true.
    ASSERT_TRUE(reader.seek(size - 2048, 0));
    EXPECT_TRUE(reader.read(buf.data(), 2048));
    EXPECT_EQ(buf, slice(size - 2048, 2048));
    // Past the end: zeros and false.
    ASSERT_TRUE(reader.seek(size - 1024, 0));
    buf.assign(2048, 0xEE);
    // Half of the request lies on the disk: those 1024 bytes are still delivered although the
    // answer is false.
    EXPECT_FALSE(reader.read(buf.data(), 2048));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), slice(size - 1024, 1024));
    EXPECT_TRUE(std::all_of(buf.begin() + 1024, buf.end(), [](uint8_t b) { return b == 0; }));
    // A seek past the end answers false and leaves currentBlockAllocated.
    ASSERT_TRUE(reader.seek(4 * kMiB, 0));
    // Block 4 has no data, which gives the flag a known value before the failing seek.
    ASSERT_FALSE(reader.currentBlockAllocated);
    // size is the first offset beyond the disk, though it still falls within the range of block
    // 20, which the disk only half fills. The limit is therefore the disk size and not the block
    // table.
    EXPECT_FALSE(reader.seek(size, 0));
    EXPECT_FALSE(reader.currentBlockAllocated);
    buf.assign(512, 0xEE);
    EXPECT_FALSE(reader.read(buf.data(), 512));  // after a failed seek: zeros
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    // Negative and overflowing offsets.
    EXPECT_FALSE(reader.seek(-512, 0));
    reader.baseOffset = INT64_MAX - 100;
    // INT64_MAX - 100 + 512 does not fit in 64 signed bits, so the sum has to be refused before it
    // is used as an offset.
    EXPECT_FALSE(reader.seek(512, 0));
    reader.baseOffset = 0;
}

TEST_F(VhdxContract, OpenAgainStartsAfresh) {
    const std::string other = unpackImage(folder, "dyn-32m.vhdx");
    ASSERT_TRUE(reader.open(fromUtf8(other)));
    // The 20.5 MiB disk fits in one 32 MiB block; entries kept from the first image would leave
    // more than one.
    EXPECT_EQ(reader.blockTable.size(), 1u);
    EXPECT_EQ(reader.blockSize(), 32u << 20);
    EXPECT_EQ(compareRandomReads(reader, rawDisk(), 11, 20), "");
    // A failed open leaves an unusable reader.
    EXPECT_FALSE(reader.open(fromUtf8(folder.file("missing.vhdx"))));
    // The table of the image opened before must be gone too, or seek(0, 0), valid a moment ago,
    // would still find a block.
    EXPECT_TRUE(reader.blockTable.empty());
    EXPECT_FALSE(reader.seek(0, 0));
}

TEST(ReaderNames, NameTestsAndMissingFiles) {
    EXPECT_FALSE(failsNameTest(u"a.VHDX", u"vhdx"));
    EXPECT_FALSE(failsNameTest(u"abcvhdx", u"vhdx"));  // no dot needed
    // The last four characters are ".vhd", which differ from "vhdx".
    EXPECT_TRUE(failsNameTest(u"disk.vhd", u"vhdx"));
    EXPECT_FALSE(failsNameTest(u"abc", u"vhdx"));  // three characters: not tested
    EXPECT_TRUE(failsNameTest(u"disk.vhdx", u"vhd"));
    EXPECT_FALSE(failsNameTest(u"DISK.VHD", u"vhd"));

    TempFolder folder;
    RecordingMessageSink sink;
    // A capital-letter name opens.
    const std::string path = unpackImage(folder, "dyn-1m.vhdx");
    // The file really carries the capital name, so this covers the file open as well as the name
    // test.
    ASSERT_EQ(std::rename(path.c_str(), folder.file("CAPS.VHDX").c_str()), 0);
    FileReadSeekVHDX vhdx;
    EXPECT_TRUE(vhdx.open(fromUtf8(folder.file("CAPS.VHDX"))));
    EXPECT_TRUE(sink.texts().empty());

    // The texts are compared exactly, including the small or capital first letter that differs
    // between readers. disk.vhd and disk.vhdx are not created here, so getting the name message
    // shows that the name is tested before the file is opened. A null message means the reader
    // fails silently.
    struct Case {
        Format format;
        std::string path;
        const char* message;
    } cases[] = {
        {Format::vhdx, folder.file("disk.vhd"), "not a vhd file"},
        {Format::vhdx, folder.file("missing.vhdx"), "invalid handle ..."},
        {Format::vhd, folder.file("disk.vhdx"), "Not a vhd file"},
        {Format::vhd, folder.file("missing.vhd"), "Invalid handle ..."},
        {Format::vdi, folder.file("missing.vdi"), "Invalid handle ..."},
        {Format::vmdk, folder.file("missing.vmdk"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Clearing per case makes the count below that of a single open.
        sink.clear();
        auto reader = makeReader(c.format);
        EXPECT_FALSE(reader->open(fromUtf8(c.path)));
        if (c.message) {
            ASSERT_EQ(sink.texts().size(), 1u);
            EXPECT_EQ(sink.texts()[0], c.message);
        } else {
            EXPECT_TRUE(sink.texts().empty());
        }
        EXPECT_TRUE(reader->blockTable.empty());
    }
}

TEST(ReaderOverrides, UserValuesReplaceTheImagesWhereValid) {
    TempFolder folder;
    RecordingMessageSink sink;
    const std::string path = unpackImage(folder, "dyn-1m.vhdx");
    {
        // A smaller disk size: the sector count follows it, the BAT is
        // still read as far as the image reaches.
        UserOverrides o(4 * kMiB, 0, 0);
        FileReadSeekVHDX r;
        ASSERT_TRUE(r.open(fromUtf8(path)));
        // 4 MiB gives 8192 sectors, while diskBytes below keeps the image's own size and reads
        // beyond 4 MiB still work.
        EXPECT_EQ(theApp.m_nDiskSectorCount, 4 * kMiB / 512);
        EXPECT_EQ(r.diskBytes(), rawDisk().size());
        EXPECT_EQ(compareRandomReads(r, rawDisk(), 5, 20), "");
    }
    {
        // Values the format does not allow are ignored.
        UserOverrides o(0, 1000, 777);
        FileReadSeekVHDX r;
        ASSERT_TRUE(r.open(fromUtf8(path)));
        EXPECT_EQ(r.blockSize(), 1u << 20);
        EXPECT_EQ(r.logicalSectorSize(), 512u);
        // 21495808 / 512 = 41984, the image's own count, since a size override of 0 changes
        // nothing.
        EXPECT_EQ(theApp.m_nDiskSectorCount, int64_t(rawDisk().size() / 512));
    }
    {
        // A valid block size is taken (and here maps the image wrongly, as
        // the user asked): 2 MiB blocks over a 1 MiB-block image.
        UserOverrides o(0, 2 << 20, 0);
        FileReadSeekVHDX r;
        ASSERT_TRUE(r.open(fromUtf8(path)));
        EXPECT_EQ(r.blockSize(), 2u << 20);
        // 2 MiB / 512 = 4096. Only the geometry is checked; the bytes would not match the raw
        // disk.
        EXPECT_EQ(r.sectorsPerBlock, 4096u);
    }
}

TEST(ReaderVdi, SeekKeepsTheByteWithinTheSector) {
    TempFolder folder;
    RecordingMessageSink sink;
    FileReadSeekVdi r;
    ASSERT_TRUE(r.open(fromUtf8(unpackImage(folder, "dyn.vdi"))));
    EXPECT_EQ(r.mapEntries, 21u);
    std::lock_guard guard(r.accessMutex);
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(r.seek(100, 0));
    // Starts at byte 100, unlike the VHDX reader: 412 bytes come from sector 0 and 100 from sector
    // 1.
    ASSERT_TRUE(r.read(buf.data(), 512));
    EXPECT_EQ(buf, slice(100, 512));
    // Crossing from a block with data into one without, mid-sector.
    ASSERT_TRUE(r.seek(3 * kMiB - 300, 0));
    // 300 bytes come from block 2 and the other 212 from block 3.
    ASSERT_TRUE(r.read(buf.data(), 512));
    EXPECT_EQ(buf, slice(3 * kMiB - 300, 512));
}

TEST(ReaderVmdk, FlatExtentKeepsTheByteAndSparseDropsIt) {
    TempFolder folder;
    RecordingMessageSink sink;
    const std::string flat = unpackImage(folder, "flat.vmdk");
    // The descriptor names this extent file, which must lie beside it before open.
    unpackImage(folder, "flat-flat.vmdk");
    FileReadSeekVmdk r;
    ASSERT_TRUE(r.open(fromUtf8(flat)));
    EXPECT_EQ(r.descriptor.createType, "monolithicFlat");
    ASSERT_EQ(r.descriptor.extents.size(), 1u);
    EXPECT_EQ(r.lastExtentType, "FLAT");
    std::vector<uint8_t> buf(512);
    {
        std::lock_guard guard(r.accessMutex);
        ASSERT_TRUE(r.seek(100, 0));
        ASSERT_TRUE(r.read(buf.data(), 512));
    }
    EXPECT_EQ(buf, slice(100, 512));
    FileReadSeekVmdk s;
    ASSERT_TRUE(s.open(fromUtf8(unpackImage(folder, "sparse.vmdk"))));
    EXPECT_EQ(s.descriptor.createType, "monolithicSparse");
    EXPECT_EQ(s.sparseHeader.grainSize, 128u);
    std::lock_guard guard(s.accessMutex);
    ASSERT_TRUE(s.seek(100, 0));
    ASSERT_TRUE(s.read(buf.data(), 512));
    // Byte 100 was asked for, but the sparse extent answers from the start of sector 0.
    EXPECT_EQ(buf, stampSector(0));
}

// Two threads, each holding the lock from its seek through its read, with
// their own base offsets, through one reader.
TEST(ReaderThreads, TwoThreadsShareOneReader) {
    TempFolder folder;
    RecordingMessageSink sink;
    const std::string sparse = unpackImage(folder, "sparse.vmdk");
    const std::string vhdx = unpackImage(folder, "dyn-1m.vhdx");
    for (auto [format, path] : {std::pair{Format::vmdk, sparse}, std::pair{Format::vhdx, vhdx}}) {
        auto reader = openReader(format, path);
        std::atomic<int> bad{0};
        // Captures by reference, which holds because both threads are joined before reader and bad
        // leave scope. The generator and buffer are each thread's own.
        auto worker = [&](unsigned seed) {
            std::mt19937 rng(seed);
            std::vector<uint8_t> buf;
            for (int i = 0; i < 300; ++i) {
                // The ranges keep reads on the disk: at most 4095 base sectors + 35999 + 64 =
                // 40158 of 41984.
                const int64_t base = int64_t(rng() % 4096) * 512;
                const int64_t sector = int64_t(rng() % 36000);
                const size_t n = size_t(1 + rng() % 64) * 512;
                buf.assign(n, 0);
                {
                    std::lock_guard guard(reader->accessMutex);
                    // baseOffset is shared, so it is set under the same lock as the seek;
                    // otherwise the other thread could replace it in between.
                    reader->baseOffset = base;
                    if (!reader->seek(sector * 512, 0) || !reader->read(buf.data(), unsigned(n))) ++bad;
                }
                if (buf != slice(base + sector * 512, n)) ++bad;
                // And the byte-addressed helper, which takes the lock itself.
                const int64_t at = int64_t(rng() % 20000000);
                buf.assign(999, 0);
                // The base is passed as 0, so whatever baseOffset the other thread left must not
                // matter. Start and length need not be sector-aligned, and the furthest end,
                // 20000998, is still on the disk.
                if (!readBytesAtBase(*reader, 0, at, buf.data(), buf.size()) || buf != slice(at, 999)) ++bad;
            }
        };
        // Fixed seeds repeat the same two request sequences in each run; only the interleaving
        // varies.
        std::thread a(worker, 1), b(worker, 2);
        a.join();
        b.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

}  // namespace
}  // namespace halvern::test
