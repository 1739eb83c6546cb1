// Damaged copies of real VHD, VDI and VMDK images: each gives its message
// (or the silent failure some formats have) and leaves no usable map, or opens and
// reads without harm. Also VMDK descriptors with several extents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/app_state.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vmdk_layout.h"
#include "image/vmdk_reader.h"
#include "tests/image/image_test_support.h"

namespace halvern::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, so 3000 (0xBB8) is stored as B8 0B 00 00. Like the three writers
// below, it patches in place with unchecked indexing: the buffer must already hold the whole field
// at that offset, and an edit that shortens the image must not come before it.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putLe64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The shift counts down, so the high byte lands first: 3 << 20 (0x300000) is stored as 00 30 00
// 00. The VHD cases use the big-endian pair, the VDI and VMDK cases the little-endian one.
void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}
// With i = 0 the shift is 56, so the top byte comes first; 1ull << 40 becomes 00 00 01 00 00 00 00
// 00.
void putBe64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (7 - i)));
}

// The first value demands every byte of the undamaged disk. The second demands a silent open and
// then only that reading does no harm: neither the bytes nor the results of the reads are checked.
// The third demands that open() returns false.
enum class Expect { opensAndReadsCorrectly, opensAndReadsSafely, fails };

// One row of a damage table. The edit gets its own full copy of the image file and may overwrite,
// shorten or empty it.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> edit;
    Expect expect;
    // Null is itself an expectation: the failure must leave the message sink empty.
    const char* message;  // for fails: the box, or null for a silent failure
};

// Unpacked on the first call and kept for the rest of the run, so the tests share one copy and the
// reference stays valid. It is the reference content for the undamaged images of all three
// formats.
const Bytes& rawDisk() {
    static const Bytes disk = readFileBytes(unpackFixture("image/disk.raw.xz"));
    return disk;
}

// Writes each damaged copy to disk, opens it with a new reader and checks the outcome the row asks
// for. A failed ASSERT ends the whole table, not just its row, but returns only from this
// function: the calling test carries on with whatever follows.
void runDamageTable(Format format, const char* image, const char* fileName, const std::vector<Damage>& cases) {
    TempFolder folder;
    const Bytes good = readFileBytes(unpackImage(folder, image));
    ASSERT_FALSE(good.empty());
    RecordingMessageSink sink;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting again from the intact bytes keeps one row's damage out of the next.
        Bytes b = good;
        c.edit(b);
        const std::string path = folder.file(fileName);
        writeFileBytes(path, b);
        sink.clear();
        // A marker value: a failed open must leave the global sector count as it found it, which
        // the check for 77 below proves.
        theApp.m_nDiskSectorCount = 77;
        auto reader = makeReader(format);
        const bool opened = reader->open(fromUtf8(path));
        if (c.expect == Expect::fails) {
            EXPECT_FALSE(opened);
            // Exactly one message is required, so a reader that reports the same failure twice
            // also fails the row. The ASSERT on the count guards the index that follows.
            if (c.message) {
                ASSERT_EQ(sink.texts().size(), 1u);
                EXPECT_EQ(sink.texts()[0], c.message);
            } else {
                EXPECT_TRUE(sink.texts().empty());
            }
            EXPECT_EQ(theApp.m_nDiskSectorCount, 77);
            EXPECT_TRUE(reader->blockTable.empty());
            EXPECT_EQ(reader->diskBytes(), 0u);
            // After a failed open even the first position must be refused, not only the size
            // reported as 0.
            EXPECT_FALSE(reader->seek(0, 0));
            continue;
        }
        ASSERT_TRUE(opened);
        EXPECT_TRUE(sink.texts().empty());
        if (c.expect == Expect::opensAndReadsCorrectly) {
            // An empty string is the comparison's result for equal disks; any other text ends up
            // in the test output.
            EXPECT_EQ(compareWholeDisk(*reader, rawDisk()), "");
        } else {
            // A damaged header can claim an enormous disk, such as the VHD row with size ~0ull, so
            // reading stops after 32 MiB, at most 32 reads of 1 MiB. The last read may run past
            // the disk's end, and its result is ignored on purpose.
            Bytes buf(1 << 20);
            for (uint64_t at = 0; at < std::min<uint64_t>(reader->diskBytes(), 32u << 20); at += buf.size())
                readBytes(*reader, int64_t(at), buf.data(), buf.size());
        }
    }
}

