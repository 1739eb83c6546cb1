// VHDX layout decoders from bytes, and the layout read from real images and
// from copies of them with their structures changed.
#include <gtest/gtest.h>

#include <cstring>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vhdx_layout.h"
#include "image/vhdx_reader.h"
#include "tests/image/image_test_support.h"

namespace halvern::test {
namespace {

using namespace halvern::vhdx;

// Checks the VHDX decoders on hand-built bytes, then the layout reader and FileReadSeekVHDX on
// edited copies of a real image. The edits go to fixed places in that image: region tables at
// 0x30000 and 0x40000, the BAT at 0x200000 and metadata at 0x300000, so replacing the fixture
// means checking these offsets. An edited vector is written to a file and then opened like any
// other image; no edit recomputes a checksum. asBytes only views its vector, which must outlive
// the span.
std::span<const std::byte> asBytes(const std::vector<uint8_t>& v) { return std::as_bytes(std::span(v)); }

// The put helpers store the low byte first, as VHDX does: 0x1234 becomes 34 12. They do not grow
// the vector or check bounds, so the field must already lie inside it.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(VhdxDecode, FixedPartsAndTheirSizes) {
    std::vector<uint8_t> h(16, 0);
    put32(h, 0, kRegionSignature);
    // The entry count sits at byte 8; the bytes left at zero do not stop the header from decoding.
    put32(h, 8, 2);
    auto header = decodeRegionTableHeader(asBytes(h));
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->signatureOk());
    EXPECT_EQ(header->entryCount, 2u);
    // One byte short of the fixed 16 gives no value instead of a partly filled header.
    EXPECT_FALSE(decodeRegionTableHeader(asBytes(h).first(15)));

    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), kBatRegionGuid.data(), 16);
    // A region entry is 32 bytes: GUID at 0, file offset at 16, length at 24 and flags at 28.
    put64(e, 16, 0x200000);
    put32(e, 24, 0x100000);
    put32(e, 28, 1);
    auto entry = decodeRegionEntry(asBytes(e));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->guid, kBatRegionGuid);
    EXPECT_EQ(entry->fileOffset, 0x200000u);
    EXPECT_EQ(entry->length, 0x100000u);
    EXPECT_FALSE(decodeRegionEntry(asBytes(e).first(31)));
    // Metadata entries and the metadata table header also need 32 bytes, so the same 31-byte span
    // is too short for them.
    EXPECT_FALSE(decodeMetadataEntry(asBytes(e).first(31)));
    EXPECT_FALSE(decodeMetadataEntryCount(asBytes(e).first(31)));

    // The stored GUID form: first three fields little-endian.
    const Guid bat = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                      0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
    // The first field, 0x2DC27766, is stored as 66 77 C2 2D, while the last eight bytes keep their
    // written order.
    EXPECT_EQ(kBatRegionGuid, bat);
}