TEST(DamagedImages, Vhd) {
    // dyn.vhd: footer copy at 0, dynamic header at 512, BAT at 1536, footer
    // at the end.
    auto both = [](std::function<void(Bytes&, size_t)> f) {
        // The edit is captured by value because the returned function outlives this call. Its
        // offsets count from the start of a footer, so f + 0x30 hits the same field in both
        // copies.
        return [f](Bytes& b) {
            f(b, 0);
            f(b, b.size() - 512);
        };
    };
    // Breaking only the end footer still gives a correct disk, as the copy at 0 remains; footer
    // damage meant to count must therefore go through both(). The cut to 600 bytes keeps that copy
    // but only 88 bytes of the dynamic header, hence the header message and not the footer one.
    // The BAT entry 0x7FFFFFF0 is a sector number, close to 1 TiB into the file.
    const std::vector<Damage> cases = {
        {"end footer cookie", [](Bytes& b) { b[b.size() - 512] = 'X'; }, Expect::opensAndReadsCorrectly, nullptr},
        {"both cookies", both([](Bytes& b, size_t f) { b[f] = 'X'; }), Expect::fails, "VHD footer is not valid"},
        {"header cookie", [](Bytes& b) { b[512] = 'X'; }, Expect::fails, "VHD dynamic disk header is not valid"},
        {"block size 0", [](Bytes& b) { putBe32(b, 512 + 0x20, 0); }, Expect::fails, "VHD dynamic disk header is not valid"},
        {"block size 3 MiB", [](Bytes& b) { putBe32(b, 512 + 0x20, 3 << 20); }, Expect::fails,
         "VHD dynamic disk header is not valid"},
        {"huge table count", [](Bytes& b) { putBe32(b, 512 + 0x1C, 0xFFFFFFFF); }, Expect::opensAndReadsCorrectly, nullptr},
        {"table past the end", [](Bytes& b) { putBe64(b, 512 + 0x10, 1ull << 50); }, Expect::fails,
         "VHD dynamic disk header is not valid"},
        {"table offset at the top", [](Bytes& b) { putBe64(b, 512 + 0x10, ~0ull); }, Expect::fails,
         "VHD dynamic disk header is not valid"},
        {"header offset at the top", both([](Bytes& b, size_t f) { putBe64(b, f + 0x10, ~0ull); }), Expect::fails,
         "VHD dynamic disk header is not valid"},
        {"disk type 7", both([](Bytes& b, size_t f) { putBe32(b, f + 0x3C, 7); }), Expect::fails,
         "VHD disk type is not supported"},
        {"huge size", both([](Bytes& b, size_t f) { putBe64(b, f + 0x30, ~0ull); }), Expect::opensAndReadsSafely, nullptr},
        {"BAT entry past the end", [](Bytes& b) { putBe32(b, 1536, 0x7FFFFFF0); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the data", [](Bytes& b) { b.resize(3 << 20); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the header", [](Bytes& b) { b.resize(600); }, Expect::fails, "VHD dynamic disk header is not valid"},
        {"empty", [](Bytes& b) { b.clear(); }, Expect::fails, "VHD footer is not valid"},
    };
    runDamageTable(Format::vhd, "dyn.vhd", "edited.vhd", cases);
}

TEST(DamagedImages, FixedVhd) {
    // Here damage to the end footer alone is enough to fail, as a fixed image has no second copy
    // at the start.
    const std::vector<Damage> cases = {
        {"footer cookie", [](Bytes& b) { b[b.size() - 512] = 'X'; }, Expect::fails, "VHD footer is not valid"},
        {"size past the data", [](Bytes& b) { putBe64(b, b.size() - 512 + 0x30, 1ull << 40); },
         Expect::opensAndReadsSafely, nullptr},
    };
    runDamageTable(Format::vhd, "fixed.vhd", "edited.vhd", cases);
    // The footer is never read as disk data.
    TempFolder folder;
    RecordingMessageSink sink;
    Bytes b = readFileBytes(unpackImage(folder, "fixed.vhd"));
    // The size now claims one sector more than the data, and that extra sector is where the footer
    // lies in the file.
    putBe64(b, b.size() - 512 + 0x30, rawDisk().size() + 512);
    writeFileBytes(folder.file("big.vhd"), b);
    auto r = openReader(Format::vhd, folder.file("big.vhd"));
    // The 0xEE fill makes the zero check below meaningful: the reader must have cleared those
    // bytes itself.
    Bytes buf(1024, 0xEE);
    // The 1024 bytes straddle the end of the data: the first 512 are the last real sector, the
    // next 512 would be the footer. The read must report failure and give zeros for the second
    // half.
    EXPECT_FALSE(readBytes(*r, int64_t(rawDisk().size()) - 512, buf.data(), buf.size()));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](uint8_t v) { return v == 0; }));
}