TEST(VhdxDecode, ChunkRatioAndBatEntries) {
    // The ratio is 2^23 * sector / block, the number of payload entries before each bitmap entry:
    // 2^23 * 512 / 32 MiB = 128. Sizes the format does not allow give 0, among them 512 MiB, which
    // is a power of two but above the largest block size.
    struct Case {
        uint32_t block, sector;
        uint64_t ratio;
    } cases[] = {{32u << 20, 512, 128},  {1u << 20, 4096, 32768}, {1u << 20, 512, 4096}, {256u << 20, 512, 16},
                 {0, 512, 0},            {3000, 512, 0},          {1u << 20, 1000, 0},   {512u << 20, 512, 0}};
    for (const auto& c : cases) EXPECT_EQ(chunkRatio(c.block, c.sector), c.ratio) << c.block << "/" << c.sector;
    // The low 20 bits are not part of the offset, so 0xB00006 splits into offset 0xB00000 and
    // state 6.
    EXPECT_EQ(batEntryFileOffset(0x0000000000B00006ull), 0xB00000u);
    EXPECT_EQ(batEntryState(0x0000000000B00006ull), 6u);
    EXPECT_EQ(batEntryFileOffset(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFF00000ull);
}

TEST(VhdxDecode, RegionsByGuidElsePosition) {
    // The offset serves as a label that tells which entry was picked.
    auto entry = [](const Guid& g, uint64_t off) {
        RegionEntry e;
        e.guid = g;
        e.fileOffset = off;
        return e;
    };
    const Guid other = storedGuid(1, 2, 3, 4);
    // With no GUID known, entry 0 is the BAT and entry 1 the metadata. One known GUID is enough
    // for byGuid, and the other region is then filled by position: with the BAT found third,
    // metadata is still entry 1, and with metadata found at entry 0, the BAT moves to entry 1.
    // Fewer than two entries fail even when the one present is known.
    struct Case {
        std::vector<RegionEntry> entries;
        bool ok;
        uint64_t bat, meta;
        bool byGuid;
    } cases[] = {
        {{entry(kBatRegionGuid, 1), entry(kMetadataRegionGuid, 2)}, true, 1, 2, true},
        {{entry(kMetadataRegionGuid, 2), entry(kBatRegionGuid, 1)}, true, 1, 2, true},
        {{entry(other, 9), entry(kMetadataRegionGuid, 2), entry(kBatRegionGuid, 1)}, true, 1, 2, true},
        {{entry(other, 1), entry(other, 2)}, true, 1, 2, false},
        {{entry(kMetadataRegionGuid, 2), entry(other, 1)}, true, 1, 2, true},
        {{entry(other, 1), entry(other, 2), entry(kBatRegionGuid, 5)}, true, 5, 2, true},
        {{entry(kBatRegionGuid, 1)}, false, 0, 0, false},
        {{}, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        RegionEntry bat, meta;
        bool byGuid = false;
        ASSERT_EQ(chooseRegions(c.entries, bat, meta, byGuid), c.ok);
        // The output entries are only looked at when a choice was made.
        if (!c.ok) continue;
        EXPECT_EQ(bat.fileOffset, c.bat);
        EXPECT_EQ(meta.fileOffset, c.meta);
        EXPECT_EQ(byGuid, c.byGuid);
    }
}

TEST(VhdxDecode, MetadataItemsByIdElsePosition) {
    auto e = [](const Guid& g) {
        MetadataEntry m;
        m.itemId = g;
        return m;
    };
    const Guid page83 = storedGuid(0xBECA12AB, 0xB2E6, 0x4523, 0x93EFC309E000C746);
    // The order qemu-img writes: the page-83 item third.
    const std::vector<MetadataEntry> qemu = {e(kFileParametersGuid), e(kVirtualDiskSizeGuid), e(page83),
                                             e(kLogicalSectorSizeGuid), e(kPhysicalSectorSizeGuid)};
    auto items = chooseMetadataItems(qemu);
    EXPECT_TRUE(items.byId);
    EXPECT_EQ(items.fileParameters, 0u);
    EXPECT_EQ(items.virtualDiskSize, 1u);
    // Taking items by position would give index 2 here, the page-83 item.
    EXPECT_EQ(items.logicalSectorSize, 3u);
    EXPECT_EQ(items.physicalSectorSize, 4u);
    const Guid none = storedGuid(9, 9, 9, 9);
    // Three unknown items fill positions 0 to 2; the physical sector size would be the fourth and
    // stays without a value.
    items = chooseMetadataItems(std::vector<MetadataEntry>{e(none), e(none), e(none)});
    EXPECT_FALSE(items.byId);
    EXPECT_EQ(items.logicalSectorSize, 2u);
    EXPECT_FALSE(items.physicalSectorSize);
    // One known id turns the positional choice off altogether, so entry 0 is not taken for the
    // file parameters. Regions differ here: they mix both ways.
    items = chooseMetadataItems(std::vector<MetadataEntry>{e(none), e(kVirtualDiskSizeGuid)});
    EXPECT_TRUE(items.byId);
    EXPECT_FALSE(items.fileParameters);
    EXPECT_EQ(items.virtualDiskSize, 1u);
}

// Copies of a real image with their structures edited.
class VhdxImage : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = readFileBytes(unpackImage(folder, "dyn-1m.vhdx"));
        // Ensures that the fixed offsets used by the edits, up to the metadata region at 0x300000,
        // lie inside the file.
        ASSERT_GT(bytes.size(), 0x400000u);
        raw = readFileBytes(unpackFixture("image/disk.raw.xz"));
    }
    // Offset in the file of a metadata item (qemu's metadata table at the
    // region the region table names).
    size_t itemAt(const Guid& id) const {
        const size_t meta = 0x300000;
        const uint16_t n = loadLe16(bytes.data() + meta + 10);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = bytes.data() + meta + 32 + 32 * i;
            if (std::memcmp(e, id.data(), 16) == 0) return meta + loadLe32(e + 16);
        }
        ADD_FAILURE() << "item not found";
        return 0;
    }
    // With the default name each call overwrites the copy written before, so a test has one edited
    // image at a time.
    std::string write(const std::vector<uint8_t>& b, const char* name = "edited.vhdx") {
        const std::string p = folder.file(name);
        writeFileBytes(p, b);
        return p;
    }
    TempFolder folder;
    RecordingMessageSink sink;
    std::vector<uint8_t> bytes, raw;
};