TEST(DamagedImages, Vdi) {
    // A zero in cbBlock, cbDisk or cbHeader fails without a message, while other bad headers show
    // one. The value 3000 is not a whole number of 512-byte sectors. The cut to 300 bytes keeps
    // the signature at 0x40 but ends before the map offset at 0x154.
    const std::vector<Damage> cases = {
        {"signature", [](Bytes& b) { b[0x40] = 0; }, Expect::fails, "VDI header is not valid"},
        {"version 0", [](Bytes& b) { putLe32(b, 0x44, 0); }, Expect::fails, "VDI header is not valid"},
        {"cbBlock 0", [](Bytes& b) { putLe32(b, 0x178, 0); }, Expect::fails, nullptr},
        {"cbDisk 0", [](Bytes& b) { putLe64(b, 0x170, 0); }, Expect::fails, nullptr},
        {"cbHeader 0", [](Bytes& b) { putLe32(b, 0x48, 0); }, Expect::fails, nullptr},
        {"cbBlock 3000", [](Bytes& b) { putLe32(b, 0x178, 3000); }, Expect::fails, "VDI block layout is not supported"},
        {"cbBlockExtra", [](Bytes& b) { putLe32(b, 0x17C, 512); }, Expect::fails, "VDI block layout is not supported"},
        {"huge cBlocks", [](Bytes& b) { putLe32(b, 0x180, 0xFFFFFFFF); }, Expect::opensAndReadsCorrectly, nullptr},
        {"huge disk and map",
         [](Bytes& b) {
             // A huge cBlocks alone still opens correctly, as the row above shows. Only with the
             // disk size raised as well does the map have to be larger than the file can hold.
             putLe64(b, 0x170, ~0ull);
             putLe32(b, 0x180, 0xFFFFFFFF);
         },
         Expect::fails, "VDI block map is not valid"},
        {"map past the end", [](Bytes& b) { putLe32(b, 0x154, 0xFFFFFFF0); }, Expect::fails, "VDI block map is not valid"},
        {"map entry past the end", [](Bytes& b) { putLe32(b, 0x200, 0xFFFFFFF0); }, Expect::opensAndReadsSafely, nullptr},
        {"data past the end", [](Bytes& b) { putLe32(b, 0x158, 0xFFFFFF00); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the data", [](Bytes& b) { b.resize(2 << 20); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the header", [](Bytes& b) { b.resize(300); }, Expect::fails, "VDI header is not valid"},
    };
    runDamageTable(Format::vdi, "dyn.vdi", "edited.vdi", cases);

    // A block marked as zeros reads as zeros.
    TempFolder folder;
    RecordingMessageSink sink;
    Bytes b = readFileBytes(unpackImage(folder, "dyn.vdi"));
    // The entry at 0x200 belongs to the disk's first block. 0xFFFFFFFE is the format's mark for a
    // zero block, unlike 0xFFFFFFF0 in the table above, which is an ordinary block number far past
    // the end.
    putLe32(b, 0x200, 0xFFFFFFFE);
    writeFileBytes(folder.file("z.vdi"), b);
    auto r = openReader(Format::vdi, folder.file("z.vdi"));
    Bytes buf(1 << 20, 0xEE);
    ASSERT_TRUE(readBytes(*r, 0, buf.data(), buf.size()));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
    // The next MiB must still match the raw disk, so the mark affects its own block only.
    ASSERT_TRUE(readBytes(*r, 1 << 20, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), rawDisk().begin() + (1 << 20)));
}

// The flags are a 32-bit field at byte 8, so setting bit 0 of byte 10 sets bit 16, the compression
// flag. The two "past the end" rows patch the first entry of the redundant directory at sector 21
// and the first entry of the grain table right behind it at sector 22. Overwriting createType with
// six characters keeps the descriptor's length, so only the missing key causes the silent failure.
TEST(DamagedImages, SparseVmdk) {
    // sparse.vmdk: header at 0, descriptor at sector 1 (20 sectors),
    // redundant directory at sector 21, primary at 26; 128-sector grains.
    const std::vector<Damage> cases = {
        {"grain size 0", [](Bytes& b) { putLe64(b, 20, 0); }, Expect::fails, "VMDK sparse header is not valid"},
        {"grain size 3", [](Bytes& b) { putLe64(b, 20, 3); }, Expect::fails, "VMDK sparse header is not valid"},
        {"no table entries", [](Bytes& b) { putLe32(b, 44, 0); }, Expect::fails, "VMDK sparse header is not valid"},
        {"too many table entries", [](Bytes& b) { putLe32(b, 44, 100000); }, Expect::fails, "VMDK sparse header is not valid"},
        {"huge capacity", [](Bytes& b) { putLe64(b, 12, 1ull << 50); }, Expect::fails, "VMDK sparse header is not valid"},
        {"directories past the end",
         [](Bytes& b) {
             // Both directory offsets are moved, so there is no intact copy left to fall back on.
             putLe64(b, 48, 1ull << 40);
             putLe64(b, 56, 1ull << 40);
         },
         Expect::fails, "VMDK sparse header is not valid"},
        {"compressed flag", [](Bytes& b) { b[10] |= 1; }, Expect::fails,
         "Compressed VMDK images (streamOptimized) are not supported"},
        {"descriptor without createType", [](Bytes& b) { std::memcpy(b.data() + 512 + 60, "xxxxxx", 6); }, Expect::fails,
         nullptr},
        {"huge descriptor size", [](Bytes& b) { putLe64(b, 36, ~0ull); }, Expect::opensAndReadsCorrectly, nullptr},
        {"grain table past the end", [](Bytes& b) { putLe32(b, 21 * 512, 0x7FFFFFF0); }, Expect::opensAndReadsSafely, nullptr},
        {"grain past the end", [](Bytes& b) { putLe32(b, 22 * 512, 0x7FFFFFF0); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the data", [](Bytes& b) { b.resize(1 << 20); }, Expect::opensAndReadsSafely, nullptr},
        {"cut in the header", [](Bytes& b) { b.resize(100); }, Expect::fails, nullptr},
    };
    runDamageTable(Format::vmdk, "sparse.vmdk", "edited.vmdk", cases);
}

// Descriptor files beside flat-flat.vmdk (the raw disk as a flat extent).
class VmdkDescriptors : public ::testing::Test {
protected:
    // The extent file must lie in the same folder as d.vmdk, since the descriptors name it without
    // a path.
    void SetUp() override { unpackImage(folder, "flat-flat.vmdk"); }
    // Wraps the extent lines, unchanged, in an otherwise valid descriptor and opens it. Null means
    // the open failed; the sink then holds the messages of this open alone, because it is cleared
    // just before. Each call overwrites the same d.vmdk.
    std::unique_ptr<SectorMapReader> open(const std::string& extents, const std::string& type = "monolithicFlat") {
        const std::string text = "# Disk DescriptorFile\nversion=1\ncreateType=\"" + type +
                                 "\"\n\n# Extent description\n" + extents + "\n# The Disk Data Base\n#DDB\n";
        writeFileBytes(folder.file("d.vmdk"), Bytes(text.begin(), text.end()));
        sink.clear();
        auto r = makeReader(Format::vmdk);
        if (!r->open(fromUtf8(folder.file("d.vmdk")))) return nullptr;
        return r;
    }
    TempFolder folder;
    RecordingMessageSink sink;
};

TEST_F(VmdkDescriptors, SeveralExtentsMakeOneDisk) {
    // 1 MiB of zeros, then raw [2 MiB, 3 MiB) through an offset, then the
    // whole raw disk.
    auto r = open("RW 2048 ZERO\nRW 2048 FLAT \"flat-flat.vmdk\" 4096\nRDONLY 41984 FLAT \"flat-flat.vmdk\" 0");
    ASSERT_TRUE(r);
    // The global count is the sum over the extents: 46080 sectors, or 22.5 MiB.
    EXPECT_EQ(theApp.m_nDiskSectorCount, 2048 + 2048 + 41984);
    // Two MiB of zeros: the first stays as the ZERO extent, the second is overwritten with the
    // slice that starts at sector 4096, which is byte 2 << 20.
    Bytes expected(2 << 20, 0);
    std::copy(rawDisk().begin() + (2 << 20), rawDisk().begin() + (3 << 20), expected.begin() + (1 << 20));
    expected.insert(expected.end(), rawDisk().begin(), rawDisk().end());
    EXPECT_EQ(compareWholeDisk(*r, expected), "");
}

// A name that leads out of the descriptor's folder is reported as not found, even /etc/passwd,
// which exists on a usual Linux system. The streamOptimized row names a file that is not there and
// still gets the compression message, so the type is judged before the extent is looked up. The
// SPARSE row points at raw disk data, which has no sparse header.
TEST_F(VmdkDescriptors, RefusedDescriptors) {
    struct Case {
        // The sizes probe overflow. The 23-digit number does not fit in 64 bits. 18014398509481983
        // is 2^54 - 1 sectors, or 2^63 - 512 bytes: one such extent still fits a signed 64-bit
        // byte count, two together do not.
        const char* extents;
        const char* type;
        const char* message;
    } cases[] = {
        {"RW 41984 FLAT \"../flat-flat.vmdk\" 0", "monolithicFlat", "VMDK extent file not found: ../flat-flat.vmdk"},
        {"RW 41984 FLAT \"/etc/passwd\" 0", "monolithicFlat", "VMDK extent file not found: /etc/passwd"},
        {"RW 41984 FLAT \"other.vmdk\" 0", "monolithicFlat", "VMDK extent file not found: other.vmdk"},
        {"RW 41984 VMFSSPARSE \"flat-flat.vmdk\"", "vmfsSparse", "VMDK extent type is not supported: VMFSSPARSE"},
        {"RW 41984 SPARSE \"flat-flat.vmdk\"", "twoGbMaxExtentSparse", "VMDK sparse header is not valid"},
        {"RW 41984 SPARSE \"x.vmdk\"", "streamOptimized", "Compressed VMDK images (streamOptimized) are not supported"},
        {"", "monolithicFlat", "VMDK descriptor is not valid"},
        {"RW 99999999999999999999999 FLAT \"flat-flat.vmdk\" 0", "monolithicFlat", "VMDK descriptor is not valid"},
        {"RW 18014398509481983 FLAT \"flat-flat.vmdk\" 0\nRW 18014398509481983 FLAT \"flat-flat.vmdk\" 0",
         "monolithicFlat", "VMDK descriptor is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extents);
        EXPECT_FALSE(open(c.extents, c.type));
        ASSERT_EQ(sink.texts().size(), 1u);
        EXPECT_EQ(sink.texts()[0], c.message);
    }
    // A text that is not a descriptor: no createType, no message.
    writeFileBytes(folder.file("t.vmdk"), Bytes(1000, 'a'));
    // Opened directly, because the fixture's open() would write a createType into the text.
    auto r = makeReader(Format::vmdk);
    sink.clear();
    EXPECT_FALSE(r->open(fromUtf8(folder.file("t.vmdk"))));
    EXPECT_TRUE(sink.texts().empty());
}

// Covers CRLF line ends, spaces around "=", an indented extent line and a file name with a space
// in it.
TEST(VmdkDescriptorParse, FieldsAndSkippedLines) {
    const auto d = vmdk::parseDescriptor(
        "# Disk DescriptorFile\r\nversion=1\r\ncreateType = \"twoGbMaxExtentFlat\"\r\n"
        "RW 4192256 FLAT \"a-f001.vmdk\" 0\r\n  RDONLY 100 FLAT \"b c.vmdk\" 7\r\nRW x FLAT \"bad.vmdk\" 0\r\n"
        "NOACCESS 5 ZERO\r\nRW 9 SPARSE noquotes\r\nddb.adapterType = \"ide\"\r\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->createType, "twoGbMaxExtentFlat");
    // Five extent lines go in and three remain: the one with size "x" and the one with an unquoted
    // file name are skipped without failing the parse. The ZERO extent needs no file name and so
    // moves up to index 2.
    ASSERT_EQ(d->extents.size(), 3u);
    EXPECT_EQ(d->extents[0].sizeSectors, 4192256);
    EXPECT_EQ(d->extents[0].fileName, "a-f001.vmdk");
    EXPECT_EQ(d->extents[1].fileName, "b c.vmdk");
    EXPECT_EQ(d->extents[1].offsetSectors, 7u);
    EXPECT_EQ(d->extents[2].type, "ZERO");
    EXPECT_FALSE(vmdk::parseDescriptor("version=1\nRW 5 FLAT \"x\" 0\n"));
    // The value must be quoted; a bare createType counts as none at all.
    EXPECT_FALSE(vmdk::parseDescriptor("createType=monolithicFlat\n"));
}

}  // namespace
}  // namespace halvern::test