TEST_F(VhdxImage, LayoutOfARealImage) {
    VhdxLayout layout;
    ASSERT_EQ(readVhdxLayout(write(bytes), layout), VhdxFault::none);
    EXPECT_EQ(layout.version, 1);
    EXPECT_TRUE(layout.regionsByGuid);
    EXPECT_TRUE(layout.itemsById);
    EXPECT_EQ(layout.blockSize, 1u << 20);
    EXPECT_EQ(layout.virtualSize, raw.size());
    EXPECT_EQ(layout.logicalSectorSize, 512u);
    EXPECT_EQ(layout.physicalSectorSize, 512u);
    EXPECT_FALSE(layout.hasParent());
    EXPECT_EQ(layout.batRegion.fileOffset, 0x200000u);
    EXPECT_EQ(layout.metadataRegion.fileOffset, 0x300000u);
    // No value at all means the file could not be read, which is distinct from a VhdxFault found
    // in its content.
    EXPECT_FALSE(readVhdxLayout(folder.file("missing.vhdx"), layout).has_value());
}

TEST_F(VhdxImage, DifferencingFlagIsReported) {
    auto b = bytes;
    // The flags follow the 4-byte block size in the file parameters item.
    put32(b, itemAt(kFileParametersGuid) + 4, kHasParentFlag);
    VhdxLayout layout;
    ASSERT_EQ(readVhdxLayout(write(b), layout), VhdxFault::none);
    EXPECT_TRUE(layout.hasParent());
    FileReadSeekVHDX r;
    // The flag is only reported: the image opens without its parent.
    EXPECT_TRUE(r.open(fromUtf8(write(b))));
}

// Without GUIDs the items are taken by position: qemu's third item is the
// page-83 data, so the logical sector size is a piece of a GUID. A user's
// valid logical sector size then lets the image open.
TEST_F(VhdxImage, PositionsWithoutGuids) {
    auto b = bytes;
    // Both tables lose their GUIDs, since one left intact could still be used to find the regions.
    for (size_t table : {0x30000u, 0x40000u})
        for (size_t i = 0; i < 2; ++i) std::memset(b.data() + table + 16 + 32 * i, 0, 16);
    for (size_t i = 0; i < 5; ++i) std::memset(b.data() + 0x300000 + 32 + 32 * i, 0, 16);
    VhdxLayout layout;
    // The layout reader reports no fault although the sector size is unusable; the refusal comes
    // from open.
    ASSERT_EQ(readVhdxLayout(write(b), layout), VhdxFault::none);
    EXPECT_FALSE(layout.regionsByGuid);
    EXPECT_FALSE(layout.itemsById);
    EXPECT_EQ(layout.blockSize, 1u << 20);
    EXPECT_NE(layout.logicalSectorSize, 512u);
    FileReadSeekVHDX r;
    EXPECT_FALSE(r.open(fromUtf8(write(b))));
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0], "VHDX logical sector size is not valid");
    theApp.m_nUserLogicalSectorSize = 512;
    EXPECT_TRUE(r.open(fromUtf8(write(b))));
    // Reset before the comparison: the reader is already open and keeps the size it was opened
    // with.
    theApp.m_nUserLogicalSectorSize = 0;
    EXPECT_EQ(compareWholeDisk(r, raw), "");
}

// Region entries listed metadata first, without GUIDs: the five-entry table
// at entry 0 makes entry 0 the metadata region and entry 1 the BAT.
TEST_F(VhdxImage, SwappedRegionsWithoutGuids) {
    auto b = bytes;
    for (size_t table : {0x30000u, 0x40000u}) {
        uint8_t* e = b.data() + table + 16;
        // Exchanges entries 0 and 1, 32 bytes each, before their GUIDs are wiped.
        std::swap_ranges(e, e + 32, e + 32);
        std::memset(e, 0, 16);
        std::memset(e + 32, 0, 16);
    }
    VhdxLayout layout;
    ASSERT_EQ(readVhdxLayout(write(b), layout), VhdxFault::none);
    // By position alone, entry 0 at 0x300000 would have been the BAT, so these offsets show that
    // the content of the regions decided.
    EXPECT_EQ(layout.metadataRegion.fileOffset, 0x300000u);
    EXPECT_EQ(layout.batRegion.fileOffset, 0x200000u);
    FileReadSeekVHDX r;
    ASSERT_TRUE(r.open(fromUtf8(write(b))));
    EXPECT_EQ(compareWholeDisk(r, raw), "");
}

// 4096-byte logical sectors with 1 MiB blocks: 32768 payload entries, then a
// sector-bitmap entry. Blocks 32767 and 32768 are pointed at the data of
// blocks 1 and 0.
TEST_F(VhdxImage, SectorBitmapEntriesAreSkipped) {
    auto b = bytes;
    // 33 GiB is 33792 blocks of 1 MiB, enough to go past the first 32768 payload entries.
    put64(b, itemAt(kVirtualDiskSizeGuid), 33ull << 30);
    put32(b, itemAt(kLogicalSectorSizeGuid), 4096);
    const size_t bat = 0x200000;
    const uint64_t e0 = loadLe64(b.data() + bat), e1 = loadLe64(b.data() + bat + 8);
    put64(b, bat + 8 * 32767, e1);
    put64(b, bat + 8 * 32768, 0x0000000000100006ull);  // the bitmap entry: never read as a block
    // Block n has entry n + n / 32768, so block 32768 is at 32769. Without the skip it would be
    // read from the bitmap entry at 32768.
    put64(b, bat + 8 * 32769, e0);
    FileReadSeekVHDX r;
    ASSERT_TRUE(r.open(fromUtf8(write(b))));
    // The count stays in 512-byte units although the logical sector is now 4096 bytes.
    EXPECT_EQ(theApp.m_nDiskSectorCount, int64_t((33ull << 30) / 512));
    std::vector<uint8_t> buf(2 << 20);
    // The 2 MiB cover blocks 32767 and 32768, so a single read has to step over the bitmap entry.
    ASSERT_TRUE(readBytes(r, int64_t(32767) << 20, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + (1 << 20), raw.begin() + (1 << 20)));
    EXPECT_TRUE(std::equal(buf.begin() + (1 << 20), buf.end(), raw.begin()));
}

// A table of damaged copies: each gives its message and a clean failure, or
// opens and reads without harm.
TEST_F(VhdxImage, DamagedHeaders) {
    const auto item = [&](const Guid& g) { return itemAt(g); };
    // Found once in the intact image; the edits capture the offsets by value, so they still hold
    // while a copy is being damaged.
    const size_t fp = item(kFileParametersGuid), vds = item(kVirtualDiskSizeGuid), lss = item(kLogicalSectorSizeGuid);
    const size_t metaEntries = 0x300000 + 32;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* message;  // null: opens
        bool readsCorrectly;  // when it opens
    };
    // In table 1 the BAT entry starts at 0x30010 and the metadata entry at 0x30030, each with its
    // offset at byte 16 and length at byte 24. Cases that edit table 1 alone take effect because
    // it is used while its signature holds; the first case breaks that signature and the image
    // still reads through table 2.
    const Case cases[] = {
        {"table 1 signature", [](auto& b) { b[0x30000] = 'X'; }, nullptr, true},
        {"both signatures and counts",
         [](auto& b) {
             // Both copies are damaged, as an intact second one would let the image open.
             for (size_t t : {0x30000u, 0x40000u}) {
                 b[t] = 'X';
                 put32(b, t + 8, 0);
             }
         },
         "Region entry corrupt", false},
        {"one entry each",
         [](auto& b) {
             // One entry cannot name both the BAT and the metadata region.
             put32(b, 0x30008, 1);
             put32(b, 0x40008, 1);
         },
         "Region entry corrupt", false},
        {"huge region count",
         [](auto& b) {
             // The count must not be trusted as a loop bound or allocation size; the two real
             // entries are still found.
             put32(b, 0x30008, 0xFFFFFFFF);
             put32(b, 0x40008, 0xFFFFFFFF);
         },
         nullptr, true},
        {"huge BAT length", [](auto& b) { put32(b, 0x30010 + 24, 0xFFFFFFFF); }, nullptr, true},
        {"BAT past the end", [](auto& b) { put64(b, 0x30010 + 16, 1ull << 40); }, "VHDX block allocation table is not valid", false},
        {"BAT offset at the top", [](auto& b) { put64(b, 0x30010 + 16, ~0ull); }, "VHDX block allocation table is not valid", false},
        {"block size 0", [fp](auto& b) { put32(b, fp, 0); }, "VHDX block size is not valid", false},
        {"block size 3000", [fp](auto& b) { put32(b, fp, 3000); }, "VHDX block size is not valid", false},
        {"block size 2 GiB", [fp](auto& b) { put32(b, fp, 0x80000000u); }, "VHDX block size is not valid", false},
        {"logical sector 1000", [lss](auto& b) { put32(b, lss, 1000); }, "VHDX logical sector size is not valid", false},
        {"virtual size 0", [vds](auto& b) { put64(b, vds, 0); }, "VHDX virtual disk size is not valid", false},
        {"virtual size huge", [vds](auto& b) { put64(b, vds, ~0ull); }, nullptr, false},
        {"metadata count huge", [](auto& b) { put16(b, 0x300000 + 10, 0xFFFF); }, nullptr, true},
        {"item offset huge",
         [metaEntries](auto& b) { put32(b, metaEntries + 16, 0xFFFFFFFF); },
         "VHDX block size is not valid", false},
        {"metadata offset at the top", [](auto& b) { put64(b, 0x30030 + 16, ~0ull); }, "VHDX block size is not valid", false},
        {"BAT entry past the end", [](auto& b) { put64(b, 0x200000, 0xFFFFFFFFFFF00006ull); }, nullptr, false},
        {"cut in the data", [](auto& b) { b.resize(0x500000); }, nullptr, false},
        {"cut before the BAT", [](auto& b) { b.resize(0x100000); }, "VHDX block size is not valid", false},
        {"cut in the region table", [](auto& b) { b.resize(0x30010); }, "VHDX block size is not valid", false},
        {"100 bytes", [](auto& b) { b.resize(100); }, "Region entry corrupt", false},
        {"empty", [](auto& b) { b.clear(); }, "Region entry corrupt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so that damage does not add up.
        auto b = bytes;
        c.edit(b);
        sink.clear();
        // 77 is a marker: it must survive a failed open, which may not touch the global count.
        theApp.m_nDiskSectorCount = 77;
        FileReadSeekVHDX r;
        const bool opened = r.open(fromUtf8(write(b)));
        if (c.message) {
            EXPECT_FALSE(opened);
            ASSERT_EQ(sink.texts().size(), 1u);
            EXPECT_EQ(sink.texts()[0], c.message);
            EXPECT_EQ(theApp.m_nDiskSectorCount, 77);
            EXPECT_TRUE(r.blockTable.empty());
            EXPECT_FALSE(r.seek(0, 0));
            continue;
        }
        ASSERT_TRUE(opened);
        EXPECT_TRUE(sink.texts().empty());
        // A BAT entry takes 8 bytes, so the table cannot hold more entries than the file has room
        // for, even when the virtual size asks for far more.
        EXPECT_LE(r.blockTable.size() * 8, b.size());
        if (c.readsCorrectly) {
            EXPECT_EQ(compareWholeDisk(r, raw), "");
        } else {
            // Whatever the damage, every read ends, and zero-fills what it
            // could not read.
            std::vector<uint8_t> buf(1 << 20);
            // The 32 MiB cap keeps this to at most 32 reads when the virtual size is huge. The
            // result is not looked at, since reads of damaged blocks may fail.
            for (uint64_t at = 0; at < std::min<uint64_t>(r.diskBytes(), 32u << 20); at += buf.size())
                readBytes(r, int64_t(at), buf.data(), buf.size());
        }
    }
}

}  // namespace
}  // namespace halvern::test
